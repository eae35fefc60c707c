// Ctrl-C handling. The SIGINT handler (on Windows the console control
// handler, Interrupt-win32.cpp) only sets a flag; every blocking point
// (line read, child wait, sleep, network wait) calls check_interrupt(), which
// throws Interrupted. Interrupted deliberately does not derive from
// std::exception, so "catch every error" code (catch (const std::exception&))
// never swallows it: it travels to the interactive loop or to main.
#pragma once

namespace common {

struct Interrupted {};

// Installs the SIGINT handler (no SA_RESTART, so blocking calls return EINTR;
// on Windows SetConsoleCtrlHandler, for Ctrl-C and Ctrl-Break).
void install_interrupt_handler();

// True while an interrupt is pending (not yet consumed by check_interrupt()).
bool interrupt_pending();

// Throws Interrupted when an interrupt is pending, consuming it.
void check_interrupt();

// Forgets a pending interrupt.
void clear_interrupt();

// Marks an interrupt as pending (tests, and code that turns a signal seen
// elsewhere into the same path).
void raise_interrupt();

// Sleeps for `seconds`, waking early to throw Interrupted on Ctrl-C.
void interruptible_sleep(double seconds);

// Waits at most `seconds` for Ctrl-C; true when an interrupt is pending (it
// stays pending). On Windows the handler runs on a thread of its own, so a
// read that Ctrl-C cuts short may return before the flag is set: this is
// how such a read learns whether it was interrupted.
bool wait_for_interrupt(double seconds);

}  // namespace common
