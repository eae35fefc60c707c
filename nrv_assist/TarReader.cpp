#include "TarReader.h"

#include <archive.h>
#include <cerrno>

#include <memory>

#include "EntryNames.h"
#include "DecodePipe.h"
#include "EntryWriter.h"

namespace nrv_assist {

namespace {

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

struct Feed {
  DecodePipe* pipe;
  std::string error;
};

la_ssize_t read_cb(archive* a, void* client, const void** buf) {
  auto* feed = static_cast<Feed*>(client);
  try {
    auto [data, size] = feed->pipe->next();
    *buf = data;
    return static_cast<la_ssize_t>(size);
  } catch (const std::exception& e) {
    feed->error = e.what();
    archive_set_error(a, EIO, "%s", e.what());
    return -1;
  }
}

}  // namespace

void extract_tar(const std::string& src, Compression compression, Placement& placement) {
  DecodePipe pipe(make_decoder(compression, src));
  Feed feed{&pipe, {}};
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) throw ExtractError("out of memory");
  archive_read_support_format_tar(a.get());
  read_names_as_utf8(a.get());
  if (archive_read_open(a.get(), &feed, nullptr, read_cb, nullptr) != ARCHIVE_OK)
    throw ExtractError(feed.error.empty() ? archive_error_text(a.get(), "not a tar archive") : feed.error);
  try {
    EntryWriter(placement).write_all(a.get());
  } catch (const ExtractError& e) {
    // A decoder failure is the cause of whatever libarchive made of it.
    if (!feed.error.empty()) throw ExtractError(feed.error);
    throw;
  }
  // The tar end marker may come before the end of the compressed data:
  // read on, so that the last trailer's checks are made.
  while (pipe.next().second > 0) {
  }
}

}  // namespace nrv_assist
