#include "LineInput.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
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
#else
  // Ctrl-C does not end a read from a pipe on Windows: wait for data there
  // while looking out for the interrupt. A console read it does cut short.
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (GetFileType(in) == FILE_TYPE_PIPE) {
    for (;;) {
      DWORD avail = 0;
      if (!PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr) || avail > 0) break;  // end or data
      if (common::wait_for_interrupt(0.02)) break;
    }
  }
#endif
  common::check_interrupt();
}

// A read of no bytes: end of input, or, on a Windows console, Ctrl-C, which
// cuts the read short before its handler (on another thread) sets the flag.
void check_cut_short() {
#ifdef _WIN32
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) && common::wait_for_interrupt(0.5))
    common::check_interrupt();
#endif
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
      check_cut_short();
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
