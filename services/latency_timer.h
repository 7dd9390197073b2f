// The latency clock: steady-clock ticks and their conversion to milliseconds.
//
// Usage:
//   LatencyTimer timer;
//   LatencyTimerStart(timer);
//   ... request ...
//   LatencyTimerStop(timer);
//   double ms = TicksToMilliseconds(timer.elapsed);
#pragma once

#include <cstdint>

struct LatencyTimer {
  int64_t start = 0;
  int64_t stop = 0;
  int64_t elapsed = 0;  // stop - start
};

// Reads the counter into start and returns it.
int64_t LatencyTimerStart(LatencyTimer& timer);
// Reads the counter into stop, sets elapsed, returns stop.
int64_t LatencyTimerStop(LatencyTimer& timer);

// Counter ticks per second.
int64_t LatencyCounterFrequency();

// ticks / (frequency / 1000); 0.0 when the frequency is below 1000 Hz.
double TicksToMilliseconds(int64_t ticks);
double TicksToMilliseconds(int64_t ticks, int64_t frequency);
