// The zip reader: libarchive's seekable zip reader (central directory,
// zip64, data-descriptor members) fed from our own open file, every file
// member checked against the central directory, and the members that
// libarchive cannot decode (bzip2 symbolic links, empty LZMA files) read
// here.
#pragma once

#include <string>

#include "Placement.h"

namespace nrv_assist {

// Extracts every member of the zip archive `src`; throws ExtractError. An
// archive of an end record alone holds nothing and succeeds.
void extract_zip(const std::string& src, Placement& placement);

}  // namespace nrv_assist
