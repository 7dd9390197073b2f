/*
 * Tests CTimerManager through a CManualTimers wrapper whose clock moves only when the test moves
 * it, so firing seconds are exact. timers.Advance moves the clock and fires each job as it falls
 * due on the way. Clock().Advance moves time alone, and FireDue then runs one pass over what is
 * overdue and returns how many fired. The tests fix id reuse (smallest free id in 1..255, 0 when
 * none is left), expiry order, cancelling from inside a callback, and that a job started during a
 * pass waits for the next pass. The last two tests use a real manager with its own worker thread.
 */
#include "services/timer_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/manual_clock.h"

namespace {

// Manual-mode service over a manual clock; records "name@second" as jobs fire.
class TimerTest : public testing::Test {
 protected:
  CManualTimers timers;
  std::vector<std::string> firedLog;

  // Builds a callback that logs name@seconds-since-start when it fires, e.g. "short@3" for a
  // one-second job started at second 2.
  TimerCallback Record(const std::string& name)
  {
    return [this, name](uint32_t) { firedLog.push_back(name + "@" + std::to_string(Elapsed())); };
  }
  int64_t Elapsed() { return timers.Clock().NowSeconds() - start; }
  CTimerManager& Timers() { return timers.Manager(); }

  // Members initialize in declaration order, so start must stay below timers; above it, it would
  // read the clock of an object not yet constructed.
  const int64_t start = timers.Clock().NowSeconds();
};

TEST_F(TimerTest, IdsAreTheSmallestFreeOne)
{
  EXPECT_EQ(Timers().Start(8, nullptr), 1u);
  EXPECT_EQ(Timers().Start(8, nullptr), 2u);
  Timers().Cancel(1);
  // Id 1 is free again and below 3, so it is handed out before 3 even though 2 is still pending.
  EXPECT_EQ(Timers().Start(8, nullptr), 1u);  // pending list order is now {2, 1}
  EXPECT_EQ(Timers().Start(8, nullptr), 3u);
}

TEST_F(TimerTest, NoIdLeftGivesZero)
{
  // Takes every id from 1 to 255. The next start gets 0, and cancelling 200 makes exactly that id
  // available again.
  for (uint32_t id = 1; id <= 255; ++id) ASSERT_EQ(Timers().Start(30, nullptr), id);
  EXPECT_EQ(Timers().Start(30, nullptr), 0u);
  Timers().Cancel(200);
  EXPECT_EQ(Timers().Start(30, nullptr), 200u);
}

TEST_F(TimerTest, FiresAtTheWholeSecondInExpiryOrder)
{
  Timers().Start(30, Record("long"));
  timers.Advance(2);
  Timers().Start(1, Record("short"));
  Timers().Start(1, Record("short2"));  // same expiry: same pass, start order
  // long, started at 0 for 30 s, expires at 30. The short jobs, started at 2 for 1 s, expire at 3
  // and so fire first.
  timers.Advance(40);
  EXPECT_EQ(firedLog, (std::vector<std::string>{"short@3", "short2@3", "long@30"}));
}

TEST_F(TimerTest, OverdueJobsFireEarliestFirst)
{
  Timers().Start(5, Record("five"));
  Timers().Start(3, Record("three"));
  Timers().Start(0, Record("zero"));
  timers.Clock().Advance(10);  // no firing on the way
  // All three are overdue at 10, and the single pass fires them by expiry 0, 3, 5 rather than in
  // start order.
  EXPECT_EQ(timers.FireDue(), 3u);
  EXPECT_EQ(firedLog, (std::vector<std::string>{"zero@10", "three@10", "five@10"}));
}

TEST_F(TimerTest, CancelledJobsDoNotFire)
{
  uint32_t id = Timers().Start(4, Record("cancelled"));
  // Id 0 is never issued and 77 is unknown; both cancels do nothing.
  Timers().Cancel(0);
  Timers().Cancel(77);
  Timers().Cancel(id);
  EXPECT_EQ(timers.Advance(10), 0u);
  EXPECT_EQ(Timers().PendingCount(), 0u);

  uint32_t firedId = Timers().Start(1, Record("once"));
  timers.Advance(1);
  Timers().Cancel(firedId);  // already fired: nothing happens
  // The job fires at 11 because the earlier Advance had already moved the clock to 10.
  EXPECT_EQ(firedLog, std::vector<std::string>{"once@11"});
}

TEST_F(TimerTest, CallbackCancelsAJobOfTheSamePass)
{
  uint32_t second = 0;
  Timers().Start(2, [&](uint32_t) {
    firedLog.push_back("first");
    // second is captured by reference, so the callback sees the id assigned after the next Start
    // returns.
    Timers().Cancel(second);  // the awaited event came in: its time-out must not run
  });
  second = Timers().Start(2, Record("second"));
  // Both jobs fall due at second 2 in one pass. The first runs first and cancels the other before
  // it is reached.
  timers.Advance(3);
  EXPECT_EQ(firedLog, std::vector<std::string>{"first"});
}

TEST_F(TimerTest, CallbackRestartingItselfFiresOnceASecond)
{
  std::vector<uint32_t> ids;
  TimerCallback tick = [&](uint32_t id) {
    ids.push_back(id);
    firedLog.push_back("tick@" + std::to_string(Elapsed()));
    // tick copies itself into the new job. The new job again gets id 1, so the fired job's id was
    // free by the time its callback ran. The check stops the chain after four ticks.
    if (ids.size() < 4) Timers().Start(1, tick);
  };
  Timers().Start(1, tick);
  timers.Advance(10);
  EXPECT_EQ(firedLog, (std::vector<std::string>{"tick@1", "tick@2", "tick@3", "tick@4"}));
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 1, 1, 1}));  // a fired job's id is free again
}

TEST_F(TimerTest, ZeroSecondJobStartedInACallbackWaitsForTheNextCall)
{
  Timers().Start(1, [&](uint32_t) {
    firedLog.push_back("outer");
    Timers().Start(0, Record("inner"));
  });
  timers.Clock().Advance(1);
  // The first pass fires only outer. The zero-second job it starts is left for the second pass,
  // still at second 1.
  EXPECT_EQ(timers.FireDue(), 1u);
  EXPECT_EQ(timers.FireDue(), 1u);
  EXPECT_EQ(firedLog, (std::vector<std::string>{"outer", "inner@1"}));
}

TEST_F(TimerTest, ProgramWideServiceIsReplacedForTheScope)
{
  // While the fixture exists, both the free function and the static Instance resolve to its
  // manager.
  EXPECT_EQ(&TheTimerManager(), &Timers());
  EXPECT_EQ(&CTimerManager::Instance(), &Timers());
}

TEST(TimerWorker, FiresOnItsOwnThreadAndStopsCleanly)
{
  CTimerManager manager;
  std::mutex lock;
  std::condition_variable done;
  std::thread::id firedOn;
  bool fired = false;
  // A fresh manager hands out id 1. The callback sets fired under the lock and notifies, so the
  // wait below can test its predicate.
  ASSERT_EQ(manager.Start(0,
                          [&](uint32_t) {
                            std::lock_guard<std::mutex> guard(lock);
                            firedOn = std::this_thread::get_id();
                            fired = true;
                            done.notify_one();
                          }),
            1u);
  // Keeps a job pending at Shutdown, so the following PendingCount of 0 shows it was dropped.
  manager.Start(3600, nullptr);  // still waiting at shutdown: dropped
  {
    std::unique_lock<std::mutex> guard(lock);
    // Waits up to 5 s of real time. The predicate covers a notify sent before the wait began.
    ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(5), [&] { return fired; }));
    EXPECT_NE(firedOn, std::this_thread::get_id());
  }
  manager.Shutdown();
  EXPECT_EQ(manager.PendingCount(), 0u);
  // After Shutdown, Start refuses with 0, the same value it returns when no id is free.
  EXPECT_EQ(manager.Start(1, nullptr), 0u);
}

TEST(TimerWorker, WithoutJobsNoThreadIsStarted)
{
  CTimerManager manager;  // destroyed at once: nothing to join, nothing hangs
  manager.Cancel(1);
}

}  // namespace
