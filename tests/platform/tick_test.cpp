#include "platform/tick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace linemint::platform {
namespace {

// The tick counts milliseconds: a 50 ms sleep reads as 50 or more, and as
// less than ten seconds (microseconds would read a thousand times as much).
TEST(Tick, CountsMilliseconds) {
  const uint64_t before = tickMilliseconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint64_t elapsed = tickMilliseconds() - before;
  EXPECT_GE(elapsed, 50u);
  EXPECT_LT(elapsed, 10000u);
}

}  // namespace
}  // namespace linemint::platform
