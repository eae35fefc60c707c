// The Halcyra SDK commands.
#include "ZorvaCLI.h"

namespace nrv {

CmdResult ZorvaCLI::do_halcyra_list(const std::string& arg) {
  if (!parse_args("halcyra_list", arg)) return false;
  return std::nullopt;
}

CmdResult ZorvaCLI::do_halcyra_install(const std::string& arg) {
  if (!parse_args("halcyra_install", arg)) return false;
  return std::nullopt;
}

}  // namespace nrv
