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

#include <optional>
#include <string>
#include <vector>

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

  // ---- driver package ----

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
