/*
 * Exercises the pending-interrupt flag, which the whole process shares: raising sets it, waiting
 * leaves it set, and checking throws and clears it. Tests that need a quiet start clear it first.
 */
#include "Interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(Interrupt, CheckThrowsOnceAndConsumes) {
  common::clear_interrupt();
  EXPECT_NO_THROW(common::check_interrupt());
  common::raise_interrupt();
  EXPECT_TRUE(common::interrupt_pending());
  EXPECT_THROW(common::check_interrupt(), common::Interrupted);
  EXPECT_FALSE(common::interrupt_pending());
  EXPECT_NO_THROW(common::check_interrupt());
}

TEST(Interrupt, SleepWakesOnPendingInterrupt) {
  common::raise_interrupt();
  EXPECT_THROW(common::interruptible_sleep(5.0), common::Interrupted);
}

TEST(Interrupt, WaitSeesAnInterruptRaisedElsewhere) {
  common::clear_interrupt();
  EXPECT_FALSE(common::wait_for_interrupt(0.01));
  // Ctrl-C on Windows arrives on the handler's own thread.
  std::thread handler([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    common::raise_interrupt();
  });
  // The 30 seconds are only an upper limit; the other thread raises the flag after about 20
  // milliseconds.
  EXPECT_TRUE(common::wait_for_interrupt(30.0));
  handler.join();
  EXPECT_TRUE(common::interrupt_pending());  // left for check_interrupt()
  EXPECT_THROW(common::check_interrupt(), common::Interrupted);
}
