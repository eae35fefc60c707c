// The toolchain console: the platform's command interpreter with the
// environment of one installed toolchain, a banner, the lines of an
// optional command file, and then the user's own commands.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "NrvCtrl.h"
#include "FsPath.h"
#include "NrvLogger.h"
#include "Utf8.h"
#include "Utf8Text.h"

namespace nrv {
namespace fs = std::filesystem;

namespace {

constexpr const char* kRcFileName = "temp_bashrc";
constexpr double kConsoleGraceSeconds = 0.25;

std::string read_file_bytes(const std::string& path) {
  std::FILE* f = common::open_file(path, "rb");
  if (!f) throw std::runtime_error(path + ": " + std::strerror(errno));
  std::string data;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) throw std::runtime_error(path + ": " + std::strerror(err));
  return data;
}

// The command file's lines: split at LF, CR LF and lone CR, each stripped of
// the white space around it; a blank line stays as an empty command.
std::vector<std::string> read_command_lines(const std::string& path) {
  const std::string data = read_file_bytes(path);
  if (const auto bad = common::utf8_check(data))
    throw std::runtime_error(path + ": " + bad->message(data));
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < data.size()) {
    size_t end = data.find_first_of("\r\n", begin);
    if (end == std::string::npos) {
      lines.push_back(strip_white(data.substr(begin)));
      break;
    }
    lines.push_back(strip_white(data.substr(begin, end - begin)));
    begin = end + ((data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

bool stdin_is_terminal() {
#ifdef _WIN32
  return _isatty(0) != 0;
#else
  return ::isatty(STDIN_FILENO) != 0;
#endif
}

// Waits for the console without a time limit. On Ctrl-C the console gets a
// short while to end by itself, then it is ended (itself, not what it
// started). Returns true when the wait was interrupted.
bool wait_console(common::Process& console) {
  try {
    console.wait();
    return false;
  } catch (const common::Interrupted&) {
  }
  bool ended = false;
  try {
    ended = console.wait(kConsoleGraceSeconds);
  } catch (const common::Interrupted&) {
    // A further Ctrl-C only hurries the end along.
  }
  if (!ended) console.terminate();
  for (;;) {
    try {
      console.wait();
      break;
    } catch (const common::Interrupted&) {
    }
  }
  return true;
}

#ifndef _WIN32
// An interactive bash moves into a process group of its own, takes the
// terminal for it and hands it back when it exits. A console that is ended
// (or dies) cannot hand it back, and zorvakit would then read its next line
// as a background process. Takes the terminal back, with the modes it had
// before the console, when the console has not.
class TerminalKeeper {
 public:
  TerminalKeeper() {
    if (!::isatty(STDIN_FILENO) || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
    active_ = true;
    have_modes_ = ::tcgetattr(STDIN_FILENO, &modes_) == 0;
  }
  ~TerminalKeeper() {
    if (!active_ || ::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) return;
    // A background group may change the terminal only with SIGTTOU held off.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, &old);
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    if (have_modes_) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &modes_);
    ::sigaction(SIGTTOU, &old, nullptr);
  }
  TerminalKeeper(const TerminalKeeper&) = delete;
  TerminalKeeper& operator=(const TerminalKeeper&) = delete;

 private:
  bool active_ = false;
  bool have_modes_ = false;
  struct termios modes_ {};
};
#endif

// Removes temp_bashrc however the console run ends.
struct RcFileRemover {
  ~RcFileRemover() {
    std::error_code ec;
    fs::remove(kRcFileName, ec);
  }
};

[[noreturn]] void throw_rc_error(int err) {
  throw std::runtime_error(std::string(kRcFileName) + ": " + std::strerror(err));
}

// Writes temp_bashrc afresh. A file of that name (or a link planted under
// it) is removed first and the new one is made exclusively, so the text
// never goes through a link into some other file, and nobody else's file
// is taken over in a shared folder.
void write_rc_file(const std::string& text) {
#ifdef _WIN32
  std::FILE* f = std::fopen(kRcFileName, "wb");
  if (!f) throw_rc_error(errno);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) throw_rc_error(err);
#else
  if (::unlink(kRcFileName) != 0 && errno != ENOENT) throw_rc_error(errno);
  const int fd = ::open(kRcFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw_rc_error(errno);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw_rc_error(err);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw_rc_error(errno);
#endif
}

}  // namespace

bool NrvCtrl::launch_toolchain(const std::string& zorva_ver, const std::string& cmd_file,
                               bool no_popup) {
  std::error_code ec;
  if (!fs::exists(common::fs_path(toolchain_path) / common::fs_path(zorva_ver), ec)) {
    nrv_log.print_log("Toolchain can't be empty.");
    return false;
  }
  common::Environment env = build_env(zorva_ver);

  auto append_command_file = [&](std::vector<std::string>& cmds) {
    std::error_code exists_ec;
    if (cmd_file.empty() || !fs::exists(common::fs_path(cmd_file), exists_ec)) return;
    nrv_log.print_log("cmd_file : " + cmd_file);
    for (auto& line : read_command_lines(cmd_file)) cmds.push_back(std::move(line));
  };

  if (os_type == "Windows") {
    const std::string run = repeat("\u2550", 43);
    std::vector<std::string> cmds = {
        "title Norvale Zephyr (%ZORVA_VER%)",
        "ECHO \u2554" + run + "\u2557",
        "ECHO \u2551     Norvale Zephyr Develop Environment    \u2551",
        "ECHO \u255a" + run + "\u255d",
        "ECHO Type 'exit' to quit...",
    };
    append_command_file(cmds);
    const std::vector<std::string> final_cmd = {"cmd", "/K", join(cmds, " & ")};
    common::SpawnOptions options;
    options.env = std::move(env);
    options.new_console = !no_popup;
    auto console = common::Process::start(final_cmd, options);
    if (wait_console(*console)) nrv_log.print_log("Exit toolchain.");
    return true;
  }

  std::string env_ver = zorva_ver;
  for (const auto& [name, value] : env)
    if (name == "ZORVA_VER") env_ver = value;
  const std::string run = repeat("\u2550", 36);
  std::vector<std::string> cmds = {
      "echo -e \"\\033]0; Norvale Zephyr (" + zorva_ver + ")\\007\"",
      "PS1='(" + env_ver + ") \\u@\\h:\\w\\$ '",
      "echo \u2554" + run + "\u2557",
      "echo \u2551     Norvale Zephyr Develop Environment    \u2551",
      "echo \u255a" + run + "\u255d",
      "echo Type 'exit' to quit...",
  };
  append_command_file(cmds);
  const std::vector<std::string> argv = stdin_is_terminal()
                                            ? std::vector<std::string>{"bash", "--rcfile", kRcFileName, "-i"}
                                            : std::vector<std::string>{"bash", kRcFileName};
  write_rc_file(join(cmds, "\n"));
  RcFileRemover remover;
#ifndef _WIN32
  TerminalKeeper terminal;
#endif
  // The console stays in the terminal's process group: Ctrl-C is its own.
  common::SpawnOptions options;
  options.env = std::move(env);
  auto console = common::Process::start(argv, options);
  if (wait_console(*console)) nrv_log.print_log("Exit toolchain.", true);
  return true;
}

}  // namespace nrv
