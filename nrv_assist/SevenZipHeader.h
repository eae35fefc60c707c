// The 7z container: signature header, (encoded) header, streams and files.
// Every count, size and index read from the file is checked, so damaged or
// hostile input fails with ExtractError instead of allocating or reading
// out of bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ArchiveFile.h"

namespace nrv_assist {

struct SevenZipCoder {
  std::vector<std::uint8_t> id;
  std::uint64_t num_in = 1;   // packed side
  std::uint64_t num_out = 1;  // unpacked side
  std::vector<std::uint8_t> props;
};

struct SevenZipFolder {
  std::vector<SevenZipCoder> coders;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> bind_pairs;  // (in index, out index)
  std::vector<std::uint64_t> packed_streams;                        // in indices fed by pack streams
  std::vector<std::uint64_t> unpack_sizes;                          // one per out stream
  std::optional<std::uint32_t> crc;
  std::uint64_t first_pack = 0;   // index of its first pack stream
  std::uint64_t num_files = 1;    // substreams
  std::uint64_t main_out = 0;     // the out stream that no bind pair consumes

  std::uint64_t unpack_size() const { return unpack_sizes[main_out]; }
};

struct SevenZipStreams {
  std::uint64_t pack_pos = 0;  // relative to the end of the signature header
  std::vector<std::uint64_t> pack_sizes;
  std::vector<std::uint64_t> pack_offsets;  // absolute file offsets
  std::vector<SevenZipFolder> folders;
  std::vector<std::uint64_t> sub_sizes;             // every substream, folder by folder
  std::vector<std::optional<std::uint32_t>> sub_crcs;
};

struct SevenZipEntry {
  std::string name;  // UTF-8
  bool has_stream = true;
  bool is_dir = false;
  bool is_anti = false;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
  std::optional<std::uint32_t> attrib;
  std::optional<std::int64_t> mtime;  // Unix seconds

  // Unix mode from the high 16 bits of the attributes, when present.
  std::optional<std::uint32_t> unix_mode() const;
  bool is_symlink() const;
};

class SevenZipHeader {
 public:
  // Reads and checks the whole header of the archive.
  static SevenZipHeader read(ArchiveFile& file);

  SevenZipStreams streams;
  std::vector<SevenZipEntry> entries;
};

}  // namespace nrv_assist
