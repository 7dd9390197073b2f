#include "services/latency_timer.h"

#include <chrono>

namespace {

int64_t ReadCounter() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

int64_t LatencyTimerStart(LatencyTimer& timer)
{
  timer.start = ReadCounter();
  return timer.start;
}

int64_t LatencyTimerStop(LatencyTimer& timer)
{
  timer.stop = ReadCounter();
  timer.elapsed = timer.stop - timer.start;
  return timer.stop;
}

int64_t LatencyCounterFrequency()
{
  using Period = std::chrono::steady_clock::period;
  return static_cast<int64_t>(Period::den / Period::num);
}

double TicksToMilliseconds(int64_t ticks) { return TicksToMilliseconds(ticks, LatencyCounterFrequency()); }

double TicksToMilliseconds(int64_t ticks, int64_t frequency)
{
  if (frequency < 1000) return 0.0;
  return static_cast<double>(ticks) / (static_cast<double>(frequency) / 1000.0);
}
