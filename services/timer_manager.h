// One-shot time-outs in whole seconds.
//
// Usage:
//   uint32_t timerId = 0;                                  // 0 = no timer
//   TheTimerManager().Cancel(timerId);                     // restart = cancel, then start
//   timerId = TheTimerManager().Start(8, OnTimeout);       // 0 when no id was free
//   ... event arrived in time: TheTimerManager().Cancel(timerId); timerId = 0;
//   void OnTimeout(uint32_t id) { timerId = 0; ... }        // runs on the timer worker
//
// A job started with N seconds is due when the calendar second reaches start second + N.
// Jobs fire in order of expiry; jobs with the same expiry fire together in the order they
// were started. Ids are 1..255, the smallest one that no waiting job holds.
// Callbacks run without the lock and may start and cancel jobs.
//
// Two ways to run: the worker mode (default) fires on a worker thread that is created by
// the first Start and sleeps on a condition variable until the next due second; the manual
// mode (tests) has no thread: the owner advances its clock and calls FireDue().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "services/timer_clock.h"

using TimerCallback = std::function<void(uint32_t timerId)>;

enum TimerMode {
  TIMER_MODE_WORKER,  // a worker thread fires due jobs
  TIMER_MODE_MANUAL,  // the owner calls FireDue()
};

class CTimerManager {
 public:
  enum : uint32_t { TIMER_ID_NONE = 0, TIMER_ID_MAX = 255 };

  explicit CTimerManager(TimerClock& clock = SystemTimerClock(), TimerMode mode = TIMER_MODE_WORKER);
  ~CTimerManager();  // Shutdown()

  CTimerManager(const CTimerManager&) = delete;
  CTimerManager& operator=(const CTimerManager&) = delete;

  // The program-wide service (same as TheTimerManager()).
  static CTimerManager& Instance();

  // Starts a one-shot job due in `seconds`; returns its id 1..255, or 0 when every id is
  // taken or the service has been shut down.
  uint32_t Start(int64_t seconds, TimerCallback callback);

  // Removes the waiting job with that id (also one collected in the current pass whose
  // callback has not started yet). Nothing for 0 or an id that is not waiting.
  void Cancel(uint32_t id);

  // Fires what is due now, earliest expiry first, one pass per expiry second; jobs started
  // by these callbacks wait for the next call. Returns the number of callbacks run.
  // Manual mode only (the worker calls it itself); callable from one thread at a time.
  size_t FireDue();

  // Stops and joins the worker; waiting jobs are dropped and Start gives 0 from then on.
  // Must not be called from a timer callback.
  void Shutdown();

  // Jobs waiting (not yet collected).
  size_t PendingCount();

 private:
  struct Job {
    int64_t expiry;
    uint32_t id;
    uint64_t sequence;  // start order
    TimerCallback callback;
  };

  // Takes the jobs of the earliest due expiry (started before `sequenceLimit`) off the
  // pending list and fires them; false when nothing was due.
  bool RunPass(int64_t now, uint64_t sequenceLimit, size_t& fired);
  bool IdInUse(uint32_t id) const;
  void WorkerLoop();

  TimerClock& clock;
  const TimerMode mode;

  std::mutex lock;  // pending, fired, nextSequence, stopping
  std::condition_variable wake;
  std::deque<Job> pending;  // in start order
  std::deque<Job> fired;    // collected in the current pass, callbacks not yet run
  uint64_t nextSequence = 0;
  bool stopping = false;
  std::thread worker;
};

// The program-wide timer service (worker mode, calendar clock), or the instance installed
// with SetTimerManagerOverride. Its worker is joined at normal program exit.
CTimerManager& TheTimerManager();

// Makes TheTimerManager() return `manager` (nullptr restores the program-wide one);
// returns the previous override. For tests.
CTimerManager* SetTimerManagerOverride(CTimerManager* manager);
