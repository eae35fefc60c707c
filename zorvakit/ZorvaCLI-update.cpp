// The start-up update check: server sync, the tool-version note and, in
// interactive mode, the offer of a newer toolchain.
#include <algorithm>

#include "LineInput.h"
#include "LineText.h"
#include "NrvCtrl.h"
#include "NrvLogger.h"
#include "ZorvaCLI.h"

namespace nrv {
namespace {

bool is_set(const std::optional<std::string>& v) { return v && !v->empty(); }

// The answer counts as yes only when it is "yes" in any letter case, with
// any white space around it.
bool is_yes(const std::string& typed) {
  std::string answer = strip_blanks(typed);
  std::transform(answer.begin(), answer.end(), answer.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return answer == "yes";
}

}  // namespace

bool ZorvaCLI::check_tool_update() {
  if (debug_mode) return false;
  if (is_set(toolchain_version)) return false;

  NrvLogger& log = nrv_log();
  NrvCtrl& ctrl = nrv_ctrl();
  log.print_box("Sync Server Information");
  if (!ctrl.download_info_file()) {
    log.print_log("Sync server information failed.", true);
    return false;
  }
  if (ctrl.newest_tool_exist())
    log.print_notes("Detected a new version of the Tool. Please upgrade the tool manually");
  if (is_set(default_cmd)) return true;

  auto [found, offered] = ctrl.newest_toolchain_exist();
  if (!found) return true;
  const std::string new_ver = offered.value_or("");
  const std::string answer = LineInput::read_line(
      "Detected a new toolchain version [" + new_ver + "] on server.\n"
      "Input 'yes' to update the toolchain. Otherwise, to skip.\n"
      "Update toolchain? (yes/no): ");
  if (!is_yes(answer)) {
    log.print_log("Skip toolchain update.", true);
    return true;
  }
  log.print_box("Download Toolchain");
  if (!ctrl.download_toolchain(new_ver)) {
    log.print_log("Download toolchain failed", true);
    return false;
  }
  log.print_box("Install Toolchain");
  if (!ctrl.install_toolchain(new_ver)) {
    log.print_log("Install toolchain failed", true);
    return false;
  }
  return true;
}

}  // namespace nrv
