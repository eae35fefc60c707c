#include "Interrupt.h"

#include <gtest/gtest.h>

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
