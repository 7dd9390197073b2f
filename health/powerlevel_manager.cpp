/*
 * Searches for a working power level on two links, repeater to destination1 and then destination2
 * to repeater, built on the single power level test. For each link, SearchLevel runs
 * POWLEV_MAN_FRAMES-frame tests through PowerLevelTest_Setup and PowerLevelTest_Set. It then
 * blocks in WaitForResult until StoreResult, called back on another thread, fills the record and
 * signals the condition variable. The level starts at POWLEV_MAN_START_LEVEL and drops by one
 * after each test that misses an acknowledgement. The search ends when every frame is
 * acknowledged, a test fails, or level 0 has been tried. ManagerState is guarded by its mutex, and
 * linkIndex tells StoreResult which record to write.
 */
#include "health/powerlevel_manager.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "health/powerlevel_link.h"
#include "ui/window_ops.h"

namespace {

// Longest wait for one test's result: its own timeout plus a margin. Only
// reached when the timer service had no job for the test.
constexpr auto POWLEV_MAN_TEST_WAIT_LIMIT = std::chrono::seconds(POWERLEVEL_TIMEOUT_SECONDS + 5);
// Sets the period of the progress dots and also how often WaitForResult checks its deadline.
constexpr auto POWLEV_MAN_PROGRESS_PERIOD = std::chrono::milliseconds(500);

struct ManagerState {
  std::mutex mutex;
  std::condition_variable resultArrived;
  PowerLevelManagerNodes nodes;
  uint8_t ownNodeId = 0;
  // Index 0 holds the repeater-to-destination1 link and index 1 the destination2-to-repeater link.
  PowerLevelManagerResult records[2];
  int linkIndex = 0;  // record the result store writes
  PowerLevelManagerCallback callback = nullptr;
};

ManagerState& Manager()
{
  static ManagerState state;
  return state;
}

// The manager's PowerLevelTestCallback; runs on the link's or the timer's thread.
void StoreResult(PowerLevelTestResult result)
{
  ManagerState& m = Manager();
  {
    std::lock_guard lock(m.mutex);
    // The result goes into whichever record linkIndex names when the callback arrives.
    PowerLevelManagerResult& record = m.records[m.linkIndex];
    record.result = result;
    // Transmit NO_ACK, FAIL and timeout mark the link failed. Any other status with a powerLevel
    // below POWLEV_MAN_INSTALLER_LEVEL gives a warning; the rest count as success.
    if (result.status == POWLEV_TEST_TRANSMIT_COMPLETE_NO_ACK ||
        result.status == POWLEV_TEST_TRANSMIT_COMPLETE_FAIL ||
        result.status == POWLEV_TEST_NODE_REPORT_ZW_TEST_TIMEOUT)
      record.code = POWLEV_MAN_FAILED;
    else if (result.powerLevel < POWLEV_MAN_INSTALLER_LEVEL)
      record.code = POWLEV_MAN_WARNING_OVER_INSTALLER_LEVEL;
    else
      record.code = POWLEV_MAN_SUCCESS;
  }
  // Notifies after the lock is released, so the woken waiter can take the mutex at once.
  m.resultArrived.notify_all();
}

// Waits for the record of `index` to leave WAITING, printing "." every 500 ms.
void WaitForResult(ManagerState& m, int index)
{
  auto deadline = std::chrono::steady_clock::now() + POWLEV_MAN_TEST_WAIT_LIMIT;
  std::unique_lock lock(m.mutex);
  while (m.records[index].code == POWLEV_MAN_WAITING) {
    // The predicate guards against spurious wakeups. It returns true once a result is stored;
    // otherwise the wait ends after 500 ms and a dot is printed.
    if (m.resultArrived.wait_for(lock, POWLEV_MAN_PROGRESS_PERIOD,
                                 [&] { return m.records[index].code != POWLEV_MAN_WAITING; }))
      break;
    ConsoleText_Printf(".");
    if (std::chrono::steady_clock::now() >= deadline) {
      // No result and no timeout job: give the test up as timed out.
      lock.unlock();
      // The manager mutex is released around the cancel so a result delivered meanwhile can still
      // take the mutex. The recheck below keeps that result instead of overwriting it.
      PowerLevelTest_Cancel();
      lock.lock();
      if (m.records[index].code == POWLEV_MAN_WAITING) {
        // Current gives the prepared source, destination, level and frames, so the timeout record
        // names this link, with 0 acknowledged.
        PowerLevelTestResult r = PowerLevelTest_Current();
        r.status = POWLEV_TEST_NODE_REPORT_ZW_TEST_TIMEOUT;
        m.records[index].result = r;
        m.records[index].code = POWLEV_MAN_FAILED;
      }
    }
  }
}

// Level search of the prepared link; true when a level carried every frame.
bool SearchLevel(ManagerState& m, int index)
{
  // Read once so every retry keeps the same source and destination, which the caller's Setup
  // already swapped.
  PowerLevelTestResult prepared = PowerLevelTest_Current();
  ConsoleText_Printf("\n\nTest Power Level between source %u to dest. %u.", prepared.source, prepared.destination);
  uint8_t level = POWLEV_MAN_START_LEVEL;
  for (;;) {
    ConsoleText_Printf("\nTry levels: %u", level);
    ConsoleText_Printf("\n Busy!");
    {
      std::lock_guard lock(m.mutex);
      // linkIndex and WAITING are set before Set because the callback may run from inside Set.
      m.linkIndex = index;
      m.records[index].code = POWLEV_MAN_WAITING;
    }
    uint8_t own;
    {
      std::lock_guard lock(m.mutex);
      own = m.ownNodeId;
    }
    // Swap is 0 here because the prepared pair is already swapped.
    PowerLevelTest_Setup(own, prepared.source, prepared.destination, level, POWLEV_MAN_FRAMES, 0);
    // A test someone else is running makes Set report a failure at once.
    PowerLevelTest_Set(StoreResult);
    WaitForResult(m, index);

    std::lock_guard lock(m.mutex);
    const PowerLevelManagerResult& record = m.records[index];
    if (record.code == POWLEV_MAN_FAILED) return false;
    // Success needs every frame acknowledged. For example, 9 of 10 moves the search on to the next
    // lower level.
    if (record.result.acknowledged >= POWLEV_MAN_FRAMES) {
      ConsoleText_Printf("\n");
      return true;
    }
    // Level 0 is the last one tried. The record keeps that last result and is not marked failed.
    if (level == 0) return false;
    --level;
  }
}

}  // namespace

void PowerLevelTestManager_StartWith(CPowerLevelLink* link, CTimerManager* timers, uint8_t ownNodeId,
                                     uint8_t destination1, uint8_t repeater, uint8_t destination2,
                                     PowerLevelManagerCallback callback)
{
  ManagerState& m = Manager();
  {
    std::lock_guard lock(m.mutex);
    m.ownNodeId = ownNodeId;
    m.nodes.repeater = repeater;
    m.nodes.destination1 = destination1;
    m.nodes.destination2 = destination2;
    m.callback = callback;
  }
  PowerLevelTest_InitWith(link, timers);
  // Any zero ID aborts after printing, and the callback is never called. The test state has
  // already been re-initialised by this point.
  if (repeater == 0 || destination1 == 0 || destination2 == 0) {
    if (repeater == 0) ConsoleText_Printf("\nError! repeater node ID is 0!!\n");
    if (destination1 == 0) ConsoleText_Printf("\nError! destination 1 node ID is 0!!\n");
    if (destination2 == 0) ConsoleText_Printf("\nError! destination 2 node ID is 0!!\n");
    return;
  }
  // With swap 1, if the repeater is this node, the source becomes destination1 and the destination
  // becomes ownNodeId.
  PowerLevelTest_Setup(ownNodeId, repeater, destination1, POWLEV_MAN_START_LEVEL, POWLEV_MAN_FRAMES, 1);
  // The second link is searched only when the first found a level.
  if (SearchLevel(m, 0)) {
    PowerLevelTest_Setup(ownNodeId, destination2, repeater, POWLEV_MAN_START_LEVEL, POWLEV_MAN_FRAMES, 1);
    SearchLevel(m, 1);
  }
  PowerLevelManagerResult link1, link2;
  {
    std::lock_guard lock(m.mutex);
    link1 = m.records[0];
    link2 = m.records[1];
  }
  // The callback gets copies taken under the lock and runs without holding it.
  if (callback) callback(link1, link2);
}

void PowerLevelTestManager_Start(CSerialAPI* link, uint8_t ownNodeId, uint8_t destination1, uint8_t repeater,
                                 uint8_t destination2, PowerLevelManagerCallback callback)
{
  // A null timers argument means the program-wide timer service.
  PowerLevelTestManager_StartWith(PowerLevelLinkOver(link), nullptr, ownNodeId, destination1, repeater, destination2,
                                  callback);
}

PowerLevelManagerNodes PowerLevelTestManager_Nodes()
{
  ManagerState& m = Manager();
  std::lock_guard lock(m.mutex);
  return m.nodes;
}

void PowerLevelTestManager_Results(PowerLevelManagerResult* link1, PowerLevelManagerResult* link2)
{
  ManagerState& m = Manager();
  std::lock_guard lock(m.mutex);
  // Either pointer may be null to skip that record.
  if (link1) *link1 = m.records[0];
  if (link2) *link2 = m.records[1];
}
