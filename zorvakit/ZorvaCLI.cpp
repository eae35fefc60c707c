// Shell construction, the environment configuration and the YAML reader.
#include "ZorvaCLI.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "FsPath.h"
#include "NrvConsole.h"
#include "NrvCtrl.h"
#include "NrvFileDL.h"
#include "NrvLogger.h"
#include "Subprocess.h"
#include "YamlLoader.h"

namespace fs = std::filesystem;

namespace nrv {
namespace {

#ifdef _WIN32
// Builds the shell and its environment configuration, and reads YAML for the rest of the program.
// The constructor creates the helpers, has init_env_config fill a mapping from fixed settings and
// conf/env_conf.yml, hands that mapping to the controller and then runs the update check. Paths to
// installed configuration start from root_path, while the workspace root is found separately for
// each platform.
constexpr const char* OS_TYPE = "Windows";
#else
constexpr const char* OS_TYPE = "Linux";
#endif

std::string join(const std::string& a, const std::string& b, const std::string& c = "") {
  fs::path p = common::fs_path(a) / common::fs_path(b);
  // Appending an empty part would leave a trailing separator, so it is skipped.
  if (!c.empty()) p /= common::fs_path(c);
  return common::path_text(p);
}

bool exists(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing.
  return fs::exists(common::fs_path(path), ec);
}

// The workspace root of the SDK versions and the toolchain folders.
std::string workspace_root() {
#ifdef _WIN32
  return "C:\\zorva";
#else
  std::string home;
  // An empty HOME counts as unset and falls through to the user database.
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    throw EnvConfigError("cannot find the home folder (HOME is not set)");
  }
  return join(home, "zorva");
#endif
}

}  // namespace

const std::string& root_path() {
  // Computed on the first call and kept, so the returned reference stays valid.
  static const std::string root = common::path_text(common::fs_path(common::current_executable_path()).parent_path());
  return root;
}

ZorvaCLI::ZorvaCLI(const ProgramOptions& args)
    : debug_mode(args.debug),
      default_cmd(args.default_cmd),
      show_log(args.show_log),
      toolchain_version(args.get_env) {
  // The logger must exist before init_env_config, which writes to it.
  nrv_log_ = std::make_unique<NrvLogger>();
  nrv_console_ = std::make_unique<NrvConsole>(*this);
  nrv_download_ = std::make_unique<NrvFileDL>(*this);
  nrv_log_->set_show_log(show_log);
  nrv_log_->set_show_detail(show_log);
  // This can clear debug_mode, so it runs before the controller is built and before the update
  // check reads the flag.
  Value dict_env = init_env_config();
  nrv_ctrl_ = std::make_unique<NrvCtrl>(*this, dict_env);
  if (const Value* tp = dict_env.find("TOOLCHAIN_PATH"); tp && tp->is_text()) toolchain_path = tp->as_text();
  if (const Value* zp = dict_env.find("ZORVA_PATH"); zp && zp->is_text()) zorva_path = zp->as_text();
  _sdk_map_cache.reset();
  // Needs the controller. The result is ignored, so a check that returns false still leaves a
  // usable shell.
  check_tool_update();
}

// Defined here because destroying the unique_ptr members needs complete types, and the header only
// declares NrvCtrl.
ZorvaCLI::~ZorvaCLI() = default;

Value ZorvaCLI::init_env_config() {
  Value env = Map{};
  const std::string env_conf_path = join(root_path(), "conf", "env_conf.yml");
  if (!exists(env_conf_path)) {
    nrv_log_->print_log(env_conf_path + " not exist.", true);
    // Returns an empty mapping, before any folder is created.
    return env;
  }
  const Value doc = load_data_from_yaml(env_conf_path);

  const std::string root = workspace_root();
  env.set("OS_TYPE", OS_TYPE);
  env.set("ZORVA_PATH", root);

  // Debug mode needs both the option and a server_setting.xml in the current working directory;
  // otherwise the flag is turned off.
  if (debug_mode && exists("server_setting.xml")) {
    env.set("SERVER_SETTING_PATH", "server_setting.xml");
    nrv_log_->print_info("Enable Debug Mode");
  } else {
    env.set("SERVER_SETTING_PATH", join(root_path(), "conf", "server_setting.xml"));
    debug_mode = false;
    nrv_log_->print_info("Disable Debug Mode");
  }

  env.set("DEBUG", debug_mode);
  env.set("DRIVER_PATH", root_path());
  env.set("INFO_FILE", "info.yml");

  if (truthy(doc) && doc.find("ENV_PATH_LIST")) fill_env_paths(doc, OS_TYPE, root, env);

  for (const char* key : {"DOWNLOAD_PATH", "TOOLCHAIN_PATH"}) {
    // Both folders must be in the mapping by now; absent ones on disk are created with their
    // parents.
    const Value* folder = env.find(key);
    if (!folder) throw EnvConfigError(env_conf_path + ": no ENV_PATH_LIST mapping");
    if (!exists(folder->as_text())) fs::create_directories(common::fs_path(folder->as_text()));
  }
  return env;
}

Value ZorvaCLI::load_data_from_yaml(const std::string& filename, const std::optional<std::string>& label) {
  Value doc = load_yaml_file(filename);
  // An empty label acts like no label and gives the whole document.
  if (!label || label->empty()) return doc;
  if (!doc.is_map()) throw std::runtime_error(filename + ": the document is not a mapping");
  const Value* entry = doc.find(*label);
  if (!entry) throw std::runtime_error(filename + ": no entry '" + *label + "'");
  return *entry;
}

}  // namespace nrv
