// The central directory of a zip file (zip64 included), read on demand for
// members that libarchive reads the header of but cannot decode itself.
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

  // The `nth` (0-based) member called `name`, in directory order.
  std::optional<ZipMember> find(const std::string& name, std::size_t nth) const;
  // Where the member's data starts (after its local header).
  std::uint64_t data_offset(const ZipMember& m) const;

 private:
  InputFile& in_;
  std::uint64_t shift_ = 0;  // bytes before the zip itself
  std::vector<ZipMember> members_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
};

}  // namespace nrv_assist
