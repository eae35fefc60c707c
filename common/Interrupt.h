// Ctrl-C handling. The SIGINT handler only sets a flag; every blocking point
// (line read, child wait, sleep, network wait) calls check_interrupt(), which
// throws Interrupted. Interrupted deliberately does not derive from
// std::exception, so "catch every error" code (catch (const std::exception&))
// never swallows it: it travels to the interactive loop or to main.
#pragma once

namespace common {

struct Interrupted {};

// Installs the SIGINT handler (no SA_RESTART, so blocking calls return EINTR).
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

}  // namespace common
