// Writes the members that a libarchive reader yields through Placement:
// folders, files (with mode and time), symbolic and hard links. Any status
// other than ARCHIVE_OK (a warning such as a bad CRC included) is a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Placement.h"

struct archive;
struct archive_entry;

namespace nrv_assist {

// libarchive's error text, or a fallback when it has none.
std::string archive_error_text(archive* a, const char* fallback = "damaged or unreadable archive");

// Reads the data of the current member of `a` block by block, calling
// `block(data, size, offset)` for each (`size` may be 0); throws
// ExtractError naming `member`.
void read_data_blocks(archive* a, const std::string& member,
                      const std::function<void(const void*, std::size_t, std::int64_t)>& block);

class EntryWriter {
 public:
  // Called for a header that libarchive could read but not fully decode
  // (ARCHIVE_FAILED); returns true when it has placed the member itself.
  using FailedHeader = std::function<bool(archive_entry*, const std::string& error)>;

  // Called for each file member before its data is read; returns true when
  // it has placed the member itself (libarchive's data is then skipped).
  using OwnFile = std::function<bool(archive_entry*)>;

  explicit EntryWriter(Placement& placement, FailedHeader on_failed = nullptr, OwnFile own_file = nullptr)
      : placement_(placement), on_failed_(std::move(on_failed)), own_file_(std::move(own_file)) {}

  // Reads every header of `a` and places its member; throws ExtractError.
  void write_all(archive* a);

 private:
  void write_file(archive* a, archive_entry* e, const std::string& name);

  Placement& placement_;
  FailedHeader on_failed_;
  OwnFile own_file_;
};

}  // namespace nrv_assist
