// Random access to the archive file: whole-range reads that fail with
// ExtractError when the file is shorter than the archive says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ByteSource.h"
#include "InputFile.h"

namespace nrv_assist {

class ArchiveFile {
 public:
  // Throws ExtractError, with the system's reason, when the file cannot be
  // opened.
  explicit ArchiveFile(const std::string& path);

  std::uint64_t size() const { return size_; }
  // Reads exactly `n` bytes at `offset`.
  void read_at(std::uint64_t offset, void* buf, std::size_t n);
  // A stream over the bytes [offset, offset + length) of the file; the range
  // must lie inside the file.
  std::unique_ptr<ByteSource> range(std::uint64_t offset, std::uint64_t length);

 private:
  InputFile in_;
  std::uint64_t size_ = 0;
};

}  // namespace nrv_assist
