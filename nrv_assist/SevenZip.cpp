#include "SevenZip.h"

namespace nrv_assist {

void extract_7z(const std::string&, Placement&) {
  throw ExtractError("7z archives are not supported yet");
}

}  // namespace nrv_assist
