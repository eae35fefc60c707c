// NrvCtrl: version queries and update checks.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "NrvCtrl.h"
#include "FsPath.h"
#include "NrvLogger.h"
#include "NrvShellHandle.h"
#include "Utf8.h"
#include "Utf8Text.h"
#include "ValueText.h"

namespace nrv {

namespace fs = std::filesystem;

namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A path that cannot be examined counts as missing, so callers take their "not exist" branch
// instead of getting an exception.
bool exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(common::fs_path(p), ec);
}

// The entry of plain data `v` from info.yml as a list (the loader has
// already checked the file's shape).
const List& list_of(const Value& v, const char* label) {
  if (!v.is_list()) throw std::runtime_error(std::string("info.yml: '") + label + "' is not a list");
  return v.as_list();
}

const Map& map_of(const Value& v, const char* label) {
  if (!v.is_map())
    throw std::runtime_error(std::string("info.yml: an entry of '") + label + "' is not a mapping");
  return v.as_map();
}

// The element with the largest key by the plain tuple order; the earliest
// of equal keys wins. Throws NotVersionText for an element that is no text.
const Value& max_version(const std::vector<Value>& versions) {
  // `versions` must not be empty, since `best` is dereferenced at the end; newest_toolchain_exist
  // checks this before each call. The result refers to an element, so the list has to outlive it.
  const Value* best = nullptr;
  VersionKey best_key;
  for (const Value& v : versions) {
    VersionKey k = VersionKey::of(v);
    if (!best || k > best_key) best = &v, best_key = std::move(k);
  }
  return *best;
}

}  // namespace

bool NrvCtrl::is_toolchain_dir_name(const std::string& name) {
  int runs = 0;
  size_t i = 0;
  for (;;) {
    size_t start = i;
    while (i < name.size() && is_word_char(name[i])) ++i;
    if (i == start) return false;
    ++runs;
    if (i == name.size()) return runs == 3;
    if (name[i] != '.' || runs == 3) return false;
    ++i;
  }
}

std::vector<std::string> NrvCtrl::get_cur_toolchain_version() const {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(common::fs_path(toolchain_path))) {
    std::error_code ec;
    // Links to folders count as folders here. An entry whose type cannot be read is skipped, while
    // a failure to open the listing itself throws.
    if (!fs::is_directory(entry.path(), ec)) continue;
    std::string name = common::path_text(entry.path().filename());
    if (is_toolchain_dir_name(name)) found.push_back(name);
  }
  return found;
}

// Compares the text exactly, so "26.5" does not find a folder "26.5.0". The folder is listed anew
// at each call.
bool NrvCtrl::toolchain_installed(const std::string& zorva_ver) const {
  for (const std::string& v : get_cur_toolchain_version())
    if (v == zorva_ver) return true;
  return false;
}

std::vector<Value> NrvCtrl::get_sup_toolchain_version() const {
  std::vector<Value> versions;
  if (!exists(info_file_path)) {
    nrv_log.print_log(info_file_path + " not exist.");
    return versions;
  }
  // Only the keys of the entries are used. Their order and any duplicates are kept; max_version
  // settles both later.
  Value list = handle.load_data_from_yaml(info_file_path, std::string("toolchain_ver"));
  for (const Value& entry : list_of(list, "toolchain_ver"))
    for (const auto& [key, value] : map_of(entry, "toolchain_ver")) versions.push_back(key);
  return versions;
}

Value NrvCtrl::get_newest_tool_version() const {
  if (!exists(info_file_path)) {
    nrv_log.print_log(info_file_path + " not exist.");
    return Value();
  }
  Value list = handle.load_data_from_yaml(info_file_path, std::string("tool_ver"));
  for (const Value& entry : list_of(list, "tool_ver")) {
    const Map& m = map_of(entry, "tool_ver");
    // The first entry for `os_type` wins. Its value is returned as it was read and may be
    // something other than text, which newest_tool_exist checks for.
    for (const auto& [key, value] : m)
      if (key.is_text() && key.as_text() == os_type) return value;
  }
  return Value();
}

// A "version:" line in any letter case wins wherever it stands: "Release\nVersion: 1.2" gives
// "1.2". Without one, the first non-blank line is the version, and a file with only blank lines
// gives TOOL_VERSION.
std::string NrvCtrl::read_version_file(const std::string& file) {
  std::ifstream in(common::fs_path(file), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + file);
  if (auto bad = common::utf8_check(text)) throw std::runtime_error(bad->message(text));
  // A byte-order mark is not part of the first line's text.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

  std::optional<std::string> first;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = strip_white(text.substr(pos, end - pos));
    pos = end;
    // "\r\n" is taken as one line end, and a lone "\r" or "\n" works too. The file is opened in
    // binary mode, so the endings arrive unchanged.
    if (pos < text.size()) pos += (text.compare(pos, 2, "\r\n") == 0) ? 2 : 1;
    if (line.empty()) continue;
    if (!first) first = line;
    std::string head = line.substr(0, 8);
    for (char& c : head)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (head == "version:") return strip_white(line.substr(line.find(':') + 1));
  }
  return first ? *first : TOOL_VERSION;
}

std::string NrvCtrl::get_cur_tool_version() const {
  const std::string file = common::path_text(fs::absolute(common::fs_path(program_folder()) / "version.txt"));
  if (!exists(file)) return TOOL_VERSION;
  return read_version_file(file);
}

std::pair<bool, std::optional<std::string>> NrvCtrl::newest_toolchain_exist() const {
  std::vector<Value> new_list = get_sup_toolchain_version();
  std::vector<std::string> cur_list = get_cur_toolchain_version();
  // This test and the next leave both lists non-empty, which max_version needs. When both are
  // empty, the second one answers.
  if (cur_list.empty() && !new_list.empty()) {
    nrv_log.print_log("New toolchain found.", true);
    return {true, max_version(new_list).as_text()};
  }
  if (new_list.empty()) {
    nrv_log.print_log("No new toolchain found on server.", true);
    return {false, std::nullopt};
  }
  // Named so that it outlives `max_cur`, which refers to text inside it.
  std::vector<Value> cur_values(cur_list.begin(), cur_list.end());
  const std::string& max_cur = max_version(cur_values).as_text();
  const std::string& max_new = max_version(new_list).as_text();
  nrv_log.print_log("Current Max Toolchain Version: [" + max_cur + "], Newest Toolchain Version: [" +
                    max_new + "]");
  // Only the largest installed version counts, so older ones beside it do not trigger an update.
  // Equal versions return false without a closing log line.
  auto c = compare_zero_filled(VersionKey::of(max_cur), VersionKey::of(max_new));
  if (c < 0) {
    nrv_log.print_log("New toolchain found.", true);
    return {true, max_new};
  }
  if (c > 0) nrv_log.print_log("Toolchain is up to date.", true);
  return {false, std::nullopt};
}

bool NrvCtrl::newest_tool_exist() const {
  Value new_ver = get_newest_tool_version();
  std::string cur_ver = get_cur_tool_version();
  nrv_log.print_log("Current Tool Version: [" + cur_ver + "], Newest Tool Version: [" +
                    str_of(new_ver) + "]");
  // Covers a missing info file, no entry for this system, and a version that YAML read as a
  // number. None of these is reported as an update.
  if (!new_ver.is_text()) {
    nrv_log.print_log("Version comparison failed \xE2\x80\x94 skipping tool update check.", true);
    return false;
  }
  return compare_zero_filled(VersionKey::of(cur_ver), VersionKey::of(new_ver.as_text())) < 0;
}

}  // namespace nrv
