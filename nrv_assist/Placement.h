// Safe placement of archive members under a destination folder; every
// archive reader writes through it. Member names are split on "/" and "\";
// absolute names, drive prefixes ("C:") and ".." components are refused;
// link members whose target would resolve outside the destination are
// refused; nothing is ever written through a link. A refusal throws
// ExtractError whose text names the member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nrv_assist {

// Any failure while reading an archive or writing its members; what() is the
// {exc} of "Extraction failed for '{src}': {exc}".
class ExtractError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open output file of one member. write() throws ExtractError on failure;
// commit() closes it (and applies mode and time); destroying an uncommitted
// sink closes what was written so far.
class FileSink {
 public:
  virtual ~FileSink() = default;
  virtual void write(const void* data, std::size_t size) = 0;
  // Leaves a hole of `size` bytes at the current position (it reads back
  // as zeros); commit() sets the final size when the file ends in a hole.
  virtual void skip(std::uint64_t size) = 0;
  virtual void commit() = 0;
};

class Placement {
 public:
  // `dst` must exist as a folder.
  explicit Placement(const std::string& dst);
  ~Placement();

  // Folder member (merged into when it exists). `mode` = permission bits,
  // `mtime` = seconds since the epoch; both are applied by finish(), after
  // the folder's content has been written.
  void make_dir(const std::string& member, std::optional<std::uint32_t> mode = std::nullopt,
                std::optional<std::int64_t> mtime = std::nullopt);
  // File member: missing parent folders are made; an existing file is
  // replaced (never written through a link).
  std::unique_ptr<FileSink> create_file(const std::string& member,
                                        std::optional<std::uint32_t> mode = std::nullopt,
                                        std::optional<std::int64_t> mtime = std::nullopt);
  // Symbolic link member; `target` as stored (relative to the link's folder).
  // The target must stay inside the destination: it may climb with leading
  // ".." components only, and never through an absolute or drive path.
  void make_symlink(const std::string& member, const std::string& target);
  // Hard link member; `target` is another member's stored name.
  void make_hardlink(const std::string& member, const std::string& target);
  // Applies the folder modes and times recorded by make_dir(); call it once
  // after the last member (skipping it leaves folders with default modes).
  void finish();

  // The checked relative path of a member ("a/b/c"), or ExtractError.
  std::string checked_relative(const std::string& member) const;

  // Link members that were not made because the system makes no symbolic
  // links here (Windows without developer mode or administrator rights),
  // each as the refusal line that names it. The other members are placed
  // all the same; the caller reports each line and fails the extraction.
  const std::vector<std::string>& refused_links() const { return refused_links_; }

 private:
  std::vector<std::string> refused_links_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nrv_assist
