// NrvCtrl: toolchain environment and overrides.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "NrvCtrl.h"
#include "ProcessEnvironment.h"
#include "Utf8Text.h"
#include "ValueText.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>
#else
extern char** environ;
#endif

namespace nrv {

namespace {

// Text form of an override key: text as it is, other plain data (a YAML
// number such as 26.1) by its printed form.
std::string key_text(const Value& key) { return key.is_text() ? key.as_text() : str_of(key); }

// The search resumes after each inserted text, so a `to` that itself contains `from` is not
// replaced again. `from` must not be empty, as an empty string is found at every position;
// _resolve passes a fixed placeholder.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

// Ordered name -> value access to an environment vector.
class EnvEditor {
 public:
  explicit EnvEditor(common::Environment& env) : env_(env) {}
  // The pointer leads into the vector itself and holds only until an entry is added or removed.
  // Names are compared with their case.
  const std::string* get(const std::string& name) const {
    for (const auto& [k, v] : env_)
      if (k == name) return &v;
    return nullptr;
  }
  std::string get_or_empty(const std::string& name) const {
    const std::string* v = get(name);
    return v ? *v : std::string();
  }
  // An existing name keeps its position and a new one goes to the end, so a vector filled only
  // through this method holds no name twice.
  void set(const std::string& name, std::string value) {
    for (auto& [k, v] : env_)
      if (k == name) {
        v = std::move(value);
        return;
      }
    env_.emplace_back(name, std::move(value));
  }
  void remove(const std::string& name) {
    std::erase_if(env_, [&](const auto& kv) { return kv.first == name; });
  }

 private:
  common::Environment& env_;
};

// Bytes that are not valid UTF-8, which a POSIX environment may hold, become U+FFFD; with the
// default handler dump would throw on them.
std::string json_string(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The two-character operators come first because parse_override_spec takes the first match: with
// "<" ahead of "<=", the key "<=26.1" would give the bound "=26.1".
const char* const kOps[] = {"<=", ">=", "==", "<", ">"};

}  // namespace

// The "NAME=value" entries of the process environment in its own order, as
// UTF-8. Windows keeps the environment in UTF-16; the C runtime's narrow copy
// is in the ANSI code page and loses every character that page lacks.
std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
#ifdef _WIN32
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return entries;
  // The block is a run of NUL-terminated strings closed by an empty one, so each step skips the
  // text and its terminator.
  for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
    const int len = static_cast<int>(std::wcslen(p));
    // This call only measures. `len` leaves out the terminator, so `n` does too and the entry gets
    // no trailing NUL. A failed conversion gives an empty entry, which copy_process_environment
    // drops because it has no '='.
    const int n = WideCharToMultiByte(CP_UTF8, 0, p, len, nullptr, 0, nullptr, nullptr);
    std::string entry(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, p, len, entry.data(), n, nullptr, nullptr);
    entries.push_back(std::move(entry));
  }
  FreeEnvironmentStringsW(block);
#else
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
#endif
  return entries;
}

// The process environment in its own order; on Windows the names are upper
// case and one entry remains per name (at the first place, the last value).
common::Environment copy_process_environment(bool windows_names) {
  common::Environment env;
  EnvEditor ed(env);
  for (const std::string& entry : environment_entries()) {
#ifdef _WIN32
    size_t eq = entry.find('=', 1);  // "=C:=C:\dir" entries keep their leading '='
#else
    size_t eq = entry.find('=');
#endif
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    // build_env asks for "PATH" in exactly this case. A Windows entry spelled "Path" would
    // otherwise stay beside a new "PATH" and its folders would not be carried over.
    if (windows_names)
      for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    ed.set(name, entry.substr(eq + 1));
  }
  return env;
}

// For ">= 26.1 " the operator is ">=", the bound runs from index 3 to 7, and the last skip reaches
// the end at 8. A key such as ">= 26.1 x" is refused because text remains after the bound, and
// ">=" alone because its bound is empty.
std::optional<NrvCtrl::OverrideSpec> NrvCtrl::parse_override_spec(const std::string& key) {
  size_t i = 0;
  auto skip_white = [&] {
    while (size_t n = white_space_at(key, i)) i += n;
  };
  skip_white();
  std::string op;
  for (const char* candidate : kOps)
    if (key.compare(i, std::char_traits<char>::length(candidate), candidate) == 0) {
      op = candidate;
      break;
    }
  if (op.empty()) return std::nullopt;
  i += op.size();
  skip_white();
  size_t start = i;
  while (i < key.size() && white_space_at(key, i) == 0) ++i;
  if (i == start) return std::nullopt;
  std::string bound = key.substr(start, i - start);
  skip_white();
  if (i != key.size()) return std::nullopt;
  return OverrideSpec{op, bound};
}

bool NrvCtrl::override_op_holds(const std::string& op, const VersionKey& cur,
                                const VersionKey& bound) {
  if (op == "<") return cur < bound;
  if (op == "<=") return cur <= bound;
  if (op == ">") return cur > bound;
  if (op == ">=") return cur >= bound;
  if (op == "==") return cur == bound;
  // Not reached from _match_override, whose operators all come from kOps; it guards direct
  // callers.
  throw std::invalid_argument("unknown override operator: " + op);
}

// The result refers either to the stored overrides or to the static empty map, so it must not be
// kept beyond a change of `toolchain_overrides`.
const Value& NrvCtrl::_match_override(const std::string& zorva_ver) const {
  static const Value empty = Map{};
  if (!toolchain_overrides.is_map()) return empty;
  const Map& overrides = toolchain_overrides.as_map();
  // A full pass for the exact key comes first, so a "26.5.0" entry wins even when a constraint
  // such as ">=26" stands before it.
  for (const auto& [key, mapping] : overrides)
    if (key_text(key) == zorva_ver) return mapping;
  VersionKey cur = version_key(zorva_ver);
  // Among constraints the map's own order decides, not how narrow they are. Keys that are no
  // constraint are passed over.
  for (const auto& [key, mapping] : overrides) {
    std::optional<OverrideSpec> spec = parse_override_spec(key_text(key));
    if (!spec) continue;
    if (override_op_holds(spec->op, cur, version_key(spec->bound))) return mapping;
  }
  return empty;
}

std::string NrvCtrl::_resolve(const std::string& key, const std::string& default_tmpl,
                              const std::string& zorva_ver) const {
  // One mapping is chosen per version and then asked for the key. A key it lacks falls back to the
  // default template, not to another override that would also hold.
  const Value* entry = _match_override(zorva_ver).find(key);
  if (entry && !entry->is_text())
    throw std::invalid_argument("toolchain override template of " + key + " is not text");
  const std::string& tmpl = entry ? entry->as_text() : default_tmpl;
  // With version 26.5.0 the template "tc/{toolchain_ver}/bin" becomes "tc/26.5.0/bin". Override
  // and default templates are both filled here.
  return replace_all(tmpl, "{toolchain_ver}", zorva_ver);
}

common::Environment NrvCtrl::build_env(const std::string& zorva_ver) const {
  const bool windows = os_type == "Windows";
  std::string env_path = _resolve("PATH", path, zorva_ver);
  common::Environment env = copy_process_environment(windows);
  EnvEditor ed(env);
  ed.set("ZORVA_VER", zorva_ver);
  // Has to run before PATH is replaced below, or the saved value would already contain the
  // toolchain's folders.
  ed.set("ZORVA_OLD_PATH", ed.get_or_empty("PATH"));
  ed.set("GIT_EXEC_PATH", _resolve("GIT_EXEC_PATH", git_exe_path, zorva_ver));
  ed.set("GIT_TEMPLATE_DIR", _resolve("GIT_TEMPLATE_DIR", git_template_dir, zorva_ver));
  ed.set("GIT_CONFIG_NOSYSTEM", "1");
  // The system's own list separator: a ";" on Linux would fuse the
  // toolchain's last folder with the first inherited one and hide both.
  ed.set("PATH", env_path + (windows ? ";" : ":") + ed.get_or_empty("PATH"));
  ed.set("PYTHONHOME", _resolve("PYTHONHOME", python_home, zorva_ver));
  ed.set("PYTHONPATH", _resolve("PYTHONPATH", python_path, zorva_ver));
  // An inherited PYTHONSAFEPATH would keep Python from putting the script's own folder on
  // sys.path.
  ed.remove("PYTHONSAFEPATH");
  if (windows) {
    ed.set("ZORVA_OLD_PS1", ed.get_or_empty("PROMPT"));
    // Fetched only after the set above, which may append an entry and move the vector's storage.
    // The new text is complete before the next set changes anything.
    const std::string* prompt = ed.get("PROMPT");
    ed.set("PROMPT", "(" + zorva_ver + ") " + (prompt ? *prompt : std::string("$P$G")));
  } else {
    ed.set("ZORVA_OLD_PS1", ed.get_or_empty("PS1"));
    ed.set("GIT_CONFIG_NOSYSTEM", "1");
    ed.set("GIT_ATTR_NOSYSTEM", "1");
    const std::string* ps1 = ed.get("PS1");
    ed.set("PS1", "(" + zorva_ver + ") " + (ps1 ? *ps1 : std::string("$PS1")));
  }
  ed.set("ZEPHYR_SDK_INSTALL_DIR", _resolve("ZEPHYR_SDK_INSTALL_DIR", zephyr_sdk_path, zorva_ver));
  ed.set("ZEPHYR_TOOLCHAIN_VARIANT", "zephyr");
  return env;
}

std::string NrvCtrl::env_to_json(const common::Environment& env) {
  std::string out = "{";
  for (size_t i = 0; i < env.size(); ++i) {
    if (i) out += ", ";
    out += json_string(env[i].first);
    out += ": ";
    out += json_string(env[i].second);
  }
  return out + "}";
}

void NrvCtrl::get_build_env(const std::string& zorva_ver) const {
  // The whole line is built before anything is written, so an exception from build_env leaves
  // standard output without a partial object.
  std::string line = env_to_json(build_env(zorva_ver));
  std::cout << line << std::endl;
}

}  // namespace nrv
