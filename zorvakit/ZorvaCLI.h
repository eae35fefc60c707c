// The zorvakit command shell: one object per process. It owns the logger,
// the command runner, the downloader and the controller, builds the
// environment configuration from conf/env_conf.yml, runs the start-up update
// check and then the command loop (environment, batch or interactive mode).
//
// Source files by concern:
//   ZorvaCLI.cpp            construction, environment configuration, YAML reader
//   ZorvaCLI-update.cpp     start-up update check
//   ZorvaCLI-loop.cpp       command loop, dispatch, help, option parsers
//   ZorvaCLI-toolchain.cpp  toolchain and driver commands
//   ZorvaCLI-halcyra.cpp    Halcyra SDK commands
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "EnvConfig.h"
#include "NrvShellHandle.h"
#include "ProgramOptions.h"
#include "Value.h"

namespace common {
class ArgumentParser;
}

namespace nrv {

class NrvCtrl;

// The program folder: where the running executable lies, links resolved.
// Its conf/ folder holds the installed configuration.
const std::string& root_path();

// What a command handler returns: true ends the command loop (only exit and
// quit), false after a failure, nullopt otherwise.
using CmdResult = std::optional<bool>;

// The option record of a command's argument text; options not given hold
// their defaults.
struct CommandArgs {
  std::optional<std::string> version;  // -v/--version
  std::string cmd_file;                // -f/--cmd_file
  bool no_popup = false;               // -n/--no_popup
  std::string user;                    // -u/--user
};

class ZorvaCLI : public NrvShellHandle {
 public:
  static constexpr const char* prompt = "(zorvakit) manager> ";
  static constexpr const char* intro =
      "Welcome to Norvale Halcyra Utility CLI. Type 'help' or '?' to list commands.\n";

  // One row of the command listing.
  struct CommandInfo {
    const char* word;
    const char* description;
  };
  static const std::vector<CommandInfo>& commands();

  // Builds the whole shell, then runs the start-up update check. Failures
  // (a missing or unusable conf/env_conf.yml, a folder that cannot be made,
  // the controller's own) propagate.
  explicit ZorvaCLI(const ProgramOptions& args);
  ~ZorvaCLI() override;
  ZorvaCLI(const ZorvaCLI&) = delete;
  ZorvaCLI& operator=(const ZorvaCLI&) = delete;

  // ---- shell handle ----
  NrvLogger& nrv_log() override { return *nrv_log_; }
  NrvFileDL& nrv_download() override { return *nrv_download_; }
  NrvConsole& nrv_console() override { return *nrv_console_; }
  Value load_data_from_yaml(const std::string& filename,
                            const std::optional<std::string>& label = std::nullopt) override;
  NrvCtrl& nrv_ctrl() { return *nrv_ctrl_; }

  // ---- construction ----
  // The environment configuration mapping; may switch debug mode off.
  Value init_env_config();

  // ---- start-up update check ----
  // False when skipped (debug or environment mode) or when a step failed.
  bool check_tool_update();

  // ---- command loop ----
  void cmdloop(const std::optional<std::string>& intro_text = std::nullopt);
  CmdResult onecmd(const std::string& line);
  CmdResult emptyline();
  CmdResult default_line(const std::string& line);  // the interpreter's `default`
  CmdResult do_help(const std::string& arg);
  CmdResult do_exit(const std::string& arg);
  CmdResult do_quit(const std::string& arg);
  // The option record of `line` for `command`, or nullopt after an option
  // error or a help request (the parser has printed what it had to).
  std::optional<CommandArgs> parse_args(const std::string& command, const std::string& line);
  // A new parser on each call: the command word as its name, the
  // command's description and its options.
  static std::unique_ptr<common::ArgumentParser> get_arg_parser(const std::string& command);

  // ---- toolchain and driver commands ----
  CmdResult do_toolchain_install(const std::string& arg);
  CmdResult do_toolchain_uninstall(const std::string& arg);
  CmdResult do_toolchain_launch(const std::string& arg);
  CmdResult do_toolchain_list(const std::string& arg);
  CmdResult do_show_version(const std::string& arg);
  CmdResult do_install_qvx(const std::string& arg);
  CmdResult do_uninstall_qvx(const std::string& arg);
  // The Zephyr SDK version of a toolchain version by the rules of
  // conf/zephyr_sdk_version.yml (read once per run into _sdk_map_cache);
  // nullopt when no rule covers it. A rules file that is missing,
  // unreadable or not valid YAML gives no rules; text that is not UTF-8, a
  // document that is not a mapping or lacks sdk_version_map propagate.
  std::optional<Value> get_sdk_version(const std::string& toolchain_ver);

  // ---- Halcyra SDK commands ----
  CmdResult do_halcyra_list(const std::string& arg);
  CmdResult do_halcyra_install(const std::string& arg);
  // The local-manifest step of the internal SDK.
  bool _setup_internal_links(const std::string& zephyrproject_path);
  // The west program: on PATH, ~/.local/bin/west, or in the newest
  // installed toolchain; nullopt when none is found.
  std::optional<std::string> _find_west();
  // The west of the newest of the toolchain `versions` under
  // `toolchain_path` that carries one in the layout of `os_type`
  // (python\Scripts\west.exe on Windows, python/bin/west elsewhere);
  // nullopt when none does, or when a version name is not all integers.
  static std::optional<std::string> west_in_toolchains(const std::string& toolchain_path,
                                                       const std::vector<std::string>& versions,
                                                       const std::string& os_type);

  // The handler of a command word and its help text; nullptr when the
  // word has no handler (words match exactly, with case).
  using Handler = CmdResult (ZorvaCLI::*)(const std::string&);
  struct HandlerInfo {
    const char* word;
    Handler handler;
    const char* help;
  };
  static const HandlerInfo* find_handler(const std::string& word);

  // Fields, in the order the constructor sets them.
  bool debug_mode = false;
  std::optional<std::string> default_cmd;  // batch mode when set and not empty
  bool show_log = false;
  std::optional<std::string> toolchain_version;  // environment mode when set and not empty

 private:
  std::unique_ptr<NrvLogger> nrv_log_;
  std::unique_ptr<NrvConsole> nrv_console_;
  std::unique_ptr<NrvFileDL> nrv_download_;
  std::unique_ptr<NrvCtrl> nrv_ctrl_;

 public:
  std::string toolchain_path;  // folder of the installed toolchains
  std::string zorva_path;      // workspace root of the SDK versions
  std::optional<List> _sdk_map_cache;  // the SDK rules, once loaded
};

// The command word of a stripped line (its leading run of ASCII letters,
// digits and "_") and the rest of the line, stripped.
std::pair<std::string, std::string> split_command_line(const std::string& line);

}  // namespace nrv
