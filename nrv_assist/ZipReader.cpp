#include "ZipReader.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <zlib.h>

#include <fmt/format.h>
#include <map>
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

// Members that libarchive 3.6 cannot decode, read here from the central
// directory: symbolic links compressed with bzip2 (refused with
// "Unsupported ZIP compression method during decompression of link
// entry"), and empty files compressed with LZMA (a decoder error).
class Fallback {
 public:
  // Reads the central directory at once: one that holds fewer records than
  // it counts would otherwise lose members without a word.
  explicit Fallback(const std::string& src) : in_(src), dir_(in_) {}

  bool place_link(archive_entry* e, const std::string& error, Placement& placement) {
    const char* name = entry_pathname(e);
    if (!name || archive_entry_filetype(e) != AE_IFLNK) return false;
    auto m = lookup(name);
    if (!m || m->method != kMethodBzip2) return false;
    if (m->compressed > kMaxLinkTarget || m->uncompressed > kMaxLinkTarget)
      throw ExtractError(fmt::format("{}: {}", name, error));
    std::vector<char> packed(static_cast<std::size_t>(m->compressed));
    if (in_.pread(packed.data(), packed.size(), dir_.data_offset(*m)) != packed.size())
      throw ExtractError(fmt::format("{}: truncated member", name));
    std::vector<char> target(static_cast<std::size_t>(m->uncompressed) + 1);
    unsigned int out_len = static_cast<unsigned int>(target.size());
    int rc = BZ2_bzBuffToBuffDecompress(target.data(), &out_len, packed.data(),
                                        static_cast<unsigned int>(packed.size()), 0, 0);
    if (rc != BZ_OK || out_len != m->uncompressed)
      throw ExtractError(fmt::format("{}: damaged bzip2 data", name));
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(target.data()), out_len);
    if (crc != m->crc) throw ExtractError(fmt::format("{}: bad CRC", name));
    placement.make_symlink(name, std::string(target.data(), out_len));
    return true;
  }

  bool place_empty_file(archive_entry* e, Placement& placement) {
    const char* name = entry_pathname(e);
    if (!name || archive_entry_size(e) != 0) return false;
    auto m = lookup(name);
    if (!m || m->method != kMethodLzma || m->uncompressed != 0) return false;
    if (m->crc != 0) throw ExtractError(fmt::format("{}: bad CRC", name));
    auto mtime = archive_entry_mtime_is_set(e) ? std::optional<std::int64_t>(archive_entry_mtime(e)) : std::nullopt;
    placement.create_file(name, archive_entry_perm(e), mtime)->commit();
    return true;
  }

 private:
  std::optional<ZipMember> lookup(const std::string& name) { return dir_.find(name, seen_[name]++); }

  InputFile in_;
  ZipDirectory dir_;
  std::map<std::string, std::size_t> seen_;
};

}  // namespace

void extract_zip(const std::string& src, Placement& placement) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) throw ExtractError("out of memory");
  archive_read_support_format_zip_seekable(a.get());
  read_names_as_utf8(a.get());
#ifdef _WIN32
  const int opened = archive_read_open_filename_w(a.get(), common::widen(src).c_str(), kBlockSize);
#else
  const int opened = archive_read_open_filename(a.get(), src.c_str(), kBlockSize);
#endif
  if (opened != ARCHIVE_OK)
    throw ExtractError(archive_error_text(a.get(), "not a zip archive"));
  Fallback fallback(src);
  EntryWriter writer(
      placement, [&](archive_entry* e, const std::string& error) { return fallback.place_link(e, error, placement); },
      [&](archive_entry* e) { return fallback.place_empty_file(e, placement); });
  writer.write_all(a.get());
  if (archive_read_close(a.get()) != ARCHIVE_OK) throw ExtractError(archive_error_text(a.get()));
}

}  // namespace nrv_assist
