// The zip reader: libarchive's seekable zip reader (central directory,
// zip64, data-descriptor members), with symbolic-link members compressed
// with bzip2, which libarchive cannot decode, read here.
#pragma once

#include <string>

#include "Placement.h"

namespace nrv_assist {

// Extracts every member of the zip archive `src`; throws ExtractError.
void extract_zip(const std::string& src, Placement& placement);

}  // namespace nrv_assist
