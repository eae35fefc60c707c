#include "ZipDirectory.h"

#include <algorithm>
#include <cstring>

#include "Placement.h"

namespace nrv_assist {

namespace {

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocatorSig = 0x07064b50;

ExtractError damaged() { return ExtractError("damaged zip central directory"); }

void read_exact(InputFile& in, void* buf, std::size_t size, std::uint64_t offset) {
  if (in.pread(buf, size, offset) != size) throw damaged();
}

// Sequential reads through a window of the file, so that a directory found
// far from where it should be costs no more memory than a sound one.
class Cursor {
 public:
  Cursor(InputFile& in, std::uint64_t pos) : in_(in), end_(in.size()), pos_(pos) {}

  std::uint64_t pos() const { return pos_; }
  void skip(std::size_t n) { pos_ += n; }
  // The `n` bytes at the current position; nullptr when the file ends first.
  const unsigned char* peek(std::size_t n) {
    if (pos_ > end_ || n > end_ - pos_) return nullptr;
    if (pos_ < at_ || pos_ + n > at_ + buf_.size()) {
      const std::uint64_t want = std::max<std::uint64_t>(n, kWindow);
      buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, end_ - pos_)));
      read_exact(in_, buf_.data(), buf_.size(), pos_);
      at_ = pos_;
    }
    return &buf_[static_cast<std::size_t>(pos_ - at_)];
  }

 private:
  static constexpr std::size_t kWindow = 1 << 20;
  InputFile& in_;
  std::uint64_t end_;
  std::uint64_t pos_;
  std::uint64_t at_ = 0;
  std::vector<unsigned char> buf_;
};

}  // namespace

ZipDirectory::ZipDirectory(InputFile& in) : in_(in) {
  const std::uint64_t size = in.size();
  const std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, 22 + 65535 + 20));
  std::vector<unsigned char> tail(tail_len);
  read_exact(in, tail.data(), tail_len, size - tail_len);
  std::size_t eocd = SIZE_MAX;
  for (std::size_t i = tail_len >= 22 ? tail_len - 22 + 1 : 0; i-- > 0;) {
    if (u32(&tail[i]) == kEndSig) {
      eocd = i;
      break;
    }
  }
  if (eocd == SIZE_MAX) throw ExtractError("not a zip archive");
  const std::uint64_t eocd_at = size - tail_len + eocd;
  std::uint64_t count = u16(&tail[eocd + 10]);
  std::uint64_t cd_size = u32(&tail[eocd + 12]);
  std::uint64_t cd_offset = u32(&tail[eocd + 16]);
  // Where the directory ends in the file: right before the zip64 record, or
  // before this record. As libarchive does, the zip64 record that a locator
  // points at is used whether or not the end record's values are saturated,
  // and the end record's values stand when there is none there. (An
  // archive of exactly 65535 members has a saturated count and no zip64
  // record.)
  std::uint64_t cd_end = eocd_at;
  bool zip64 = false;
  if (eocd >= 20 && u32(&tail[eocd - 20]) == kLocatorSig) {
    unsigned char z64[56];
    const std::uint64_t z64_at = u64(&tail[eocd - 20 + 8]);
    if (in.pread(z64, sizeof z64, z64_at) == sizeof z64 && u32(z64) == kEnd64Sig) {
      count = u64(z64 + 32);
      cd_size = u64(z64 + 40);
      cd_offset = u64(z64 + 48);
      cd_end = z64_at;
      zip64 = true;
    }
  }
  if (cd_size > cd_end || cd_offset > cd_end - cd_size) throw damaged();
  has_records_ = count > 0 || cd_size > 0;

  // The directory is looked for from where it ends minus its size (from its
  // recorded offset with zip64), up to the first record: data put before
  // the zip (a self-extractor) moves every offset by the distance between
  // that place and the recorded one. The records run up to an end record,
  // whatever that counts.
  Cursor cur(in, zip64 ? cd_offset : cd_end - cd_size);
  while (true) {
    const unsigned char* p = cur.peek(4);
    if (!p) throw damaged();
    const std::uint32_t sig = u32(p);
    if (sig == kCentralSig || sig == kEndSig || sig == kEnd64Sig) break;
    cur.skip(1);
  }
  const std::uint64_t shift = cur.pos() - cd_offset;
  while (true) {
    const unsigned char* h = cur.peek(4);
    if (!h) throw damaged();
    if (u32(h) == kEndSig || u32(h) == kEnd64Sig) break;
    if (u32(h) != kCentralSig || !(h = cur.peek(46))) throw damaged();
    const std::size_t nlen = u16(h + 28), xlen = u16(h + 30), clen = u16(h + 32);
    ZipMember m;
    m.method = u16(h + 10);
    m.crc = u32(h + 16);
    m.compressed = u32(h + 20);
    m.uncompressed = u32(h + 24);
    // (libarchive moves the offset before it looks whether it is saturated.)
    m.local_offset = u32(h + 42) + shift;
    if (!(h = cur.peek(46 + nlen + xlen))) throw damaged();
    m.name.assign(reinterpret_cast<const char*>(h + 46), nlen);
    // zip64 extra: the 64-bit values of the fields that are saturated.
    const unsigned char* x = h + 46 + nlen;
    for (std::size_t at = 0; at + 4 <= xlen;) {
      std::size_t id = u16(x + at), len = u16(x + at + 2);
      if (at + 4 + len > xlen) break;
      if (id == 0x0001) {
        const unsigned char* f = x + at + 4;
        std::size_t left = len;
        auto take = [&](std::uint64_t& field) {
          if (field != 0xFFFFFFFF) return;
          if (left < 8) throw damaged();
          field = u64(f);
          f += 8;
          left -= 8;
        };
        take(m.uncompressed);
        take(m.compressed);
        take(m.local_offset);
      }
      at += 4 + len;
    }
    members_.push_back(std::move(m));
    cur.skip(46 + nlen + xlen + clen);
  }
  if (members_.size() < count) throw damaged();
  // libarchive reads the members in the order of their local headers, and
  // reads a header that several records point at only once, for the first
  // of those records.
  std::stable_sort(members_.begin(), members_.end(),
                   [](const ZipMember& a, const ZipMember& b) { return a.local_offset < b.local_offset; });
  members_.erase(std::unique(members_.begin(), members_.end(),
                             [](const ZipMember& a, const ZipMember& b) { return a.local_offset == b.local_offset; }),
                 members_.end());
}

std::uint64_t ZipDirectory::data_offset(const ZipMember& m) const {
  unsigned char h[30];
  if (in_.pread(h, sizeof h, m.local_offset) != sizeof h || u32(h) != 0x04034b50)
    throw ExtractError("damaged zip local header of '" + m.name + "'");
  return m.local_offset + 30 + u16(h + 26) + u16(h + 28);
}

}  // namespace nrv_assist
