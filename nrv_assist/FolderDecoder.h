// Builds the decoder pipeline of one 7z folder: its pack stream read from
// the file, then each coder of its chain, producing the folder's unpacked
// bytes as a stream. Memory stays bounded by the coders' own state.
#pragma once

#include <memory>

#include "ArchiveFile.h"
#include "ByteSource.h"
#include "SevenZipHeader.h"

namespace nrv_assist {

class FolderDecoder {
 public:
  // The unpacked stream of folder `index`, exactly its declared size long.
  static std::unique_ptr<ByteSource> open(ArchiveFile& file, const SevenZipStreams& streams, std::size_t index);
};

}  // namespace nrv_assist
