/*
 * Implements the timer service. Start stores a job under the mutex, using a saturated expiry and
 * the smallest free id, and it wakes the worker only when the new job is the earliest. The worker
 * thread, created by the first Start in worker mode, or FireDue in manual mode calls RunPass.
 * RunPass moves every job of the earliest due expiry into `fired`, then runs their callbacks one
 * at a time outside the lock. Cancel can still remove a job from either list until its callback is
 * taken. Shutdown sets `stopping`, clears both lists and joins the worker.
 */
#include "services/timer_manager.h"

#include <atomic>
#include <limits>

namespace {

class CSystemTimerClock : public TimerClock {
 public:
  int64_t NowSeconds() const override
  {
    using namespace std::chrono;
    // duration_cast truncates, so 12.9 s after the epoch reads as 12.
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }
};

// Set by SetTimerManagerOverride. It is atomic, so TheTimerManager can read it without any
// manager's lock.
std::atomic<CTimerManager*> managerOverride{nullptr};

// Clamps instead of overflowing. For example, now plus INT64_MAX seconds gives INT64_MAX rather
// than wrapping to a negative expiry that would be due at once.
int64_t SaturatingAdd(int64_t a, int64_t b)
{
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

}  // namespace

TimerClock& SystemTimerClock()
{
  static CSystemTimerClock clock;
  return clock;
}

CTimerManager::CTimerManager(TimerClock& clockSource, TimerMode timerMode) : clock(clockSource), mode(timerMode) {}

CTimerManager::~CTimerManager() { Shutdown(); }

CTimerManager& CTimerManager::Instance() { return TheTimerManager(); }

// A job in `fired` still holds its id. Once a job is popped to run, its id is free again, so a
// callback that restarts its own timer may get the same id back.
bool CTimerManager::IdInUse(uint32_t id) const
{
  for (const Job& job : pending)
    if (job.id == id) return true;
  for (const Job& job : fired)
    if (job.id == id) return true;
  return false;
}

uint32_t CTimerManager::Start(int64_t seconds, TimerCallback callback)
{
  int64_t expiry = SaturatingAdd(clock.NowSeconds(), seconds);
  {
    std::lock_guard<std::mutex> guard(lock);
    if (stopping) return TIMER_ID_NONE;
    // Smallest free id first. With ids 1 and 2 waiting and 3 cancelled, the next Start returns 3.
    uint32_t id = 1;
    while (id <= TIMER_ID_MAX && IdInUse(id)) ++id;
    if (id > TIMER_ID_MAX) return TIMER_ID_NONE;
    // The worker sleeps until the earliest job: only an earlier one needs to wake it.
    bool earliest = true;
    for (const Job& job : pending) {
      // The check uses <=, so a waiting job with the same expiry already fixes the worker's
      // deadline and a tie sends no notification.
      if (job.expiry <= expiry) {
        earliest = false;
        break;
      }
    }
    // `sequence` counts Start calls and orders jobs with equal expiry. FireDue also uses it as a
    // cut-off.
    pending.push_back(Job{expiry, id, nextSequence++, std::move(callback)});
    if (mode == TIMER_MODE_WORKER && !worker.joinable()) {
      worker = std::thread(&CTimerManager::WorkerLoop, this);
    }
    if (earliest) wake.notify_one();
    return id;
  }
}

void CTimerManager::Cancel(uint32_t id)
{
  if (id == TIMER_ID_NONE) return;
  std::lock_guard<std::mutex> guard(lock);
  for (auto* list : {&pending, &fired}) {
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (it->id == id) {
        // No wake-up: the worker's deadline can only come later, and it looks again then.
        list->erase(it);
        return;
      }
    }
  }
}

// Runs in two phases. Under the lock it finds the smallest expiry among jobs with a sequence below
// the limit and, if that expiry is due, moves all such jobs to `fired` in start order. Then it
// pops them one at a time and runs each callback with the lock released, so callbacks may Start
// and Cancel.
bool CTimerManager::RunPass(int64_t now, uint64_t sequenceLimit, size_t& firedCount)
{
  {
    std::lock_guard<std::mutex> guard(lock);
    bool found = false;
    int64_t earliest = 0;
    for (const Job& job : pending) {
      if (job.sequence >= sequenceLimit) continue;
      if (!found || job.expiry < earliest) {
        earliest = job.expiry;
        found = true;
      }
    }
    // One expiry second per pass. Jobs due at 5 and 7 with now = 8 take two passes.
    if (!found || earliest > now) return false;
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->expiry == earliest && it->sequence < sequenceLimit) {
        fired.push_back(std::move(*it));
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (;;) {
    Job job;
    {
      std::lock_guard<std::mutex> guard(lock);
      // `fired` may also have been emptied by Cancel or Shutdown while a callback ran.
      if (fired.empty()) break;
      job = std::move(fired.front());
      fired.pop_front();
    }
    if (job.callback) job.callback(job.id);
    ++firedCount;
  }
  return true;
}

// The limit and `now` are read once before the first pass. Jobs started by callbacks get a
// sequence at or above the limit and wait for the next FireDue, even if already due.
size_t CTimerManager::FireDue()
{
  if (mode != TIMER_MODE_MANUAL) return 0;
  uint64_t limit;
  {
    std::lock_guard<std::mutex> guard(lock);
    limit = nextSequence;
  }
  int64_t now = clock.NowSeconds();
  size_t firedCount = 0;
  while (RunPass(now, limit, firedCount)) {
  }
  return firedCount;
}

void CTimerManager::WorkerLoop()
{
  // The lock is held throughout, except inside the waits and while RunPass runs.
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    if (stopping) return;
    if (pending.empty()) {
      wake.wait(guard);
      continue;
    }
    // `pending` is in start order, not expiry order, so the minimum needs a full scan.
    int64_t earliest = pending.front().expiry;
    for (const Job& job : pending)
      if (job.expiry < earliest) earliest = job.expiry;
    int64_t now = clock.NowSeconds();
    if (now < earliest) {
      // Woken early by Start (an earlier job) or Shutdown; otherwise at the start of the due second.
      wake.wait_until(guard, clock.SecondStart(earliest));
      continue;
    }
    // RunPass takes the lock itself. Afterwards the loop re-reads the earliest expiry, which picks
    // up jobs that callbacks started.
    guard.unlock();
    size_t firedCount = 0;
    RunPass(now, std::numeric_limits<uint64_t>::max(), firedCount);
    guard.lock();
  }
}

void CTimerManager::Shutdown()
{
  {
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
    pending.clear();
    fired.clear();
    wake.notify_all();
  }
  // Skips the join when called on the worker itself, since a thread joining itself throws.
  if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

size_t CTimerManager::PendingCount()
{
  std::lock_guard<std::mutex> guard(lock);
  return pending.size();
}

CTimerManager& TheTimerManager()
{
  if (CTimerManager* manager = managerOverride.load()) return *manager;
  // Never destroyed, so late callers during exit find a valid object; the worker is
  // stopped and joined when static objects are torn down.
  static CTimerManager* instance = new CTimerManager();
  static struct Drain {
    ~Drain() { instance->Shutdown(); }
  } drain;
  return *instance;
}

CTimerManager* SetTimerManagerOverride(CTimerManager* manager) { return managerOverride.exchange(manager); }
