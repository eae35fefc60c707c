// The central directory of a zip file (zip64 included): the record that
// every member's written size and CRC are checked against, and the way to
// the data of members that libarchive reads the header of but cannot
// decode itself. It is found and read as libarchive's seekable reader does,
// so that its records are the ones libarchive reads, one for one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "InputFile.h"

namespace nrv_assist {

struct ZipMember {
  std::string name;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint64_t local_offset = 0;
};

class ZipDirectory {
 public:
  // Reads the directory of `in` where libarchive's seekable reader finds
  // it; throws ExtractError when it is damaged, for one when it holds fewer
  // records than its end record counts.
  explicit ZipDirectory(InputFile& in);

  // True when the archive holds no member at all (an end record alone).
  bool empty() const { return members_.empty() && !has_records_; }

  // The records in the order libarchive reads the members in: by the offset
  // of their local header, a header that several records point at once.
  std::size_t size() const { return members_.size(); }
  const ZipMember& at(std::size_t i) const { return members_[i]; }
  // Where the member's data starts (after its local header).
  std::uint64_t data_offset(const ZipMember& m) const;

 private:
  InputFile& in_;
  bool has_records_ = false;  // the directory takes any bytes
  std::vector<ZipMember> members_;
};

}  // namespace nrv_assist
