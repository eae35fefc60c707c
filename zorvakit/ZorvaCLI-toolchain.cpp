// The toolchain and driver commands.
#include "ZorvaCLI.h"

namespace nrv {

CmdResult ZorvaCLI::do_toolchain_install(const std::string& arg) {
  if (!parse_args("toolchain_install", arg)) return false;
  return std::nullopt;
}

CmdResult ZorvaCLI::do_toolchain_uninstall(const std::string& arg) {
  if (!parse_args("toolchain_uninstall", arg)) return false;
  return std::nullopt;
}

CmdResult ZorvaCLI::do_toolchain_launch(const std::string& arg) {
  if (!parse_args("toolchain_launch", arg)) return false;
  return std::nullopt;
}

CmdResult ZorvaCLI::do_toolchain_list(const std::string& arg) {
  if (!parse_args("toolchain_list", arg)) return false;
  return std::nullopt;
}

CmdResult ZorvaCLI::do_show_version(const std::string& arg) {
  if (!parse_args("show_version", arg)) return false;
  return std::nullopt;
}

CmdResult ZorvaCLI::do_install_qvx(const std::string&) { return std::nullopt; }

CmdResult ZorvaCLI::do_uninstall_qvx(const std::string&) { return std::nullopt; }

}  // namespace nrv
