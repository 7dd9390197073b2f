#include "services/latency_timer.h"

#include <gtest/gtest.h>

namespace {

TEST(LatencyClock, TicksToMilliseconds)
{
  EXPECT_DOUBLE_EQ(TicksToMilliseconds(2500, 1'000'000), 2.5);
  EXPECT_DOUBLE_EQ(TicksToMilliseconds(123456, 999), 0.0);
  EXPECT_DOUBLE_EQ(TicksToMilliseconds(5, 1000), 5.0);
  EXPECT_DOUBLE_EQ(TicksToMilliseconds(3'000'000), 3'000'000.0 / (LatencyCounterFrequency() / 1000.0));
}

TEST(LatencyClock, StopSetsElapsed)
{
  LatencyTimer timer;
  int64_t started = LatencyTimerStart(timer);
  int64_t stopped = LatencyTimerStop(timer);
  EXPECT_EQ(timer.start, started);
  EXPECT_EQ(timer.stop, stopped);
  EXPECT_EQ(timer.elapsed, stopped - started);
  EXPECT_GE(timer.elapsed, 0);
}

}  // namespace
