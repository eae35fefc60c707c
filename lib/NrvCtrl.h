// The controller of zorvakit: server settings, version queries and update
// checks, toolchain download and installation, the per-version toolchain
// environment and console, and the QVX driver package.
//
// Source files by concern:
//   NrvCtrl.cpp          construction and server settings
//   NrvCtrl-versions.cpp version queries and update checks
//   NrvCtrl-archives.cpp toolchain archives: download and installation
//   NrvCtrl-helper.cpp   the helper program's command line
//   NrvCtrl-env.cpp      toolchain environment and overrides
//   NrvCtrl-console.cpp  toolchain console
//   NrvCtrl-driver.cpp   driver package installation
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Interrupt.h"
#include "NrvElevation.h"
#include "Subprocess.h"
#include "Value.h"
#include "VersionKey.h"

namespace nrv {

class NrvShellHandle;
class NrvLogger;
class NrvFileDL;
class NrvConsole;

inline constexpr const char* TOOL_VERSION = "1.0.0.0.0";

// The server settings read from server_setting.xml. NrvCtrl::dict_server is
// either empty (std::nullopt: no file, or no Toolchain/OS element) or holds
// all five values.
struct ServerSetting {
  // `name` attributes of all Toolchain/OS elements in document order
  // (none for an element without one). Kept, never read afterwards.
  std::vector<std::optional<std::string>> toolchain_list;
  std::optional<std::string> base_url;  // none when BaseUrl has no text
  std::string url_path;                 // "" when absent for this system
  std::string ins_path;                 // stored, never read
  std::string name_format;              // archive-name template with "{version}"
};

// The archive-name template holds a replacement field other than
// "{version}" or a single unmatched brace.
class NameFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NrvCtrl {
 public:
  // `dict_env` is the environment configuration mapping built by the shell.
  // Throws std::out_of_range naming a missing required key.
  NrvCtrl(NrvShellHandle& handle, const Value& dict_env);

  // ---- construction and server settings ----

  // Reads server_setting.xml at `server_path` for `os_type`. Called by the
  // constructor only. XML errors propagate.
  std::optional<ServerSetting> get_server_setting() const;

  // The folder of the running executable; tests may replace it (the rules
  // that use it stay the same): the helper lookup and version.txt.
  static std::string program_folder();
  static void set_program_folder_for_tests(std::optional<std::string> folder);

  // ---- version queries and update checks ----

  // Installed versions: folders under `toolchain_path` named like
  // ^\w+\.\w+\.\w+$ (word characters of any script), in directory-listing
  // order.
  // A listing failure propagates (std::filesystem::filesystem_error).
  std::vector<std::string> get_cur_toolchain_version() const;
  bool toolchain_installed(const std::string& zorva_ver) const;
  // Versions offered by info.yml (the keys of the `toolchain_ver` entries),
  // as plain data: a key the YAML reader typed as a number stays one.
  std::vector<Value> get_sup_toolchain_version() const;
  // The newest tool version for `os_type` from info.yml; null for none.
  Value get_newest_tool_version() const;
  // The running tool's version from version.txt beside the program.
  std::string get_cur_tool_version() const;
  // The version in a version.txt file, TOOL_VERSION when it gives none.
  // Read failures (and text that is not UTF-8) propagate.
  static std::string read_version_file(const std::string& file);
  static VersionKey version_key(const std::string& ver) { return VersionKey::of(ver); }
  static VersionKey version_key(const char* ver) { return VersionKey::of(std::string(ver)); }
  // Throws NotVersionText when `ver` is not text.
  static VersionKey version_key(const Value& ver) { return VersionKey::of(ver); }
  // Whether the server offers a toolchain newer than every installed one.
  std::pair<bool, std::optional<std::string>> newest_toolchain_exist() const;
  // Whether the server names a newer tool version than the running one.
  bool newest_tool_exist() const;

  // Whether `name` is a toolchain folder name (UTF-8: three dot-separated
  // runs of letters, digits and underscores of any script).
  static bool is_toolchain_dir_name(const std::string& name);

  // ---- toolchain archives ----

  // The archive file name of a version. Throws std::logic_error without
  // server settings, NameFormatError for a template it cannot fill.
  std::string _get_zip_name(const std::string& zorva_ver) const;
  bool download_info_file();
  bool download_toolchain(const std::string& zorva_ver);
  // Unpacks the version's archive into the toolchain folder. An extraction
  // that fails or is interrupted leaves no entry there that it added.
  bool install_toolchain(const std::string& zorva_ver);
  // Removes `path` with everything inside (links themselves, never what
  // they point to): what a failed step created. A removal that fails is a
  // forced line.
  static void remove_leftover(NrvLogger& log, const std::string& path);
  // Fetches `name` from the update server into the download folder
  // (server settings present); true when the file is there afterwards.
  bool download_from_server(const std::string& name);
  // _get_zip_name, with a template it cannot fill reported as a forced line.
  std::optional<std::string> archive_name(const std::string& zorva_ver);

  static inline const VersionKey _LINUX_TARGZ_MIN_VER{26, 5, 0};

  // ---- downloader helper command line ----

  // The argument vector that starts nrv_assist: the helper beside the
  // running program when it is a regular file there, else its bare name
  // (found on PATH when started); then `subcommand` and `args`.
  static std::vector<std::string> build_helper_cmd(const std::string& subcommand,
                                                   const std::vector<std::string>& args = {});
  static const char* helper_file_name();

  // ---- toolchain environment and overrides ----

  // The override mapping that applies to `zorva_ver` (an exact key first,
  // then the first constraint that holds), or an empty mapping.
  const Value& _match_override(const std::string& zorva_ver) const;
  std::string _resolve(const std::string& key, const std::string& default_tmpl,
                       const std::string& zorva_ver) const;
  // The process environment with the toolchain's variables applied.
  common::Environment build_env(const std::string& zorva_ver) const;
  // Writes build_env(zorva_ver) as one JSON line to standard output.
  void get_build_env(const std::string& zorva_ver) const;
  // The one-line JSON object of an environment (pure ASCII).
  static std::string env_to_json(const common::Environment& env);

  // A constraint key of the overrides: "<", "<=", ">", ">=" or "==" and a
  // bound, blanks allowed around both; nullopt when `key` is none.
  struct OverrideSpec {
    std::string op;
    std::string bound;
  };
  static std::optional<OverrideSpec> parse_override_spec(const std::string& key);
  // The plain tuple comparison of `op` (one of the five above).
  static bool override_op_holds(const std::string& op, const VersionKey& cur,
                                const VersionKey& bound);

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
  std::optional<ServerSetting> dict_server;  // empty, or all five settings
};

}  // namespace nrv
