// The central directory of a zip file (zip64 included): the record that
// every member's written size and CRC are checked against, and the way to
// the data of members that libarchive reads the header of but cannot
// decode itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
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
  // Reads the directory of `in`; throws ExtractError when it is damaged,
  // for one when it holds fewer records than its end record counts.
  explicit ZipDirectory(InputFile& in);

  // True when the archive holds no member at all (an end record alone).
  bool empty() const { return members_.empty() && !has_records_; }

  // The `nth` (0-based) member called `name` as libarchive names it (a
  // name without "/" has its "\" turned into "/"), in the order of the
  // members' data in the file, which is the order libarchive reads them in.
  std::optional<ZipMember> find(const std::string& name, std::size_t nth) const;
  // Where the member's data starts (after its local header).
  std::uint64_t data_offset(const ZipMember& m) const;

 private:
  InputFile& in_;
  std::uint64_t shift_ = 0;  // bytes before the zip itself
  bool has_records_ = false;  // the directory takes any bytes
  std::vector<ZipMember> members_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
};

}  // namespace nrv_assist
