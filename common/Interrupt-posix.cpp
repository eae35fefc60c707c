#include "Interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace common {
namespace {
volatile std::sig_atomic_t g_pending = 0;

void on_sigint(int) { g_pending = 1; }
}  // namespace

void install_interrupt_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: blocking reads return EINTR
  sigaction(SIGINT, &sa, nullptr);
}

bool interrupt_pending() { return g_pending != 0; }

void check_interrupt() {
  if (g_pending) {
    g_pending = 0;
    throw Interrupted{};
  }
}

void clear_interrupt() { g_pending = 0; }

void raise_interrupt() { g_pending = 1; }

void interruptible_sleep(double seconds) {
  check_interrupt();
  if (seconds <= 0) return;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) check_interrupt();
  check_interrupt();
}

bool wait_for_interrupt(double seconds) {
  // A signal cuts each nap short; raise_interrupt() from another thread is
  // seen at the end of one.
  while (!g_pending && seconds > 0) {
    const double nap = seconds < 0.05 ? seconds : 0.05;
    struct timespec ts;
    ts.tv_sec = 0;
    ts.tv_nsec = static_cast<long>(nap * 1e9);
    nanosleep(&ts, nullptr);
    seconds -= nap;
  }
  return g_pending != 0;
}

}  // namespace common
