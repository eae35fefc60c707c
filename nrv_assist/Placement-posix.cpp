// Placement on POSIX: every path is walked component by component from a
// descriptor of the destination (openat/mkdirat with O_NOFOLLOW), so no
// member is ever written through a symbolic link, whatever the destination
// already holds.
#include "Placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <fmt/format.h>
#include <map>
#include <vector>

#include "Interrupt.h"
#include "MemberPath.h"

namespace nrv_assist {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string sys_error(const std::string& what, const std::string& path, int err) {
  return fmt::format("cannot {} '{}': {}", what, path, std::strerror(err));
}

// A folder descriptor that is either owned or borrowed from the cache.
class DirFd {
 public:
  DirFd(int fd, bool owned) : fd_(fd), owned_(owned) {}
  DirFd(DirFd&& o) noexcept : fd_(o.fd_), owned_(o.owned_) { o.owned_ = false; }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  ~DirFd() {
    if (owned_) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

class PosixFileSink : public FileSink {
 public:
  PosixFileSink(int fd, std::string member, std::optional<std::int64_t> mtime)
      : fd_(fd), member_(std::move(member)), mtime_(mtime) {}
  ~PosixFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void write(const void* data, std::size_t size) override {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = ::write(fd_, p, size);
      if (n < 0) {
        if (errno == EINTR) {
          common::check_interrupt();
          continue;
        }
        throw ExtractError(sys_error("write", member_, errno));
      }
      p += n;
      size -= static_cast<std::size_t>(n);
      pos_ += static_cast<std::uint64_t>(n);
      ends_in_hole_ = false;
    }
  }

  void skip(std::uint64_t size) override {
    if (size == 0) return;
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - pos_)
      throw ExtractError(sys_error("write", member_, EFBIG));
    pos_ += size;
    if (::lseek(fd_, static_cast<off_t>(pos_), SEEK_SET) < 0) throw ExtractError(sys_error("write", member_, errno));
    ends_in_hole_ = true;
  }

  void commit() override {
    if (fd_ < 0) return;
    // A hole at the end has no data to give the file its length.
    while (ends_in_hole_ && ::ftruncate(fd_, static_cast<off_t>(pos_)) != 0) {
      if (errno != EINTR) throw ExtractError(sys_error("write", member_, errno));
      common::check_interrupt();
    }
    if (mtime_) {
      struct timespec times[2];
      times[0].tv_sec = 0;
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_sec = static_cast<time_t>(*mtime_);
      times[1].tv_nsec = 0;
      if (::futimens(fd_, times) != 0) throw ExtractError(sys_error("set the time of", member_, errno));
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw ExtractError(sys_error("write", member_, errno));
  }

 private:
  int fd_;
  std::string member_;
  std::optional<std::int64_t> mtime_;
  std::uint64_t pos_ = 0;
  bool ends_in_hole_ = false;
};

// A walk below the destination, one plain folder at a time: the names of
// its levels and open descriptors of the deepest ones. A level whose
// descriptor was let go is opened again through ".." of the level inside it
// when the walk climbs back: every level was reached from the one above
// with O_NOFOLLOW, so its ".." is that folder. So each step down or up
// costs at most one system call, whatever the depth, and a bounded number
// of descriptors stays open.
class FolderChain {
 public:
  explicit FolderChain(int root) : root_(root) {}
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;
  ~FolderChain() { clear(); }

  std::size_t size() const { return names_.size(); }
  const std::string& name(std::size_t i) const { return names_[i]; }
  // The deepest level's folder (the root when there is none).
  int top() const { return names_.empty() ? root_ : fds_.back(); }

  // Adds the folder `name`, opened in top() as `fd` (taken over).
  void push(std::string name, int fd) {
    names_.push_back(std::move(name));
    fds_.push_back(fd);
    if (fds_.size() > kHeld) release(fds_.size() - 1 - kHeld);
  }

  // Drops the deepest level. The two deepest levels are always open, so
  // ".." is looked up in the folder that becomes the deepest, never in the
  // one dropped (whose mode the caller may have changed). False when the
  // folder above could not be opened again; the chain is then empty.
  bool pop() {
    release(fds_.size() - 1);
    names_.pop_back();
    fds_.pop_back();
    const std::size_t n = fds_.size();
    if (n >= 2 && fds_[n - 2] < 0) {
      fds_[n - 2] = ::openat(fds_[n - 1], "..", kDirFlags);
      if (fds_[n - 2] < 0) {
        clear();
        return false;
      }
    }
    return true;
  }

  void clear() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
    names_.clear();
    fds_.clear();
  }

 private:
  static constexpr std::size_t kHeld = 16;  // at least 2

  void release(std::size_t i) {
    if (fds_[i] >= 0) ::close(fds_[i]);
    fds_[i] = -1;
  }

  int root_;
  std::vector<std::string> names_;
  std::vector<int> fds_;  // -1: let go
};

// How a walk treats a folder that is not there.
enum class Walk {
  create,  // made (a file in the way is replaced)
  open,    // an error
  probe,   // no error: the walk answers -1
};

}  // namespace

struct Placement::Impl {
  std::string dst;
  int dst_fd = -1;
  mode_t umask_bits = 022;

  // The folders of the last member's walk, kept open: archives list members
  // folder by folder, so each walk only goes up and down from the last one.
  std::unique_ptr<FolderChain> chain;
  // Set when a folder was removed: a level of the chain may be gone.
  bool cache_stale = false;

  struct DirAttrs {
    std::optional<std::uint32_t> mode;
    std::optional<std::int64_t> mtime;
  };
  std::map<std::string, DirAttrs> dir_attrs;

  ~Impl() {
    chain.reset();
    if (dst_fd >= 0) ::close(dst_fd);
  }

  // Removes whatever non-folder entry, or empty folder, sits at `name`.
  // Returns false (errno set) when it cannot be removed.
  bool remove_entry(int dirfd, const char* name) {
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) cache_stale = true;
    if (::unlinkat(dirfd, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0) return true;
    return errno == ENOENT;
  }

  // Opens the folder made of `comps[0, n)`, starting from the last walk's
  // deepest folder that it shares. The descriptor stays the chain's (valid
  // until the next walk); -1 only for Walk::probe. A component that is a
  // symbolic link is refused (probe: -1).
  int open_dir(const std::vector<std::string>& comps, std::size_t n, Walk walk, const std::string& member) {
    FolderChain& c = *chain;
    if (cache_stale) {
      c.clear();
      cache_stale = false;
    }
    std::size_t shared = 0;
    const std::size_t limit = std::min(n, c.size());
    while (shared < limit && c.name(shared) == comps[shared]) ++shared;
    while (c.size() > shared)
      if (!c.pop()) break;  // emptied: walked again from the destination
    for (std::size_t i = c.size(); i < n; ++i) {
      int next = open_step(c.top(), comps, i, walk, member);
      if (next < 0) return -1;
      c.push(comps[i], next);
    }
    return c.top();
  }

  // Opens (or makes) the folder comps[i] in `cur`, the folder of comps[0, i).
  int open_step(int cur, const std::vector<std::string>& comps, std::size_t i, Walk walk,
                const std::string& member) {
    const bool create = walk == Walk::create;
    const char* name = comps[i].c_str();
    auto here = [&] { return join_components({comps.begin(), comps.begin() + static_cast<long>(i) + 1}); };
    for (int attempt = 0; attempt < 3; ++attempt) {
      int next = ::openat(cur, name, kDirFlags);
      if (next >= 0) return next;
      int err = errno;
      if (walk == Walk::probe) return -1;
      if (err == ENOENT && create) {
        if (::mkdirat(cur, name, 0777) != 0 && errno != EEXIST)
          throw ExtractError(sys_error("create folder", here(), errno));
        continue;
      }
      struct stat st;
      if ((err == ENOTDIR || err == ELOOP) && ::fstatat(cur, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
          throw ExtractError(refusal(member, fmt::format("'{}' is a symbolic link", here())));
        if (create && !S_ISDIR(st.st_mode)) {
          if (::unlinkat(cur, name, 0) != 0 && errno != ENOENT) throw ExtractError(sys_error("replace", here(), errno));
          continue;
        }
      }
      throw ExtractError(sys_error(create ? "create folder" : "open folder", here(), err));
    }
    throw ExtractError(sys_error("create folder", here(), EEXIST));
  }

  // Follows the symbolic links that already exist on the way to the link
  // text `target` read from the folder `dir` (components below the
  // destination) and tells whether it stays inside. Each component costs
  // a fixed number of system calls, so deep ways cost no more than their
  // length.
  bool resolves_inside(const std::vector<std::string>& dir, const std::string& target) {
    // The folders of the way that exist; the deeper names of it do not (yet).
    FolderChain open(dst_fd);
    auto look = [&](const std::vector<std::string>& at, const std::string& c) {
      const bool there = open.size() == at.size();
      ssize_t len = -1;
      char buf[4096];
      if (there) len = ::readlinkat(open.top(), c.c_str(), buf, sizeof buf);
      if (len < 0) {  // not a link (or nothing there yet): the name stands
        if (there) {
          int fd = ::openat(open.top(), c.c_str(), kDirFlags);
          if (fd >= 0) open.push(c, fd);
        }
        return WayStep{};
      }
      std::string text(buf, static_cast<std::size_t>(len));
      if (len == static_cast<ssize_t>(sizeof buf) || text.empty() || text[0] == '/') return WayStep{WayStep::Refuse, ""};
      return WayStep{WayStep::Link, std::move(text)};
    };
    auto climb = [&](const std::vector<std::string>& at) {
      if (open.size() > at.size() && !open.pop())
        throw ExtractError(sys_error("open folder", join_components(at), errno));
    };
    return follow_link_way(dir, target, "/", look, climb).has_value();
  }

  // Opens an existing folder below the destination without following links;
  // -1 when it is not there (or is not a plain folder).
  int open_existing(const std::vector<std::string>& comps) {
    int cur = dst_fd;
    for (const auto& c : comps) {
      int next = ::openat(cur, c.c_str(), kDirFlags);
      if (cur != dst_fd) ::close(cur);
      if (next < 0) return -1;
      cur = next;
    }
    return cur;
  }
};

Placement::Placement(const std::string& dst) : impl_(std::make_unique<Impl>()) {
  impl_->dst = dst;
  impl_->dst_fd = ::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (impl_->dst_fd < 0) throw ExtractError(sys_error("open folder", dst, errno));
  impl_->chain = std::make_unique<FolderChain>(impl_->dst_fd);
  mode_t old = ::umask(022);
  ::umask(old);
  impl_->umask_bits = old;
}

Placement::~Placement() = default;

std::string Placement::checked_relative(const std::string& member) const {
  return join_components(split_member(member));
}

void Placement::make_dir(const std::string& member, std::optional<std::uint32_t> mode,
                         std::optional<std::int64_t> mtime) {
  auto comps = split_member(member);
  if (comps.empty()) return;  // the destination itself: left as it is
  std::size_t n = comps.size();
  {
    const int parent = impl_->open_dir(comps, n - 1, Walk::create, member);
    struct stat st;
    const char* name = comps.back().c_str();
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
      // A link or file where the folder goes: replace it, never follow it.
      if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT)
        throw ExtractError(sys_error("replace", join_components(comps), errno));
    }
    mode_t perm = mode ? static_cast<mode_t>((*mode & 0777) | 0700) : 0777;
    if (::mkdirat(parent, name, perm) != 0 && errno != EEXIST)
      throw ExtractError(sys_error("create folder", join_components(comps), errno));
  }
  impl_->open_dir(comps, n, Walk::open, member);
  if (mode || mtime) {
    auto& attrs = impl_->dir_attrs[join_components(comps)];
    if (mode) attrs.mode = mode;
    if (mtime) attrs.mtime = mtime;
  }
}

std::unique_ptr<FileSink> Placement::create_file(const std::string& member, std::optional<std::uint32_t> mode,
                                                 std::optional<std::int64_t> mtime) {
  auto comps = split_member(member);
  if (comps.empty()) throw ExtractError(refusal(member, "not a file name"));
  std::string rel = join_components(comps);
  const int parent = impl_->open_dir(comps, comps.size() - 1, Walk::create, member);
  const char* name = comps.back().c_str();
  mode_t perm = mode ? static_cast<mode_t>(*mode & 0777) : 0666;
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, name, flags, perm);
  if (fd < 0 && errno == EEXIST) {
    if (!impl_->remove_entry(parent, name)) throw ExtractError(sys_error("replace", rel, errno));
    fd = ::openat(parent, name, flags, perm);
  }
  if (fd < 0) throw ExtractError(sys_error("create", rel, errno));
  return std::make_unique<PosixFileSink>(fd, rel, mtime);
}

void Placement::make_symlink(const std::string& member, const std::string& target) {
  auto comps = split_member(member);
  if (comps.empty()) throw ExtractError(refusal(member, "not a link name"));
  std::vector<std::string> dir(comps.begin(), comps.end() - 1);
  link_destination(dir, target, member);  // the checks of the text alone
  // On disk "\\" is part of a name, so the way is walked as the system will.
  if (!impl_->resolves_inside(dir, target))
    throw ExtractError(refusal(member, fmt::format("link target '{}' leads outside the destination", target)));
  std::string rel = join_components(comps);
  const int parent = impl_->open_dir(comps, comps.size() - 1, Walk::create, member);
  const char* name = comps.back().c_str();
  if (::symlinkat(target.c_str(), parent, name) == 0) return;
  if (errno != EEXIST) throw ExtractError(sys_error("create link", rel, errno));
  if (!impl_->remove_entry(parent, name)) throw ExtractError(sys_error("replace", rel, errno));
  if (::symlinkat(target.c_str(), parent, name) != 0) throw ExtractError(sys_error("create link", rel, errno));
}

void Placement::make_hardlink(const std::string& member, const std::string& target) {
  auto comps = split_member(member);
  if (comps.empty()) throw ExtractError(refusal(member, "not a link name"));
  std::vector<std::string> tcomps;
  try {
    tcomps = split_member(target);
  } catch (const ExtractError&) {
    throw ExtractError(refusal(member, fmt::format("hard link target '{}' leads outside the destination", target)));
  }
  if (tcomps.empty()) throw ExtractError(refusal(member, "hard link to the destination folder"));
  if (tcomps == comps) return;
  std::string rel = join_components(comps);

  // The target's folder is opened on its own (not through the cache, which
  // the member's folder may take).
  int tdir = tcomps.size() == 1 ? impl_->dst_fd : -1;
  if (tdir < 0) {
    std::vector<std::string> tparent(tcomps.begin(), tcomps.end() - 1);
    tdir = impl_->open_existing(tparent);
    if (tdir < 0) throw ExtractError(refusal(member, fmt::format("hard link target '{}' does not exist", target)));
  }
  DirFd tguard(tdir, tdir != impl_->dst_fd);
  const char* tname = tcomps.back().c_str();
  struct stat st;
  if (::fstatat(tdir, tname, &st, AT_SYMLINK_NOFOLLOW) != 0)
    throw ExtractError(refusal(member, fmt::format("hard link target '{}' does not exist", target)));
  if (S_ISDIR(st.st_mode))
    throw ExtractError(refusal(member, fmt::format("hard link target '{}' is a folder", target)));
  if (S_ISLNK(st.st_mode)) {
    // A link to a symbolic link: its text would mean something else in
    // another folder, so it becomes a checked symbolic link of its own.
    char buf[4096];
    ssize_t len = ::readlinkat(tdir, tname, buf, sizeof buf);
    if (len < 0 || len == static_cast<ssize_t>(sizeof buf))
      throw ExtractError(sys_error("read link", join_components(tcomps), len < 0 ? errno : ENAMETOOLONG));
    make_symlink(member, std::string(buf, static_cast<std::size_t>(len)));
    return;
  }
  const int parent = impl_->open_dir(comps, comps.size() - 1, Walk::create, member);
  const char* name = comps.back().c_str();
  if (::linkat(tdir, tname, parent, name, 0) == 0) return;
  if (errno != EEXIST) throw ExtractError(sys_error("create link", rel, errno));
  if (!impl_->remove_entry(parent, name)) throw ExtractError(sys_error("replace", rel, errno));
  if (::linkat(tdir, tname, parent, name, 0) != 0) throw ExtractError(sys_error("create link", rel, errno));
}

void Placement::finish() {
  // Deepest folders first, so that setting a folder's mode cannot lock us
  // out of the folders below it: in reverse order every folder comes after
  // the ones inside it, and the walk from one to the next never looks into
  // a folder that is done.
  for (auto it = impl_->dir_attrs.rbegin(); it != impl_->dir_attrs.rend(); ++it) {
    std::vector<std::string> comps = split_member(it->first);
    const int fd = impl_->open_dir(comps, comps.size(), Walk::probe, it->first);
    if (fd < 0) continue;  // replaced by a later member
    const auto& attrs = it->second;
    if (attrs.mode && ::fchmod(fd, static_cast<mode_t>(*attrs.mode & 0777 & ~impl_->umask_bits)) != 0)
      throw ExtractError(sys_error("set the mode of", it->first, errno));
    if (attrs.mtime) {
      struct timespec times[2];
      times[0].tv_sec = 0;
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_sec = static_cast<time_t>(*attrs.mtime);
      times[1].tv_nsec = 0;
      if (::futimens(fd, times) != 0) throw ExtractError(sys_error("set the time of", it->first, errno));
    }
  }
  impl_->dir_attrs.clear();
  impl_->chain->clear();
}

}  // namespace nrv_assist
