// The clock of the timer service: calendar time in whole seconds.
//
// Usage: CTimerManager uses SystemTimerClock() unless given another clock; tests pass a
// manual clock (tests/fixtures/manual_clock.h) and call CTimerManager::FireDue themselves.
#pragma once

#include <chrono>
#include <cstdint>

class TimerClock {
 public:
  virtual ~TimerClock() = default;
  // Seconds since 1970-01-01 00:00 UTC, truncated.
  virtual int64_t NowSeconds() const = 0;
  // The moment calendar second `second` begins, for a worker waiting on this clock.
  virtual std::chrono::system_clock::time_point SecondStart(int64_t second) const
  {
    return std::chrono::system_clock::time_point(std::chrono::seconds(second));
  }
};

// The real calendar clock.
TimerClock& SystemTimerClock();
