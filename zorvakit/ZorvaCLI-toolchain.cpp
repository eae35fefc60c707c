// The toolchain and driver commands, and the toolchain-to-SDK labels of the
// toolchain list.
#include <algorithm>
#include <filesystem>

#include "EnvConfig.h"
#include "FsPath.h"
#include "NrvCtrl.h"
#include "NrvLogger.h"
#include "SdkVersionMap.h"
#include "ValueText.h"
#include "YamlLoader.h"
#include "ZorvaCLI.h"

namespace nrv {

// Runs the toolchain and driver commands and works out the SDK label shown beside a toolchain
// version. The toolchain handlers and the version command first pass their argument text through
// parse_args and stop with false when it yields no record, while the two driver handlers ignore
// their argument. The real work is done by the controller, and the handlers turn its boolean
// results into messages and a CmdResult. The list command also calls get_sdk_version, which loads
// the rules on first use and keeps them in _sdk_map_cache for later calls.
CmdResult ZorvaCLI::do_toolchain_install(const std::string& arg) {
  const auto args = parse_args("toolchain_install", arg);
  if (!args) return false;
  if (!args->version) {
    nrv_log().print_log("Version information cannot be empty.", true);
    return false;
  }
  const std::string& version = *args->version;
  // An installed version is not a failure, so this gives nullopt rather than false and nothing is
  // downloaded again.
  if (nrv_ctrl().toolchain_installed(version)) {
    nrv_log().print_log("This version of the toolchain is already installed.");
    return std::nullopt;
  }
  nrv_log().print_box("Download Toolchain");
  // The download has to succeed before the install step starts, and both get the same version
  // text.
  if (!nrv_ctrl().download_toolchain(version)) {
    nrv_log().print_log("Download toolchain failed", true);
    return false;
  }
  nrv_log().print_box("Install Toolchain");
  if (!nrv_ctrl().install_toolchain(version)) {
    nrv_log().print_log("Install toolchain failed", true);
    return false;
  }
  return std::nullopt;
}

CmdResult ZorvaCLI::do_toolchain_uninstall(const std::string& arg) {
  const auto args = parse_args("toolchain_uninstall", arg);
  if (!args) return false;
  const std::vector<std::string> ver_list = nrv_ctrl().get_cur_toolchain_version();
  // Nothing is deleted here: a version that is installed only gets a message naming the folder to
  // remove by hand. A missing version option and an unknown version share the other branch, and
  // both outcomes return nullopt.
  if (args->version && std::find(ver_list.begin(), ver_list.end(), *args->version) != ver_list.end())
    nrv_log().print_log(
        "Please manually remove the toolchain directory under the " + toolchain_path + " path.", true);
  else
    nrv_log().print_log("There is no specific toolchain archives here.", true);
  return std::nullopt;
}

CmdResult ZorvaCLI::do_toolchain_launch(const std::string& arg) {
  const auto args = parse_args("toolchain_launch", arg);
  if (!args) return false;
  if (!args->version) {
    nrv_log().print_log("Version information cannot be empty.", true);
    return false;
  }
  const std::string& version = *args->version;
  if (!nrv_ctrl().toolchain_installed(version)) {
    nrv_log().print_log("The corresponding toolchain is not yet installed.", true);
    return false;
  }
  // Without their options, cmd_file is passed as empty text and no_popup as false.
  if (!nrv_ctrl().launch_toolchain(version, args->cmd_file, args->no_popup)) {
    nrv_log().print_log("Launch toolchain failed", true);
    return false;
  }
  return std::nullopt;
}

CmdResult ZorvaCLI::do_toolchain_list(const std::string& arg) {
  if (!parse_args("toolchain_list", arg)) return false;
  const std::vector<std::string> cur_ver_list = nrv_ctrl().get_cur_toolchain_version();
  const std::vector<Value> sup_ver_list = nrv_ctrl().get_sup_toolchain_version();
  // One non-empty list is enough to go on.
  if (cur_ver_list.empty() && sup_ver_list.empty()) {
    nrv_log().print_log("There's no available toolchain.", true);
    return false;
  }
  nrv_log().print_box("Toolchain Version List");
  // Builds one row from the version, the SDK label if a rule gives a truthy value, and the
  // installed mark. If version 1.2 maps to 0.16 and is installed, the row reads "1.2 (Zephyr SDK
  // 0.16) [Installed]".
  auto _line = [this](const std::string& ver, bool installed) {
    std::string line = ver;
    if (const auto sdk = get_sdk_version(ver); sdk && truthy(*sdk))
      line += " (Zephyr SDK " + str_of(*sdk) + ")";
    if (installed) line += " [Installed]";
    return line;
  };
  // Debug mode lists the installed versions alone, in the order the controller gives them; the
  // start-up check skips the server sync in this mode.
  if (debug_mode) {
    for (const std::string& ver : cur_ver_list) nrv_log().print_log(_line(ver, true), true);
    return std::nullopt;
  }
  for (const Value& ver : sup_ver_list) {
    if (!ver.is_text()) {
      // A key that the YAML reader typed as a number: shown as written,
      // never an installed folder name, no SDK label.
      nrv_log().print_log(str_of(ver), true);
      continue;
    }
    const std::string& text = ver.as_text();
    // The match is on exact text, so "1.2" does not mark "1.2.0" as installed.
    const bool installed = std::find(cur_ver_list.begin(), cur_ver_list.end(), text) != cur_ver_list.end();
    nrv_log().print_log(_line(text, installed), true);
  }
  return std::nullopt;
}

CmdResult ZorvaCLI::do_show_version(const std::string& arg) {
  if (!parse_args("show_version", arg)) return false;
  nrv_log().print_box("Tool Version: " + nrv_ctrl().get_cur_tool_version());
  return std::nullopt;
}

CmdResult ZorvaCLI::do_install_qvx(const std::string&) {
  nrv_log().print_box("Install QVX driver");
  if (!nrv_ctrl().install_qvx()) {
    nrv_log().print_log("Install QVX driver failed.", true);
    return false;
  }
  nrv_log().print_log("Install QVX Done", true);
  return std::nullopt;
}

CmdResult ZorvaCLI::do_uninstall_qvx(const std::string&) {
  nrv_log().print_box("UnInstall QVX driver");
  if (!nrv_ctrl().uninstall_qvx()) {
    nrv_log().print_log("UnInstall QVX driver failed", true);
    return false;
  }
  nrv_log().print_log("Uninstall QVX Done", true);
  return std::nullopt;
}

std::optional<Value> ZorvaCLI::get_sdk_version(const std::string& toolchain_ver) {
  // An empty optional means not loaded yet, whereas an empty list means loaded without rules. A
  // missing file therefore costs one attempt, and later calls go straight to the match.
  if (!_sdk_map_cache) {
    const std::string path = common::path_text(common::fs_path(root_path()) / "conf" / "zephyr_sdk_version.yml");
    List rules;
    try {
      Value entry = load_data_from_yaml(path, std::string("sdk_version_map"));
      // An entry that is not a list leaves the rules empty. Moving the list out is fine because
      // entry is a local copy.
      if (entry.is_list()) rules = std::move(entry.as_list());
    } catch (const FileError&) {
      // Missing or unreadable: no labels for this run.
    } catch (const YamlError&) {
      // Not valid YAML (a refused tag included): the same.
    }
    // Text that is not UTF-8, a document without the entry or one that is
    // not a mapping propagate and leave the cache unloaded.
    _sdk_map_cache = std::move(rules);
  }
  return sdkmap::match(*_sdk_map_cache, toolchain_ver);
}

}  // namespace nrv
