// The 7z archive reader: a streaming container reader that feeds the codec
// libraries and writes every member through Placement.
#pragma once

#include <string>

#include "Placement.h"

namespace nrv_assist {

// Extracts every member of the 7z archive `src`; throws ExtractError.
void extract_7z(const std::string& src, Placement& placement);

}  // namespace nrv_assist
