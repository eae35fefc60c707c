// Ctrl-C on Windows: the console control handler runs on a thread of its
// own; it sets the same flag as the POSIX signal handler and an event that
// every wait of ours can wake on.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "Interrupt.h"

namespace common {
namespace {

std::atomic<int> g_pending{0};

// Manual-reset: set while an interrupt is pending.
HANDLE interrupt_event() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_console_event(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;  // close, log-off: the default
  raise_interrupt();
  return TRUE;
}

DWORD milliseconds(double seconds) {
  if (seconds <= 0) return 0;
  return static_cast<DWORD>(std::min(seconds * 1000.0, 4.0e9));
}

}  // namespace

void install_interrupt_handler() {
  interrupt_event();
  // A process started in a new process group has Ctrl-C switched off.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupt_pending() { return g_pending.load() != 0; }

void check_interrupt() {
  if (g_pending.exchange(0) != 0) {
    ResetEvent(interrupt_event());
    throw Interrupted{};
  }
}

void clear_interrupt() {
  g_pending = 0;
  ResetEvent(interrupt_event());
}

void raise_interrupt() {
  g_pending = 1;
  SetEvent(interrupt_event());
}

void interruptible_sleep(double seconds) {
  check_interrupt();
  if (seconds <= 0) return;
  WaitForSingleObject(interrupt_event(), milliseconds(seconds));
  check_interrupt();
}

bool wait_for_interrupt(double seconds) {
  if (interrupt_pending()) return true;
  WaitForSingleObject(interrupt_event(), milliseconds(seconds));
  return interrupt_pending();
}

}  // namespace common
