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

ExtractError damaged() { return ExtractError("damaged zip central directory"); }

// libarchive reads "\\" as a folder separator in a name that has no "/".
std::string libarchive_name(std::string name) {
  if (name.find('/') == std::string::npos) std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

void read_exact(InputFile& in, void* buf, std::size_t size, std::uint64_t offset) {
  if (in.pread(buf, size, offset) != size) throw damaged();
}

}  // namespace

ZipDirectory::ZipDirectory(InputFile& in) : in_(in) {
  const std::uint64_t size = in.size();
  const std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, 22 + 65535 + 20));
  std::vector<unsigned char> tail(tail_len);
  read_exact(in, tail.data(), tail_len, size - tail_len);
  std::size_t eocd = SIZE_MAX;
  for (std::size_t i = tail_len >= 22 ? tail_len - 22 + 1 : 0; i-- > 0;) {
    if (u32(&tail[i]) == 0x06054b50) {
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
  // before this record. Offsets are counted from the start of the zip
  // itself, so data put before it (a self-extractor) moves them all; that
  // is how far the directory is found from where it is said to be.
  std::uint64_t cd_end = eocd_at;
  const bool saturated = count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF;
  if (saturated && eocd >= 20 && u32(&tail[eocd - 20]) == 0x07064b50) {
    unsigned char z64[56];
    std::uint64_t z64_at = u64(&tail[eocd - 20 + 8]);
    if (in.pread(z64, sizeof z64, z64_at) != sizeof z64 || u32(z64) != 0x06064b50) {
      // Moved by data before the zip: the record sits before its locator.
      if (eocd_at < 20 + sizeof z64) throw damaged();
      z64_at = eocd_at - 20 - sizeof z64;
      read_exact(in, z64, sizeof z64, z64_at);
      if (u32(z64) != 0x06064b50) throw damaged();
    }
    count = u64(z64 + 32);
    cd_size = u64(z64 + 40);
    cd_offset = u64(z64 + 48);
    cd_end = z64_at;
  }
  // (Without a zip64 locator, saturated values are taken as they are: an
  // archive of exactly 65535 members has no zip64 record.)
  if (cd_size > cd_end || cd_offset > cd_end - cd_size) throw damaged();
  has_records_ = count > 0 || cd_size > 0;
  unsigned char sig[4];
  if (count > 0 && (in.pread(sig, 4, cd_offset) != 4 || u32(sig) != 0x02014b50)) {
    shift_ = cd_end - cd_size - cd_offset;
    cd_offset += shift_;
  }
  std::vector<unsigned char> cd(static_cast<std::size_t>(cd_size));
  read_exact(in, cd.data(), cd.size(), cd_offset);
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (pos + 46 > cd.size() || u32(&cd[pos]) != 0x02014b50) throw damaged();
    const unsigned char* h = &cd[pos];
    std::size_t nlen = u16(h + 28), xlen = u16(h + 30), clen = u16(h + 32);
    if (pos + 46 + nlen + xlen + clen > cd.size()) throw damaged();
    ZipMember m;
    m.method = u16(h + 10);
    m.crc = u32(h + 16);
    m.compressed = u32(h + 20);
    m.uncompressed = u32(h + 24);
    m.local_offset = u32(h + 42);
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
    m.local_offset += shift_;
    by_name_[libarchive_name(m.name)].push_back(members_.size());
    members_.push_back(std::move(m));
    pos += 46 + nlen + xlen + clen;
  }
  // libarchive reads the members in the order of their local headers, and
  // reads a header that two records point at only once.
  for (auto& [name, list] : by_name_) {
    std::stable_sort(list.begin(), list.end(),
                     [&](std::size_t a, std::size_t b) { return members_[a].local_offset < members_[b].local_offset; });
    list.erase(std::unique(list.begin(), list.end(),
                           [&](std::size_t a, std::size_t b) {
                             return members_[a].local_offset == members_[b].local_offset;
                           }),
               list.end());
  }
}

std::optional<ZipMember> ZipDirectory::find(const std::string& name, std::size_t nth) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end() || nth >= it->second.size()) return std::nullopt;
  return members_[it->second[nth]];
}

std::uint64_t ZipDirectory::data_offset(const ZipMember& m) const {
  unsigned char h[30];
  if (in_.pread(h, sizeof h, m.local_offset) != sizeof h || u32(h) != 0x04034b50)
    throw ExtractError("damaged zip local header of '" + m.name + "'");
  return m.local_offset + 30 + u16(h + 26) + u16(h + 28);
}

}  // namespace nrv_assist
