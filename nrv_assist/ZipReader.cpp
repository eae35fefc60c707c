#include "ZipReader.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <vector>

#include "EntryNames.h"
#include "EntryWriter.h"
#include "InputFile.h"
#include "ZipDirectory.h"

namespace nrv_assist {

namespace {

constexpr std::size_t kBlockSize = 1 << 20;
constexpr std::uint64_t kMaxLinkTarget = 1 << 16;
constexpr std::uint16_t kMethodBzip2 = 12;
constexpr std::uint16_t kMethodLzma = 14;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::optional<std::int64_t> mtime_of(archive_entry* e) {
  return archive_entry_mtime_is_set(e) ? std::optional<std::int64_t>(archive_entry_mtime(e)) : std::nullopt;
}

// libarchive reads the zip through the file we opened ourselves, so that a
// failure to open or read it keeps the system's reason.
class Feed {
 public:
  explicit Feed(InputFile& in) : in_(in), size_(in.size()), block_(kBlockSize) {}

  void attach(archive* a) {
    archive_read_set_callback_data(a, this);
    archive_read_set_read_callback(a, read);
    archive_read_set_seek_callback(a, seek);
    archive_read_set_skip_callback(a, skip);
  }

 private:
  static la_ssize_t read(archive* a, void* self, const void** buf) {
    auto* f = static_cast<Feed*>(self);
    try {
      const std::size_t n = f->in_.pread(f->block_.data(), f->block_.size(), f->pos_);
      f->pos_ += n;
      *buf = f->block_.data();
      return static_cast<la_ssize_t>(n);
    } catch (const std::exception& e) {
      archive_set_error(a, EIO, "%s", e.what());
      return -1;
    }
  }

  static la_int64_t seek(archive* a, void* self, la_int64_t offset, int whence) {
    auto* f = static_cast<Feed*>(self);
    const la_int64_t base = whence == SEEK_CUR ? static_cast<la_int64_t>(f->pos_)
                            : whence == SEEK_END ? static_cast<la_int64_t>(f->size_)
                                                 : 0;
    if (offset < -base) {
      archive_set_error(a, EINVAL, "seek before the start of the archive");
      return ARCHIVE_FATAL;
    }
    f->pos_ = static_cast<std::uint64_t>(base + offset);
    return static_cast<la_int64_t>(f->pos_);
  }

  static la_int64_t skip(archive*, void* self, la_int64_t request) {
    auto* f = static_cast<Feed*>(self);
    const std::uint64_t left = f->pos_ < f->size_ ? f->size_ - f->pos_ : 0;
    const std::uint64_t n = std::min<std::uint64_t>(left, request > 0 ? static_cast<std::uint64_t>(request) : 0);
    f->pos_ += n;
    return static_cast<la_int64_t>(n);
  }

  InputFile& in_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  std::vector<char> block_;
};

// Holds every member that libarchive reads to the central-directory record
// of its own local header (the next one in the directory's order): files
// by their written size and CRC (libarchive compares only the low 32 bits
// of the size, so a member shorter than its zip64 size would pass), links
// by their target (which libarchive does not check at all). Names do not
// pair them: a local header or its Unicode-path extra may name a member
// otherwise than its record, and a name may come twice. Also reads the
// members that libarchive 3.6 cannot decode: symbolic links compressed with
// bzip2 (refused with "Unsupported ZIP compression method during
// decompression of link entry"), and empty files compressed with LZMA (a
// decoder error).
class CentralCheck {
 public:
  // Reads the central directory at once: one that holds fewer records than
  // it counts would otherwise lose members without a word.
  explicit CentralCheck(InputFile& in) : in_(in), dir_(in) {}

  const ZipDirectory& directory() const { return dir_; }

  // A header that libarchive read but could not decode.
  bool place_failed(archive_entry* e, const std::string& error, Placement& placement) {
    const char* name = entry_pathname(e);
    if (!name) return false;
    const ZipMember& m = next(name);
    if (archive_entry_filetype(e) != AE_IFLNK || m.method != kMethodBzip2) return false;
    if (m.compressed > kMaxLinkTarget || m.uncompressed > kMaxLinkTarget)
      throw ExtractError(fmt::format("{}: {}", name, error));
    std::vector<char> packed(static_cast<std::size_t>(m.compressed));
    if (in_.pread(packed.data(), packed.size(), dir_.data_offset(m)) != packed.size())
      throw ExtractError(fmt::format("{}: truncated member", name));
    std::vector<char> target(static_cast<std::size_t>(m.uncompressed) + 1);
    unsigned int out_len = static_cast<unsigned int>(target.size());
    int rc = BZ2_bzBuffToBuffDecompress(target.data(), &out_len, packed.data(),
                                        static_cast<unsigned int>(packed.size()), 0, 0);
    if (rc != BZ_OK) throw ExtractError(fmt::format("{}: damaged bzip2 data", name));
    check(name, m, out_len, crc32(0L, reinterpret_cast<const Bytef*>(target.data()), out_len));
    placement.make_symlink(name, std::string(target.data(), out_len));
    return true;
  }

  // Every member that libarchive read: files are written here, links are
  // checked and left to the entry writer, like folders.
  bool place(archive* a, archive_entry* e, Placement& placement) {
    const std::string name = entry_pathname(e);
    const ZipMember& m = next(name);
    switch (archive_entry_filetype(e)) {
      case AE_IFREG:
        place_file(a, e, m, placement);
        return true;
      case AE_IFLNK: {
        const char* target = entry_symlink(e);
        const std::size_t len = target ? std::strlen(target) : 0;
        check(name, m, len, crc32_z(0L, reinterpret_cast<const Bytef*>(target ? target : ""), len));
        return false;
      }
      default:
        return false;
    }
  }

  // After the last member: every record was read.
  void finish() const {
    if (next_ != dir_.size())
      throw ExtractError(fmt::format("the zip central directory lists {} members, of which {} were read",
                                     dir_.size(), next_));
  }

 private:
  // Writes a file member from libarchive's data, or from none for an empty
  // LZMA member, and checks it.
  void place_file(archive* a, archive_entry* e, const ZipMember& m, Placement& placement) {
    const std::string name = entry_pathname(e);
    // The size libarchive goes by comes from the record it paired the
    // member with: both must be the same record.
    if (archive_entry_size_is_set(e) && static_cast<std::uint64_t>(archive_entry_size(e)) != m.uncompressed)
      throw ExtractError(fmt::format("{}: size {} where the central directory records {}", name,
                                     archive_entry_size(e), m.uncompressed));
    auto sink = placement.create_file(name, archive_entry_perm(e), mtime_of(e));
    std::uint64_t written = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    const bool empty_lzma = m.method == kMethodLzma && m.uncompressed == 0 && archive_entry_size(e) == 0;
    if (!empty_lzma) {
      read_data_blocks(a, name, [&](const void* buf, std::size_t size, std::int64_t offset) {
        if (size == 0) return;  // (zlib restarts the CRC for a null buffer)
        if (offset < 0 || static_cast<std::uint64_t>(offset) != written)
          throw ExtractError(fmt::format("{}: damaged member data", name));
        sink->write(buf, size);
        crc = crc32_z(crc, static_cast<const Bytef*>(buf), size);
        written += size;
      });
    }
    check(name, m, written, crc);
    sink->commit();
  }

  static void check(const std::string& name, const ZipMember& m, std::uint64_t written, uLong crc) {
    if (written != m.uncompressed)
      throw ExtractError(fmt::format("{}: {} bytes of data where the central directory records {}", name, written,
                                     m.uncompressed));
    if (crc != m.crc) throw ExtractError(fmt::format("{}: bad CRC (the central directory records 0x{:08x})", name, m.crc));
  }

  // The record of the member that libarchive read last.
  const ZipMember& next(const std::string& name) {
    if (next_ >= dir_.size()) throw ExtractError(fmt::format("{}: not in the zip central directory", name));
    return dir_.at(next_++);
  }

  InputFile& in_;
  ZipDirectory dir_;
  std::size_t next_ = 0;
};

}  // namespace

void extract_zip(const std::string& src, Placement& placement) {
  InputFile in(src);
  CentralCheck central(in);
  if (central.directory().empty()) return;  // an end record alone: nothing to write
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) throw ExtractError("out of memory");
  archive_read_support_format_zip_seekable(a.get());
  read_names_as_utf8(a.get());
  Feed feed(in);
  feed.attach(a.get());
  if (archive_read_open1(a.get()) != ARCHIVE_OK)
    throw ExtractError(archive_error_text(a.get(), "not a zip archive"));
  EntryWriter writer(
      placement, [&](archive_entry* e, const std::string& error) { return central.place_failed(e, error, placement); },
      [&](archive_entry* e) { return central.place(a.get(), e, placement); });
  writer.write_all(a.get());
  central.finish();
  if (archive_read_close(a.get()) != ARCHIVE_OK) throw ExtractError(archive_error_text(a.get()));
}

}  // namespace nrv_assist
