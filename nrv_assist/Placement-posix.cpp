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
constexpr int kMaxLinkHops = 40;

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

// Splits link text as the file system reads it: on "/" only.
void push_link_text(std::vector<std::string>& todo, const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t slash; (slash = text.find('/', start)) != std::string::npos; start = slash + 1)
    parts.push_back(text.substr(start, slash - start));
  parts.push_back(text.substr(start));
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(std::move(*it));
}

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

}  // namespace

struct Placement::Impl {
  std::string dst;
  int dst_fd = -1;
  mode_t umask_bits = 022;

  // The folder of the last member written, kept open: archives list
  // members folder by folder, so most walks are answered here.
  std::string cached_rel;
  int cached_fd = -1;
  // Set when a folder was removed: the cached one may be gone.
  bool cache_stale = false;

  struct DirAttrs {
    std::optional<std::uint32_t> mode;
    std::optional<std::int64_t> mtime;
  };
  std::map<std::string, DirAttrs> dir_attrs;

  ~Impl() {
    drop_cache();
    if (dst_fd >= 0) ::close(dst_fd);
  }

  void drop_cache() {
    if (cached_fd >= 0) ::close(cached_fd);
    cached_fd = -1;
    cached_rel.clear();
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

  // Opens the folder made of `comps[0, n)`, creating missing folders when
  // `create` is set (a file in the way is replaced by the folder). A
  // component that is a symbolic link is refused.
  DirFd open_dir(const std::vector<std::string>& comps, std::size_t n, bool create,
                 const std::string& member) {
    if (cache_stale) {
      drop_cache();
      cache_stale = false;
    }
    if (n == 0) return DirFd(dst_fd, false);
    std::vector<std::string> prefix(comps.begin(), comps.begin() + static_cast<long>(n));
    std::string rel = join_components(prefix);
    if (cached_fd >= 0 && rel == cached_rel) return DirFd(cached_fd, false);

    int cur = dst_fd;
    for (std::size_t i = 0; i < n; ++i) {
      const char* name = comps[i].c_str();
      int next = -1;
      for (int attempt = 0; attempt < 3 && next < 0; ++attempt) {
        next = ::openat(cur, name, kDirFlags);
        if (next >= 0) break;
        int err = errno;
        auto here_fn = [&] { return join_components({comps.begin(), comps.begin() + static_cast<long>(i) + 1}); };
        if (err == ENOENT && create) {
          if (::mkdirat(cur, name, 0777) != 0 && errno != EEXIST) {
            err = errno;
            if (cur != dst_fd) ::close(cur);
            throw ExtractError(sys_error("create folder", here_fn(), err));
          }
          continue;
        }
        struct stat st;
        if ((err == ENOTDIR || err == ELOOP) && ::fstatat(cur, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          if (S_ISLNK(st.st_mode)) {
            if (cur != dst_fd) ::close(cur);
            throw ExtractError(refusal(member, fmt::format("'{}' is a symbolic link", here_fn())));
          }
          if (create && !S_ISDIR(st.st_mode)) {
            if (::unlinkat(cur, name, 0) != 0 && errno != ENOENT) {
              err = errno;
              if (cur != dst_fd) ::close(cur);
              throw ExtractError(sys_error("replace", here_fn(), err));
            }
            continue;
          }
        }
        if (cur != dst_fd) ::close(cur);
        throw ExtractError(sys_error(create ? "create folder" : "open folder", here_fn(), err));
      }
      if (cur != dst_fd) ::close(cur);
      if (next < 0) throw ExtractError(sys_error("create folder", rel, EEXIST));
      cur = next;
    }
    drop_cache();
    cached_fd = cur;
    cached_rel = rel;
    return DirFd(cached_fd, false);
  }

  // Follows the symbolic links that already exist on the way to the link
  // text `target` read from the folder `dir` (components below the
  // destination) and tells whether it stays inside.
  bool resolves_inside(const std::vector<std::string>& dir, const std::string& target) {
    std::vector<std::string> at;
    std::vector<std::string> todo;  // next one at the back
    push_link_text(todo, target);
    todo.insert(todo.end(), dir.rbegin(), dir.rend());
    int hops = 0;
    while (!todo.empty()) {
      std::string c = std::move(todo.back());
      todo.pop_back();
      if (c.empty() || c == ".") continue;
      if (c == "..") {
        if (at.empty()) return false;
        at.pop_back();
        continue;
      }
      int dfd = open_existing(at);
      ssize_t len = -1;
      char buf[4096];
      if (dfd >= 0) {
        len = ::readlinkat(dfd, c.c_str(), buf, sizeof buf);
        if (dfd != dst_fd) ::close(dfd);
      }
      if (len < 0) {  // not a link (or nothing there yet): the name stands
        at.push_back(std::move(c));
        continue;
      }
      if (++hops > kMaxLinkHops || len == static_cast<ssize_t>(sizeof buf)) return false;
      std::string text(buf, static_cast<std::size_t>(len));
      if (text.empty() || text[0] == '/') return false;
      push_link_text(todo, text);
    }
    return true;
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
    DirFd parent = impl_->open_dir(comps, n - 1, true, member);
    struct stat st;
    const char* name = comps.back().c_str();
    if (::fstatat(parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
      // A link or file where the folder goes: replace it, never follow it.
      if (::unlinkat(parent.get(), name, 0) != 0 && errno != ENOENT)
        throw ExtractError(sys_error("replace", join_components(comps), errno));
    }
    mode_t perm = mode ? static_cast<mode_t>((*mode & 0777) | 0700) : 0777;
    if (::mkdirat(parent.get(), name, perm) != 0 && errno != EEXIST)
      throw ExtractError(sys_error("create folder", join_components(comps), errno));
  }
  impl_->open_dir(comps, n, false, member);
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
  DirFd parent = impl_->open_dir(comps, comps.size() - 1, true, member);
  const char* name = comps.back().c_str();
  mode_t perm = mode ? static_cast<mode_t>(*mode & 0777) : 0666;
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent.get(), name, flags, perm);
  if (fd < 0 && errno == EEXIST) {
    if (!impl_->remove_entry(parent.get(), name)) throw ExtractError(sys_error("replace", rel, errno));
    fd = ::openat(parent.get(), name, flags, perm);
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
  DirFd parent = impl_->open_dir(comps, comps.size() - 1, true, member);
  const char* name = comps.back().c_str();
  if (::symlinkat(target.c_str(), parent.get(), name) == 0) return;
  if (errno != EEXIST) throw ExtractError(sys_error("create link", rel, errno));
  if (!impl_->remove_entry(parent.get(), name)) throw ExtractError(sys_error("replace", rel, errno));
  if (::symlinkat(target.c_str(), parent.get(), name) != 0) throw ExtractError(sys_error("create link", rel, errno));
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
  DirFd parent = impl_->open_dir(comps, comps.size() - 1, true, member);
  const char* name = comps.back().c_str();
  if (::linkat(tdir, tname, parent.get(), name, 0) == 0) return;
  if (errno != EEXIST) throw ExtractError(sys_error("create link", rel, errno));
  if (!impl_->remove_entry(parent.get(), name)) throw ExtractError(sys_error("replace", rel, errno));
  if (::linkat(tdir, tname, parent.get(), name, 0) != 0) throw ExtractError(sys_error("create link", rel, errno));
}

void Placement::finish() {
  impl_->drop_cache();
  // Deepest folders first, so that setting a folder's mode cannot lock us
  // out of the folders below it.
  for (auto it = impl_->dir_attrs.rbegin(); it != impl_->dir_attrs.rend(); ++it) {
    std::vector<std::string> comps = split_member(it->first);
    int fd = impl_->open_existing(comps);
    if (fd < 0) continue;  // replaced by a later member
    DirFd guard(fd, fd != impl_->dst_fd);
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
}

}  // namespace nrv_assist
