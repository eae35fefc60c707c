// NrvCtrl: construction and server settings.
#include "NrvCtrl.h"

#include <filesystem>
#include <stdexcept>

#include "FsPath.h"
#include "NrvShellHandle.h"
#include "NrvXMLSetting.h"

namespace nrv {

namespace fs = std::filesystem;

namespace {

// The reference leads into `dict_env` and is good only as long as that mapping is.
const Value& required(const Value& dict_env, const std::string& key) {
  const Value* v = dict_env.find(key);
  if (!v) throw std::out_of_range("missing environment configuration key: '" + key + "'");
  return *v;
}

// Nothing is converted: a number or null under the key throws instead of turning into text.
std::string text_at(const Value& dict_env, const std::string& key) {
  const Value& v = required(dict_env, key);
  if (!v.is_text())
    throw std::invalid_argument("environment configuration key '" + key + "' is not text");
  return v.as_text();
}

bool flag_at(const Value& dict_env, const std::string& key) {
  const Value& v = required(dict_env, key);
  if (!v.is_bool())
    throw std::invalid_argument("environment configuration key '" + key + "' is not a flag");
  return v.as_bool();
}

// The one optional key. A value that is not a mapping is kept here without complaint, and
// _match_override then treats it as having no overrides.
Value overrides_of(const Value& dict_env) {
  const Value* v = dict_env.find("TOOLCHAIN_OVERRIDES");
  return v ? *v : Value(Map{});
}

}  // namespace

// Members are initialized in the header's declaration order, which matters twice: `info_file_path`
// needs `download_path` and `info_file`, and `dict_server` comes last because get_server_setting
// reads `server_path` and `os_type`. `handle` and the three objects taken from it are held by
// reference and must outlive the controller.
NrvCtrl::NrvCtrl(NrvShellHandle& handle, const Value& dict_env)
    : handle(handle),
      os_type(text_at(dict_env, "OS_TYPE")),
      download_path(text_at(dict_env, "DOWNLOAD_PATH")),
      toolchain_path(text_at(dict_env, "TOOLCHAIN_PATH")),
      server_path(text_at(dict_env, "SERVER_SETTING_PATH")),
      git_exe_path(text_at(dict_env, "GIT_EXEC_PATH")),
      git_template_dir(text_at(dict_env, "GIT_TEMPLATE_DIR")),
      path(text_at(dict_env, "PATH")),
      python_home(text_at(dict_env, "PYTHONHOME")),
      python_path(text_at(dict_env, "PYTHONPATH")),
      zephyr_sdk_path(text_at(dict_env, "ZEPHYR_SDK_INSTALL_DIR")),
      driver_path(text_at(dict_env, "DRIVER_PATH")),
      debug_mode(flag_at(dict_env, "DEBUG")),
      info_file(text_at(dict_env, "INFO_FILE")),
      info_file_path(common::path_text(common::fs_path(download_path) / common::fs_path(info_file))),
      toolchain_overrides(overrides_of(dict_env)),
      nrv_log(handle.nrv_log()),
      nrv_dl(handle.nrv_download()),
      nrv_console(handle.nrv_console()),
      dict_server(get_server_setting()) {}

std::optional<ServerSetting> NrvCtrl::get_server_setting() const {
  std::error_code ec;
  if (!fs::exists(common::fs_path(server_path), ec)) return std::nullopt;
  NrvXMLSetting xml(server_path);
  ServerSetting s;
  s.toolchain_list = xml.get_all_tag_name("Toolchain/OS");
  // An element without a name still adds an entry, so the list is empty only when there is no
  // Toolchain/OS element at all.
  if (s.toolchain_list.empty()) return std::nullopt;
  s.base_url = xml.get_value("BaseUrl");
  // These three are looked up for `os_type`, while BaseUrl is shared by all systems.
  s.url_path = xml.get_tag_value("Toolchain/OS", os_type, "UrlPath");
  s.ins_path = xml.get_tag_value("Toolchain/OS", os_type, "InstallPath");
  s.name_format = xml.get_tag_value("Toolchain/OS", os_type, "ZipNameFormat");
  return s;
}

}  // namespace nrv
