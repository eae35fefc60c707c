/*
 * Extracts a 7z archive in fixed passes: the header is parsed and all names are checked, then
 * directories are made, then entries without data, then the packed data folder by folder, and
 * symbolic links at the end. Decoded bytes flow from a FolderDecoder into buffers of the
 * MemberWriter, with CRCs computed on the way. Entries with data are matched to folders purely by
 * order, so each one has to be read in full, even if nothing is written for it.
 */
#include "SevenZip.h"

#include <zlib.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "ArchiveFile.h"
#include "FolderDecoder.h"
#include "Interrupt.h"
#include "MemberWriter.h"
#include "SevenZipHeader.h"

namespace nrv_assist {

namespace {

// Both the buffer size given to the writer and the most that is read into one buffer.
constexpr std::size_t kChunk = 1 << 20;
// Link targets are gathered in memory, so their size needs a limit.
constexpr std::size_t kMaxLinkTarget = 1 << 16;

// Keeps only the nine rwx bits, so set-user-ID, set-group-ID and sticky bits are dropped: 0104755
// gives 0755.
std::optional<std::uint32_t> permissions(const SevenZipEntry& e) {
  if (const auto mode = e.unix_mode()) return *mode & 0777u;
  return std::nullopt;
}

std::uint32_t crc_update(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32(crc, p, static_cast<uInt>(n)));
}

}  // namespace

void extract_7z(const std::string& src, Placement& placement) {
  ArchiveFile file(src);
  const SevenZipHeader h = SevenZipHeader::read(file);
  const auto& entries = h.entries;

  // Refuse bad names before anything is written.
  for (const auto& e : entries)
    if (!e.is_anti) placement.checked_relative(e.name);

  for (const auto& e : entries)
    if (e.is_dir && !e.is_anti) placement.make_dir(e.name, permissions(e));

  std::vector<std::pair<std::string, std::string>> links;  // made last, so no member is written through one
  for (const auto& e : entries) {
    if (e.has_stream || e.is_dir || e.is_anti) continue;
    if (e.is_symlink()) throw ExtractError("symbolic link " + e.name + " has no target");
    // There is no data to wait for, so the file is committed at once.
    placement.create_file(e.name, permissions(e), e.mtime)->commit();
  }

  // Data, folder by folder; the files are written on the writer's thread.
  MemberWriter writer(3, kChunk);
  std::size_t next = 0;  // the next entry that has data
  // The position carries over from one folder to the next. The header parser has matched the
  // number of data entries to the substreams, so at() finds one for each call.
  const auto next_stream_entry = [&]() -> const SevenZipEntry& {
    while (next < entries.size() && !entries[next].has_stream) ++next;
    return entries.at(next++);
  };
  for (std::size_t fi = 0; fi < h.streams.folders.size(); ++fi) {
    const SevenZipFolder& folder = h.streams.folders[fi];
    if (folder.num_files == 0) continue;
    auto in = FolderDecoder::open(file, h.streams, fi);
    // With a single file the folder CRC was already copied to the entry and is checked there.
    const bool check_folder = folder.crc && folder.num_files > 1;
    std::uint32_t folder_crc = 0;
    for (std::uint64_t j = 0; j < folder.num_files; ++j) {
      const SevenZipEntry& e = next_stream_entry();
      const bool link = e.is_symlink();
      if (link && e.size > kMaxLinkTarget) throw ExtractError("symbolic link " + e.name + " has a too long target");
      FileSink* sink = nullptr;
      // Links and anti items get no sink, but their bytes are still decoded below to reach the
      // next file of the folder.
      if (!link && !e.is_anti) sink = writer.adopt(placement.create_file(e.name, permissions(e), e.mtime));
      std::string target;
      std::uint32_t crc = 0;
      std::uint64_t left = e.size;
      while (left > 0) {
        common::check_interrupt();
        std::uint8_t* buf = writer.buffer();
        // A file of 2.5 MiB takes three rounds: 1 MiB, 1 MiB and 0.5 MiB.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        std::size_t n = 0;
        // read() may deliver less than asked, so the buffer is filled in a loop.
        while (n < want) {
          const std::size_t got = in->read(buf + n, want - n);
          if (got == 0) throw ExtractError("data of " + e.name + " ends early");
          n += got;
        }
        // The CRCs and the link target are taken before the buffer is handed over to the writer.
        crc = crc_update(crc, buf, n);
        if (check_folder) folder_crc = crc_update(folder_crc, buf, n);
        if (link) target.append(reinterpret_cast<const char*>(buf), n);
        if (sink)
          writer.write(sink, buf, n);
        else
          writer.give_back(buf);
        left -= n;
      }
      // Checked before the commit. An empty file skips the loop and compares 0, the CRC-32 of no
      // bytes.
      if (e.crc && crc != *e.crc) throw ExtractError("CRC mismatch in " + e.name);
      if (sink) writer.commit(sink);
      if (link && !e.is_anti) links.emplace_back(e.name, std::move(target));
    }
    if (check_folder && folder_crc != *folder.crc) throw ExtractError("CRC mismatch in a solid block");
  }
  // File data is written on another thread, so this comes before the links are made.
  writer.drain();
  for (const auto& [name, target] : links) placement.make_symlink(name, target);
  placement.finish();
}

}  // namespace nrv_assist
