#include "ZipReader.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <zlib.h>

#include <fmt/format.h>
#include <map>
#include <memory>
#include <vector>

#include "EntryWriter.h"
#include "InputFile.h"
#include "ZipDirectory.h"

namespace nrv_assist {

namespace {

constexpr std::size_t kBlockSize = 1 << 20;
constexpr std::uint64_t kMaxLinkTarget = 1 << 16;
constexpr std::uint16_t kMethodBzip2 = 12;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Reads a bzip2-compressed symbolic-link member's target from the file.
class LinkFallback {
 public:
  explicit LinkFallback(const std::string& src) : src_(src) {}

  bool place(archive_entry* e, const std::string& error, Placement& placement) {
    const char* name = archive_entry_pathname(e);
    if (!name || archive_entry_filetype(e) != AE_IFLNK) return false;
    if (!dir_) {
      in_ = std::make_unique<InputFile>(src_);
      dir_ = std::make_unique<ZipDirectory>(*in_);
    }
    std::size_t nth = seen_[name]++;
    auto m = dir_->find(name, nth);
    if (!m || m->method != kMethodBzip2) return false;
    if (m->compressed > kMaxLinkTarget || m->uncompressed > kMaxLinkTarget)
      throw ExtractError(fmt::format("{}: {}", name, error));
    std::vector<char> packed(static_cast<std::size_t>(m->compressed));
    if (in_->pread(packed.data(), packed.size(), dir_->data_offset(*m)) != packed.size())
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

 private:
  std::string src_;
  std::unique_ptr<InputFile> in_;
  std::unique_ptr<ZipDirectory> dir_;
  std::map<std::string, std::size_t> seen_;
};

}  // namespace

void extract_zip(const std::string& src, Placement& placement) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) throw ExtractError("out of memory");
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_filename(a.get(), src.c_str(), kBlockSize) != ARCHIVE_OK)
    throw ExtractError(archive_error_text(a.get(), "not a zip archive"));
  LinkFallback fallback(src);
  EntryWriter writer(placement, [&](archive_entry* e, const std::string& error) {
    return fallback.place(e, error, placement);
  });
  writer.write_all(a.get());
  if (archive_read_close(a.get()) != ARCHIVE_OK) throw ExtractError(archive_error_text(a.get()));
}

}  // namespace nrv_assist
