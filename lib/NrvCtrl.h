// The controller of zorvakit: server settings, version queries and update
// checks, toolchain download and installation, the per-version toolchain
// environment and console, and the QVX driver package.
//
// Source files by concern:
//   NrvCtrl.cpp          construction and server settings
//   NrvCtrl-versions.cpp version queries and update checks
//   NrvCtrl-archives.cpp toolchain archives: download and installation
//   NrvCtrl-env.cpp      toolchain environment and overrides
//   NrvCtrl-console.cpp  toolchain console
//   NrvCtrl-driver.cpp   driver package installation
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Interrupt.h"
#include "NrvElevation.h"
#include "Subprocess.h"
#include "Value.h"

namespace nrv {

class NrvShellHandle;
class NrvLogger;
class NrvFileDL;
class NrvConsole;

inline constexpr const char* TOOL_VERSION = "1.0.0.0.0";

class NrvCtrl {
 public:
  // `dict_env` is the environment configuration mapping built by the shell.
  // Throws std::out_of_range naming a missing required key.
  NrvCtrl(NrvShellHandle& handle, const Value& dict_env);

  // ---- construction and server settings ----

  // ---- version queries and update checks ----

  // ---- toolchain archives ----

  // ---- downloader helper command line ----

  // ---- toolchain environment and overrides ----

  // ---- toolchain console ----

  // Opens the toolchain console of an installed version (cmd /K on
  // Windows, bash with temp_bashrc in the working folder elsewhere) and
  // waits for it. False when the version's folder is missing; true once
  // the console has ended or the wait was interrupted. A command file that
  // cannot be read or is not UTF-8, and a console that cannot be started,
  // throw.
  bool launch_toolchain(const std::string& zorva_ver, const std::string& cmd_file = "",
                        bool no_popup = false);

  // ---- driver package ----

  // Runs the package's installer (uninstaller) and judges the result by
  // the log it writes: true when the log reports a matching device.
  bool install_qvx();
  bool uninstall_qvx();

  // The path when something exists there now, else none.
  std::optional<std::string> get_install_qvx_file_path() const;
  std::optional<std::string> get_uninstall_qvx_file_path() const;
  std::optional<std::string> get_install_qvx_log_file_path() const;
  std::optional<std::string> get_uninstall_qvx_log_file_path() const;

  // Looked up anew at every look while an installer runs.
  using LogGetter = std::function<std::optional<std::string>()>;

  bool _check_qvx_log(const std::string& log_file_path);
  bool _run_qvx_and_check_log(const std::string& exe_path, const LogGetter& log_getter);
  bool _run_qvx_elevated(const std::string& exe_path, const LogGetter& log_getter);
  // The elevated installer's process handle (the caller closes it), or
  // null when the system gave none. Throws common::OSError when the start
  // fails.
  static ElevatedHandle _launch_elevated_win32(const std::string& exe_path,
                                               NrvElevation& api = default_elevation());

  // What the driver package runs against; tests substitute fakes and a
  // short sleep (the number of looks stays that of the constants).
  using QvxStarter = std::function<std::unique_ptr<common::Process>(
      const std::vector<std::string>&, const common::SpawnOptions&)>;
  NrvElevation* qvx_elevation = &default_elevation();
  QvxStarter qvx_start = [](const std::vector<std::string>& argv,
                            const common::SpawnOptions& options) {
    return common::Process::start(argv, options);
  };
  std::function<void(double)> qvx_sleep = common::interruptible_sleep;

  // Fields, in the order the constructor sets them.
  NrvShellHandle& handle;
  std::string os_type;
  std::string download_path;
  std::string toolchain_path;
  std::string server_path;
  std::string git_exe_path;
  std::string git_template_dir;
  std::string path;
  std::string python_home;
  std::string python_path;
  std::string zephyr_sdk_path;
  std::string driver_path;
  bool debug_mode = false;
  std::string info_file;
  std::string info_file_path;
  Value toolchain_overrides;  // a mapping
  NrvLogger& nrv_log;
  NrvFileDL& nrv_dl;
  NrvConsole& nrv_console;
  Value dict_server;  // empty mapping, or the five server-setting keys
};

}  // namespace nrv
