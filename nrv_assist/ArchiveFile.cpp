/*
 * Gives bounds-checked reads at arbitrary offsets of one open file, and streams over parts of it.
 * A stream keeps its own offset and remaining count and calls read_at for its bytes, so several
 * streams can be read in turn although they share one file position. They hold a reference to the
 * ArchiveFile, which must outlive them.
 */
#include "ArchiveFile.h"

#include <algorithm>

#include "FsPath.h"
#include "Placement.h"

namespace nrv_assist {

namespace {

class RangeSource : public ByteSource {
 public:
  RangeSource(ArchiveFile& file, std::uint64_t offset, std::uint64_t length)
      : file_(file), offset_(offset), left_(length) {}

  std::size_t read(std::uint8_t* buf, std::size_t size) override {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    if (n == 0) return 0;
    file_.read_at(offset_, buf, n);
    offset_ += n;
    left_ -= n;
    return n;
  }

 private:
  ArchiveFile& file_;
  std::uint64_t offset_;
  std::uint64_t left_;
};

}  // namespace

ArchiveFile::ArchiveFile(const std::string& path) : in_(common::fs_path(path), std::ios::binary) {
  if (!in_) throw ExtractError("cannot open " + path);
  in_.seekg(0, std::ios::end);
  const auto end = in_.tellg();
  if (end < 0) throw ExtractError("cannot read " + path);
  size_ = static_cast<std::uint64_t>(end);
  in_.seekg(0);
}

void ArchiveFile::read_at(std::uint64_t offset, void* buf, std::size_t n) {
  // Compared by subtraction because offset + n could wrap around: with size 100, offset 90 and n
  // 20, 20 > 10 throws.
  if (offset > size_ || n > size_ - offset) throw ExtractError("unexpected end of archive");
  if (n == 0) return;
  if (offset != pos_) {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
  }
  in_.read(static_cast<char*>(buf), static_cast<std::streamsize>(n));
  if (static_cast<std::size_t>(in_.gcount()) != n) {
    // After a short read the position is unknown; this value matches no usable offset, so the next
    // read clears the stream state and seeks.
    pos_ = ~std::uint64_t{0};
    throw ExtractError("cannot read the archive");
  }
  pos_ = offset + n;
}

std::unique_ptr<ByteSource> ArchiveFile::range(std::uint64_t offset, std::uint64_t length) {
  if (offset > size_ || length > size_ - offset) throw ExtractError("unexpected end of archive");
  return std::make_unique<RangeSource>(*this, offset, length);
}

}  // namespace nrv_assist
