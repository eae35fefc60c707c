// Process listing and the running executable's path, read from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "Subprocess.h"

namespace common {
namespace {

// The kernel keeps at most this many characters of a process name in comm.
constexpr size_t kCommLength = 15;

// The whole of a small /proc file, or nullopt when it cannot be read. A
// process may end while we read its files: that is no error, it is gone.
std::optional<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return data;
}

std::string basename_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string link_target(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n < 0) return {};
  std::string target(buf, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (target.size() > deleted.size() && target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  return target;
}

bool is_zombie(const std::string& dir) {
  auto stat = read_file(dir + "/stat");
  if (!stat) return true;  // gone meanwhile
  size_t close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z';
}

// Whether the process in /proc/<pid> runs the image `name`. comm holds the
// name cut to 15 characters, so a longer name is confirmed through the
// executable's link, or argv[0] (argv[1] for a script run by an interpreter).
bool runs_image(const std::string& dir, const std::string& name) {
  auto comm = read_file(dir + "/comm");
  if (!comm) return false;
  if (!comm->empty() && comm->back() == '\n') comm->pop_back();
  if (comm->size() < kCommLength) {
    if (*comm != name) return false;
  } else {
    // comm may be cut: it only tells which processes to look at closer.
    if (!name.starts_with(*comm)) return false;
    bool confirmed = basename_of(link_target(dir + "/exe")) == name;
    if (!confirmed) {
      auto cmdline = read_file(dir + "/cmdline").value_or("");
      size_t end0 = cmdline.find('\0');
      std::string arg0 = cmdline.substr(0, end0);
      std::string arg1;
      if (end0 != std::string::npos) arg1 = cmdline.substr(end0 + 1, cmdline.find('\0', end0 + 1) - end0 - 1);
      confirmed = basename_of(arg0) == name || basename_of(arg1) == name;
    }
    if (!confirmed) return false;
  }
  return !is_zombie(dir);
}

}  // namespace

bool image_running(const std::string& image_name) {
  if (image_name.empty()) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) throw OSError(errno, std::string("/proc: ") + std::strerror(errno));
  while (dirent* entry = readdir(proc.get())) {
    const char* n = entry->d_name;
    if (!*n || std::strspn(n, "0123456789") != std::strlen(n)) continue;
    if (runs_image(std::string("/proc/") + n, image_name)) return true;
  }
  return false;
}

std::string current_executable_path() {
  std::string target = link_target("/proc/self/exe");
  if (target.empty()) throw OSError(errno, std::string("/proc/self/exe: ") + std::strerror(errno));
  return target;
}

}  // namespace common
