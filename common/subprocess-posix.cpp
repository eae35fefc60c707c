// POSIX process layer: posix_spawn with a PATH search of our own (so that a
// prepared environment's PATH counts and "not found" is told apart from
// "not allowed"), and poll() over the pipes and a pidfd of the child.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "Interrupt.h"
#include "Subprocess.h"

extern char** environ;

namespace common {
namespace {

using Clock = std::chrono::steady_clock;

// Longest time one poll() blocks, so that an interrupt arriving just before
// poll() starts (which then does not return EINTR) is still seen soon.
constexpr int kTickMs = 100;
// Longer limits are taken as none: they would overflow the clock's count.
constexpr double kLongestLimitSeconds = 1e9;
// How often the child's end is looked for when no pidfd is available.
constexpr int kFallbackTickMs = 10;

std::string errno_message(int err, const std::string& name) {
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + name + "'";
}

[[noreturn]] void throw_start_error(int err, const std::string& name) {
  if (err == ENOENT || err == ENOTDIR) throw ProgramNotFound(err, errno_message(err, name));
  throw OSError(err, errno_message(err, name));
}

// Children abandoned while still running; reaped whenever we pass by, so
// that they do not stay zombies for the rest of our run.
std::mutex g_abandoned_mutex;
std::vector<pid_t> g_abandoned;

void reap_abandoned() {
  std::lock_guard<std::mutex> lock(g_abandoned_mutex);
  std::erase_if(g_abandoned, [](pid_t p) {
    int status;
    pid_t r = waitpid(p, &status, WNOHANG);
    return r == p || (r == -1 && errno == ECHILD);
  });
}

void abandon(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_abandoned_mutex);
  g_abandoned.push_back(pid);
}

std::optional<std::string> env_value(const std::optional<Environment>& env, const char* key) {
  if (env) {
    for (auto it = env->rbegin(); it != env->rend(); ++it)
      if (it->first == key) return it->second;
    return std::nullopt;
  }
  const char* v = getenv(key);
  if (!v) return std::nullopt;
  return std::string(v);
}

// 0 when `path` is a folder, else the error a chdir into it would give.
int folder_error(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == -1) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Candidates for argv[0]: the name itself when it holds a slash, else each
// PATH entry joined with it (an empty entry is the working folder).
std::vector<std::string> candidates(const std::string& name, const std::optional<Environment>& env) {
  if (name.find('/') != std::string::npos) return {name};
  std::string path = env_value(env, "PATH").value_or("/bin:/usr/bin");
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    out.push_back(dir.empty() ? name : dir + "/" + name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

class Spawner {
 public:
  Spawner() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~Spawner() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

int pidfd_for(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

class PosixProcess : public Process {
 public:
  PosixProcess(pid_t pid, int out_fd, int err_fd, bool group)
      : pid_(pid), out_fd_(out_fd), err_fd_(err_fd), group_(group), pidfd_(pidfd_for(pid)) {}

  ~PosixProcess() override {
    close_pipes();
    close_fd(pidfd_);
    if (!reaped_) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == 0) abandon(pid_);
    }
  }

  int pid() const override { return pid_; }

  bool wait(std::optional<double> timeout) override {
    // A limit the clock cannot count (beyond centuries) is no limit.
    if (timeout && *timeout > kLongestLimitSeconds) timeout.reset();
    const auto start = Clock::now();
    const auto deadline =
        timeout ? start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, *timeout)))
                : Clock::time_point::max();
    while (true) {
      check_interrupt();
      bool ended = look_for_end();
      if (ended && out_fd_ < 0 && err_fd_ < 0) return true;

      int wait_ms = (pidfd_ >= 0 || ended) ? kTickMs : kFallbackTickMs;
      if (timeout) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          // One last look without blocking, then give up.
          drain(0);
          return look_for_end() && out_fd_ < 0 && err_fd_ < 0;
        }
        wait_ms = static_cast<int>(std::min<long long>(wait_ms, left + 1));
      }
      drain(wait_ms, !ended);
    }
  }

  bool poll() override { return look_for_end(); }

  int returncode() const override { return returncode_; }
  const std::string& out() const override { return out_; }
  const std::string& err() const override { return err_; }

  void terminate() override { send(pid_, SIGKILL); }
  void request_stop() override { send(pid_, SIGTERM); }
  void kill_group() override {
    // Until reaped, the child (a zombie at worst) holds its pid, so its
    // group id cannot have been given to anyone else.
    if (group_) send(-pid_, SIGKILL);
  }

  void close_pipes() override {
    close_fd(out_fd_);
    close_fd(err_fd_);
  }

 private:
  void send(pid_t target, int sig) {
    if (reaped_) return;
    if (::kill(target, sig) == -1 && errno != ESRCH)
      throw OSError(errno, std::string("kill: ") + std::strerror(errno));
  }

  // Notes the child's end without reaping it (the zombie keeps its pid and
  // process group reserved until this object goes).
  bool look_for_end() {
    if (ended_) return true;
    siginfo_t info{};
    while (true) {
      int r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
      if (r == 0) break;
      if (errno == EINTR) continue;
      if (errno == ECHILD) {  // reaped by someone else: its status is lost
        ended_ = reaped_ = true;
        returncode_ = -1;
        return true;
      }
      throw OSError(errno, std::string("waitid: ") + std::strerror(errno));
    }
    if (info.si_pid == 0) return false;
    ended_ = true;
    if (info.si_code == CLD_EXITED)
      returncode_ = info.si_status;
    else
      returncode_ = -info.si_status;
    return true;
  }

  // Waits up to `ms` for output (or, with `watch_child`, the child's end)
  // and reads what is there.
  void drain(int ms, bool watch_child = true) {
    struct pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1;
    if (out_fd_ >= 0) {
      out_i = n;
      fds[n++] = {out_fd_, POLLIN, 0};
    }
    if (err_fd_ >= 0) {
      err_i = n;
      fds[n++] = {err_fd_, POLLIN, 0};
    }
    if (watch_child && pidfd_ >= 0) fds[n++] = {pidfd_, POLLIN, 0};
    int r = ::poll(fds, static_cast<nfds_t>(n), ms);
    if (r < 0) {
      if (errno == EINTR) return;  // the caller looks at the interrupt flag
      throw OSError(errno, std::string("poll: ") + std::strerror(errno));
    }
    if (out_i >= 0 && fds[out_i].revents) read_some(out_fd_, out_);
    if (err_i >= 0 && fds[err_i].revents) read_some(err_fd_, err_);
  }

  static void read_some(int& fd, std::string& into) {
    char buf[65536];
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      into.append(buf, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      close_fd(fd);
    }
  }

  pid_t pid_;
  int out_fd_;
  int err_fd_;
  bool group_;
  int pidfd_;
  bool ended_ = false;
  bool reaped_ = false;
  int returncode_ = -1;
  std::string out_;
  std::string err_;
};

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    close_fd(fd[0]);
    close_fd(fd[1]);
  }
};

void make_pipe(Pipe& p) {
  if (pipe2(p.fd, O_CLOEXEC) == -1) throw OSError(errno, std::string("pipe: ") + std::strerror(errno));
}

}  // namespace

std::unique_ptr<Process> Process::start(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::invalid_argument("empty argument list");
  reap_abandoned();

  if (options.cwd) {
    // A missing working folder is not a missing program.
    if (int err = folder_error(*options.cwd)) throw OSError(err, errno_message(err, *options.cwd));
  }

  Spawner sp;
  Pipe in_pipe, out_pipe, err_pipe;
  auto set_stream = [&](Stream mode, int target, Pipe& p, bool child_reads) {
    switch (mode) {
      case Stream::Inherit:
        break;
      case Stream::Discard:
        posix_spawn_file_actions_addopen(&sp.actions_, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stream::Pipe:
        make_pipe(p);
        posix_spawn_file_actions_adddup2(&sp.actions_, p.fd[child_reads ? 0 : 1], target);
        break;
    }
  };
  set_stream(options.stdin_mode, 0, in_pipe, true);
  set_stream(options.stdout_mode, 1, out_pipe, false);
  set_stream(options.stderr_mode, 2, err_pipe, false);
  // No stray descriptor reaches the child, whoever opened it without O_CLOEXEC.
  posix_spawn_file_actions_addclosefrom_np(&sp.actions_, 3);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&sp.actions_, options.cwd->c_str());

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&sp.attr_, 0);
  }
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigmask(&sp.attr_, &none);
  posix_spawnattr_setsigdefault(&sp.attr_, &defaults);
  posix_spawnattr_setflags(&sp.attr_, flags);

  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<std::string> env_strings;
  std::vector<char*> cenv;
  char** envp = environ;
  if (options.env) {
    for (const auto& [k, v] : *options.env) env_strings.push_back(k + "=" + v);
    for (auto& s : env_strings) cenv.push_back(s.data());
    cenv.push_back(nullptr);
    envp = cenv.data();
  }

  // Try each candidate as execvp does: a missing file moves on, a file we may
  // not run is remembered and reported when nothing else runs.
  pid_t pid = -1;
  int first_denied = 0;
  int rc = ENOENT;
  for (const auto& path : candidates(argv[0], options.env)) {
    rc = posix_spawn(&pid, path.c_str(), &sp.actions_, &sp.attr_, cargv.data(), envp);
    if (rc == 0) break;
    if (rc == EACCES || rc == EISDIR || rc == EPERM) {
      if (!first_denied) first_denied = rc;
      continue;
    }
    if (rc == ENOENT || rc == ENOTDIR || rc == ELOOP || rc == ENAMETOOLONG) continue;
    break;
  }
  if (rc != 0) {
    if ((rc == ENOENT || rc == ENOTDIR || rc == ELOOP || rc == ENAMETOOLONG) && first_denied) rc = first_denied;
    if (rc == EISDIR) rc = EACCES;
    throw_start_error(rc, argv[0]);
  }

  int out_fd = out_pipe.fd[0];
  int err_fd = err_pipe.fd[0];
  out_pipe.fd[0] = err_pipe.fd[0] = -1;
  // The child's ends, and our end of its standard input (it reads an empty
  // stream), close with the Pipe objects.
  return std::make_unique<PosixProcess>(pid, out_fd, err_fd, options.new_process_group);
}

}  // namespace common
