#include "LineInput.h"

#ifdef _WIN32
#include <io.h>
#define ZK_ISATTY _isatty
#define ZK_READ _read
#else
#include <sys/select.h>
#include <unistd.h>

#include <csignal>
#define ZK_ISATTY isatty
#define ZK_READ ::read
#endif

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "Interrupt.h"
#include "Subprocess.h"

namespace nrv {
namespace {

// Waits until standard input can be read, or throws Interrupted on Ctrl-C.
// SIGINT stays blocked between the test of the flag and the wait, so an
// interrupt that comes just before the wait still ends it.
void wait_for_input() {
#ifndef _WIN32
  sigset_t block, orig;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigprocmask(SIG_BLOCK, &block, &orig);
  for (;;) {
    if (common::interrupt_pending()) break;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(0, &fds);
    int n = pselect(1, &fds, nullptr, nullptr, nullptr, &orig);
    if (n > 0 || (n < 0 && errno != EINTR)) break;  // a read error shows in read()
  }
  sigprocmask(SIG_SETMASK, &orig, nullptr);
#endif
  common::check_interrupt();
}

}  // namespace

bool LineInput::prompt_to_stderr() { return ZK_ISATTY(0) && ZK_ISATTY(1); }

std::string LineInput::read_line(const std::string& prompt) {
  std::FILE* out = prompt_to_stderr() ? stderr : stdout;
  std::fputs(prompt.c_str(), out);
  std::fflush(out);

  // One byte per read: the programs that commands start share standard
  // input, so nothing past the line end may be taken from it. A read cut
  // short by Ctrl-C (EINTR) ends in Interrupted.
  std::string line;
  for (;;) {
    wait_for_input();
    char c;
    auto n = ZK_READ(0, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw common::OSError(errno, "cannot read standard input: " + std::system_category().message(errno));
    }
    if (n == 0) {
      if (line.empty()) throw EndOfInput();
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace nrv
