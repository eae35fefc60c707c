// The tar reader for tar files compressed with gzip, bzip2 or xz: the
// codec libraries decompress, libarchive's tar reader (ustar, pax, GNU)
// reads the decompressed bytes. The compression is the one named; nothing
// is detected.
#pragma once

#include <string>

#include "Decoder.h"
#include "Placement.h"

namespace nrv_assist {

// Extracts every member of the compressed tar `src`; throws ExtractError.
void extract_tar(const std::string& src, Compression compression, Placement& placement);

}  // namespace nrv_assist
