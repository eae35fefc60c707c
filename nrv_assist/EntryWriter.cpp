#include "EntryWriter.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "EntryNames.h"
#include "Interrupt.h"

namespace nrv_assist {

std::string archive_error_text(archive* a, const char* fallback) {
  const char* s = archive_error_string(a);
  std::string text = s ? s : "";
  // Some of libarchive's texts end with a line end of their own.
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  return text.empty() ? fallback : text;
}

void read_data_blocks(archive* a, const std::string& member,
                      const std::function<void(const void*, std::size_t, std::int64_t)>& block) {
  while (true) {
    common::check_interrupt();
    const void* buf = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(a, &buf, &size, &offset);
    if (rc == ARCHIVE_EOF) return;
    if (rc != ARCHIVE_OK) throw ExtractError(fmt::format("{}: {}", member, archive_error_text(a)));
    block(buf, size, offset);
  }
}

void EntryWriter::write_all(archive* a) {
  archive_entry* e = nullptr;
  while (true) {
    common::check_interrupt();
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) return;
#ifdef _WIN32
    // libarchive warns when a UTF-8 name has no form in the C runtime's
    // locale; names are taken in UTF-16 here, where nothing is lost.
    if (rc == ARCHIVE_WARN && e && entry_pathname(e) &&
        std::string_view(archive_error_text(a)).find("cannot be converted from UTF-8") != std::string_view::npos)
      rc = ARCHIVE_OK;
#endif
    if (rc != ARCHIVE_OK) {
      std::string err = archive_error_text(a);
      if (rc == ARCHIVE_FAILED && e && on_failed_ && on_failed_(e, err)) continue;
      const char* name = e && rc != ARCHIVE_FATAL ? entry_pathname(e) : nullptr;
      throw ExtractError(name ? fmt::format("{}: {}", name, err) : err);
    }
    const char* raw = entry_pathname(e);
    if (!raw) throw ExtractError("a member's name cannot be read");
    std::string name = raw;
    if (own_entry_ && own_entry_(e)) {
      if (archive_read_data_skip(a) != ARCHIVE_OK)
        throw ExtractError(fmt::format("{}: {}", name, archive_error_text(a)));
      continue;
    }
    auto mtime = archive_entry_mtime_is_set(e) ? std::optional<std::int64_t>(archive_entry_mtime(e)) : std::nullopt;
    if (const char* target = entry_hardlink(e)) {
      placement_.make_hardlink(name, target);
      continue;
    }
    switch (archive_entry_filetype(e)) {
      case AE_IFDIR:
        placement_.make_dir(name, archive_entry_perm(e), mtime);
        break;
      case AE_IFLNK: {
        const char* target = entry_symlink(e);
        placement_.make_symlink(name, target ? target : "");
        break;
      }
      case AE_IFREG:
        write_file(a, e, name);
        break;
      default:
        // Devices, pipes and sockets are not placed; their names are still
        // checked so that a hostile name never passes unnoticed.
        placement_.checked_relative(name);
        break;
    }
  }
}

void EntryWriter::write_file(archive* a, archive_entry* e, const std::string& name) {
  auto mtime = archive_entry_mtime_is_set(e) ? std::optional<std::int64_t>(archive_entry_mtime(e)) : std::nullopt;
  auto sink = placement_.create_file(name, archive_entry_perm(e), mtime);
  // Sparse members come as data blocks at increasing offsets; the gaps
  // between them (and after the last) stay holes. Their map is outside
  // data: no block may go past the member's recorded size.
  const bool sparse = archive_entry_sparse_count(e) > 0 && archive_entry_size_is_set(e);
  const std::uint64_t size_of = sparse ? static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(e), 0)) : 0;
  std::uint64_t at = 0;
  read_data_blocks(a, name, [&](const void* buf, std::size_t size, std::int64_t offset) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) < at)
      throw ExtractError(fmt::format("{}: damaged sparse map (data blocks out of order)", name));
    if (sparse && (static_cast<std::uint64_t>(offset) > size_of || size > size_of - static_cast<std::uint64_t>(offset)))
      throw ExtractError(fmt::format("{}: damaged sparse map (data past the member's size of {})", name, size_of));
    sink->skip(static_cast<std::uint64_t>(offset) - at);
    if (size > 0) sink->write(buf, size);
    at = static_cast<std::uint64_t>(offset) + size;
  });
  if (sparse && size_of > at) sink->skip(size_of - at);
  sink->commit();
}

}  // namespace nrv_assist
