/*
 * Turns a loaded configuration document into settings in env, checking the shape of each part just
 * before it is used. Values are written as the walk goes on, so when fill_env_paths throws, env
 * may already hold some of the new ones.
 */
#include "EnvConfig.h"

namespace nrv {
namespace {

constexpr const char* TEMPLATE_KEYS[] = {"GIT_EXEC_PATH", "GIT_TEMPLATE_DIR", "PATH",
                                         "PYTHONHOME",    "PYTHONPATH",       "ZEPHYR_SDK_INSTALL_DIR"};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that itself contains the
  // searched text is not expanded again and the loop ends.
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

const std::string& text_of(const Value* v, const std::string& what) {
  if (!v) throw EnvConfigError("env_conf.yml: " + what + " is missing");
  if (!v->is_text()) throw EnvConfigError("env_conf.yml: " + what + " is not text");
  return v->as_text();
}

}  // namespace

bool truthy(const Value& v) {
  // Text counts by its length alone, so "false" and "0" are true.
  switch (v.kind()) {
    case Value::Kind::Null: return false;
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Int: return v.as_int() != 0;
    case Value::Kind::Float: return v.as_float() != 0.0;
    case Value::Kind::Text: return !v.as_text().empty();
    case Value::Kind::List: return !v.as_list().empty();
    case Value::Kind::Map: return !v.as_map().empty();
  }
  return false;
}

void fill_env_paths(const Value& doc, const std::string& os_type, const std::string& workspace_root,
                    Value& env) {
  auto resolve = [&](const std::string& tmpl) { return replace_all(tmpl, "{root}", workspace_root); };

  env.set("DOWNLOAD_PATH", resolve(text_of(doc.find("DOWNLOAD_PATH"), "DOWNLOAD_PATH")));
  env.set("TOOLCHAIN_PATH", resolve(text_of(doc.find("TOOLCHAIN_PATH"), "TOOLCHAIN_PATH")));

  const Value* list = doc.find("ENV_PATH_LIST");
  if (!list || !list->is_list()) throw EnvConfigError("env_conf.yml: ENV_PATH_LIST is not a list");
  for (const Value& entry : list->as_list()) {
    const Value* platform = entry.find("PLATFORM");
    if (!platform) throw EnvConfigError("env_conf.yml: an ENV_PATH_LIST entry has no PLATFORM");
    // Entries for other platforms are skipped without a look at their templates. A later entry for
    // the same platform overwrites the keys set by an earlier one; with no match the template keys
    // are not set here.
    if (!(platform->is_text() && platform->as_text() == os_type)) continue;
    for (const char* key : TEMPLATE_KEYS)
      env.set(key, resolve(text_of(entry.find(key), "ENV_PATH_LIST " + os_type + " " + key)));
  }

  Value overrides = Map{};
  const Value* file_overrides = doc.find("TOOLCHAIN_OVERRIDES");
  // A null, false or empty value means no overrides; only a value that counts as something has to
  // be a mapping.
  if (file_overrides && truthy(*file_overrides)) {
    if (!file_overrides->is_map()) throw EnvConfigError("env_conf.yml: TOOLCHAIN_OVERRIDES is not a mapping");
    for (const auto& [version, per_platform] : file_overrides->as_map()) {
      if (!per_platform.is_map())
        throw EnvConfigError("env_conf.yml: an entry of TOOLCHAIN_OVERRIDES is not a mapping");
      Map resolved;
      if (const Value* mine = per_platform.find(os_type)) {
        if (!mine->is_map())
          throw EnvConfigError("env_conf.yml: TOOLCHAIN_OVERRIDES entry for " + os_type + " is not a mapping");
        for (const auto& [key, tmpl] : mine->as_map()) {
          if (!tmpl.is_text()) throw EnvConfigError("env_conf.yml: an override template is not text");
          resolved.emplace_back(key, resolve(tmpl.as_text()));
        }
      }
      // This appends without looking for an equal key, so it relies on the versions in the file's
      // mapping being distinct.
      overrides.as_map().emplace_back(version, Value(std::move(resolved)));
    }
  }
  env.set("TOOLCHAIN_OVERRIDES", std::move(overrides));
}

}  // namespace nrv
