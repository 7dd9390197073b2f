// The maintenance loop on the command thread, its events and wake-ups, the
// second tick, the maintenance log and the user confirmations.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "health/engine.h"
#include "health/maintenance.h"
#include "health/maintenance_state.h"
#include "health/results.h"
#include "health/rediscovery.h"
#include "health/sweeps.h"
#include "network/health_hooks.h"
#include "services/logging.h"
#include "services/timer_manager.h"
#include "ui/window_ops.h"

// Runs only from the tick job, under tickLock, just before the next job is started, so the counter
// moves once for each job that fires with the current id.
void Maintenance_AdvanceSecond();
void Maintenance_ResetCore();

namespace {

// The loop wakes at least this often to step, poll keys and pump messages even when no event
// arrives. With a duration, the slice is cut to the time left plus 1 ms, so the deadline check
// runs just after the deadline passes: 40 ms left gives a 41 ms slice.
constexpr auto MAINTENANCE_LOOP_SLICE = std::chrono::milliseconds(100);
// Drain waits up to this long for a test, and again for a rediscovery, to end. A sample completion
// gets the shorter MAINTENANCE_SAMPLE_WAIT.
constexpr auto MAINTENANCE_DRAIN_IDLE_LIMIT = std::chrono::seconds(120);
constexpr auto MAINTENANCE_SAMPLE_WAIT = std::chrono::seconds(10);
// Once 16 events are queued, a further post is dropped, but it still counts as a wake so the loop
// looks again.
constexpr size_t MAINTENANCE_EVENT_SLOTS = 16;
constexpr size_t MAINTENANCE_LOG_NAME_LEN = 255;

// Events from the dispatcher thread, taken by the command thread.
std::mutex eventLock;
std::condition_variable eventChanged;
// Ring buffer: eventHead is the oldest slot and eventCount the number queued. All of them are
// guarded by eventLock.
MaintenanceEventKind events[MAINTENANCE_EVENT_SLOTS];
size_t eventHead = 0;
size_t eventCount = 0;
// Grows on every post and wake. Waiters compare it with the value they saw, so a wake counts even
// when no event was queued.
uint64_t wakeCount = 0;

// loopFlag is cleared to ask the loop to stop. loopRunning stays true from the start of Run until
// it returns. draining is true only while Drain runs.
std::atomic<bool> loopFlag{false};
std::atomic<bool> loopRunning{false};
std::atomic<bool> draining{false};
std::atomic<bool> autoConfirm{false};

std::atomic<LogFile*> maintenanceLog{nullptr};
std::mutex tickLock;  // start and restart of the tick job
// Id of the latest tick job, which is the only id whose completion ticks. 0 means none is held.
uint32_t tickTimerId = 0;

// Caller holds tickLock. Each tick job is started here again from its own completion, so the
// second counter keeps going only through this chain.
void StartTickLocked() { tickTimerId = TheTimerManager().Start(1, NetworkHealth_SecondTick); }

void SetControls(bool running)
{
  Button_SetText(CONTROL_ID_MAINTENANCE, running ? "Stop" : "Maintenance Mode");
  ProgressBar_Show(running);
  if (running)
    ProgressAnimation_Start(1000);
  else
    ProgressAnimation_Stop();
}

// Lets the work maintenance started finish before it stops.
void Drain()
{
  // Set first so that the code reading Maintenance_Draining sees it during every wait below.
  draining = true;
  if (NetworkHealth_TestActive()) NetworkHealth_WaitTestEnd(MAINTENANCE_DRAIN_IDLE_LIMIT);
  NetworkHealthContext* context = NetworkHealth_Context();
  // The field is a plain byte written from another thread, so it is read through atomic_ref.
  const bool full = context != nullptr && std::atomic_ref<uint8_t>(context->fullRediscoveryRunning).load() != 0;
  if (full) context->running = 0;          // the network rediscovery stops after the node in progress
  NetworkHealth_StopFlaggedRediscovery();  // so does the flagged one
  // The rediscoveries are told to stop before this wait, so the wait only covers the node in
  // progress.
  if (NetworkHealth_RediscoveryActive()) NetworkHealth_WaitRediscoveryEnd(MAINTENANCE_DRAIN_IDLE_LIMIT);
  // Their node in progress never answered.
  NetworkHealth_EndFlaggedRediscovery(HEALTH_END_STOPPED);
  if (full) NetworkHealth_EndNetworkRediscovery(HEALTH_END_STOPPED);
  // A sample still outstanding gets up to 10 s. The events are then handled so that its completion
  // is processed before maintenance stops.
  if (Maintenance_SampleOutstanding()) Maintenance_WaitForEvent(MAINTENANCE_SAMPLE_WAIT);
  Maintenance_HandleEvents();
  draining = false;
}

// A health test that has ended leaves its mode behind, and maintenance would be
// refused until the network is read again: read it here, as choosing the port
// again does. The maintenance settings the user made since are kept.
void ReadNetworkAfterEndedTest()
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) return;
  const int32_t mode = context->testMode.load();
  if (mode != HEALTH_TEST_MODE_FULL && mode != HEALTH_TEST_MODE_SINGLE) return;
  // A test still running is left alone, and the start that follows refuses it.
  if (TestBusy.load() != 0 || NetworkHealth_TestActive()) return;  // still running: refused below
  LogPrint("Network Health test has ended - reading the network again before maintenance");
  // Saved before Reinitialise and written to the context fetched again afterwards, so the user's
  // period and rounds survive the reread.
  const int32_t period = context->samplePeriod;
  const int32_t rounds = context->roundsBeforeRediscovery;
  NetworkHealth_Reinitialise();
  if (NetworkHealthContext* again = NetworkHealth_Context()) {
    again->samplePeriod = period;
    again->roundsBeforeRediscovery = rounds;
  }
}

}  // namespace

bool Maintenance_Draining() { return draining.load(); }

void Maintenance_PostEvent(MaintenanceEventKind kind)
{
  {
    std::lock_guard<std::mutex> lock(eventLock);
    if (eventCount < MAINTENANCE_EVENT_SLOTS) {
      // Writes at the tail: head 14 with count 3 writes slot (14+3)%16 = 1.
      events[(eventHead + eventCount) % MAINTENANCE_EVENT_SLOTS] = kind;
      ++eventCount;
    }
    ++wakeCount;
  }
  // Notified outside the lock, so a woken waiter can take eventLock at once.
  eventChanged.notify_all();
}

bool Maintenance_TakeEvent(MaintenanceEventKind& kind)
{
  std::lock_guard<std::mutex> lock(eventLock);
  if (eventCount == 0) return false;
  kind = events[eventHead];
  eventHead = (eventHead + 1) % MAINTENANCE_EVENT_SLOTS;
  --eventCount;
  return true;
}

void Maintenance_Wake()
{
  {
    std::lock_guard<std::mutex> lock(eventLock);
    ++wakeCount;
  }
  eventChanged.notify_all();
}

void Maintenance_WaitForWork(uint32_t seenCounter, std::chrono::milliseconds limit)
{
  std::unique_lock<std::mutex> lock(eventLock);
  // Taken under the lock, so any wake or post after this point ends the wait. The caller's
  // seenCounter does the same for the second tick.
  const uint64_t seenWake = wakeCount;
  eventChanged.wait_for(lock, limit, [&] {
    return eventCount > 0 || wakeCount != seenWake || NetworkHealth_SecondCounter() != seenCounter ||
           !loopFlag.load();
  });
}

bool Maintenance_WaitForEvent(std::chrono::milliseconds limit)
{
  std::unique_lock<std::mutex> lock(eventLock);
  // Waits only for a queued event. Wakes alone do not end it. False on timeout.
  return eventChanged.wait_for(lock, limit, [] { return eventCount > 0; });
}

bool Maintenance_WaitForUser(NodeId nodeId, const char* prompt)
{
  // The alert is noted in the results before any confirmation, including an automatic one.
  if (const NetworkHealthContext* context = NetworkHealth_Context())
    Results_MaintenanceNoted(*context, nodeId, "alert", prompt);
  if (autoConfirm.load()) {
    LogPrint("Confirmed at once (--yes)");
    return true;
  }
  if (WaitForKeyConfirmation(prompt) != 0) return true;
  LogPrint("No confirmation given - Network Health Maintenance Mode stopping");
  // A refusal stops the loop. The false result tells the caller to abandon the step.
  NetworkHealth_MaintenanceRequestStop();
  return false;
}

void NetworkHealth_SetMaintenanceAutoConfirm(bool on) { autoConfirm = on; }

void NetworkHealth_SecondTick(uint32_t timerId)
{
  {
    std::lock_guard<std::mutex> lock(tickLock);
    // A job that a restart replaced while it was being fired does not tick.
    if (timerId != tickTimerId) return;
    Maintenance_AdvanceSecond();
    StartTickLocked();
  }
  // Outside tickLock, because the loop's wait predicate reads the counter under eventLock.
  Maintenance_Wake();
}

void NetworkHealth_MaintenanceInitExtension(bool firstCall)
{
  // The log is created only once, even if the first call repeats. Its name is the local start
  // time.
  if (firstCall && maintenanceLog.load() == nullptr) {
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    char name[MAINTENANCE_LOG_NAME_LEN];
    std::snprintf(name, sizeof name, "log_networkHealth_%u%02u%02u-%02u%02u%02u.txt",
                  static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                  static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                  static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
    LogFile* file = TheLogging().AddLogFile(name);
    maintenanceLog = file;
    if (file != nullptr) LogFilePrintf(file, "Network Health Maintenance log initialized");
  }
  std::lock_guard<std::mutex> lock(tickLock);
  // A restart replaces the chain: the old job is cancelled, and if it fires anyway its id no
  // longer matches.
  if (tickTimerId != 0) TheTimerManager().Cancel(tickTimerId);
  StartTickLocked();
}

void NetworkHealth_InstallMaintenanceHooks()
{
  NetworkHealth_SetInitExtension(NetworkHealth_MaintenanceInitExtension);
  // Starts from the hooks already installed and changes one field, which is why this must follow
  // NetworkHealth_InstallHooks.
  NetworkHealthHooks hooks = GetNetworkHealthHooks();
  hooks.versionReportReceived = NetworkHealth_VersionReportReceived;
  SetNetworkHealthHooks(hooks);
}

LogFile* NetworkHealth_MaintenanceLog() { return maintenanceLog.load(); }

void NetworkHealth_MaintenanceRequestStop()
{
  loopFlag = false;
  Maintenance_Wake();
}

bool NetworkHealth_MaintenanceLoopRunning() { return loopRunning.load(); }

void NetworkHealth_MaintenanceCommand()
{
  // Reached again from PumpMessages inside the running loop, so pressing the button a second time
  // only asks for a stop.
  if (loopRunning.load()) {
    NetworkHealth_MaintenanceRequestStop();
    return;
  }
  NetworkHealth_MaintenanceRun(std::chrono::seconds(0), nullptr);
}

bool NetworkHealth_MaintenanceRun(std::chrono::seconds duration, const std::atomic<bool>* interrupted)
{
  // exchange lets only one caller in. A second run returns false without touching the controls.
  if (loopRunning.exchange(true)) return false;
  loopFlag = true;
  SetControls(true);
  // Must precede the start, which would otherwise refuse the mode left by an ended test.
  ReadNetworkAfterEndedTest();
  const bool started = NetworkHealth_MaintenanceStart() != 0;
  if (!started) {
    LogPrint("Network Health Maintenance Mode could not be started");
  } else {
    LogPrint("Network Health Maintenance Mode started ");
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (loopFlag.load()) {
      if (interrupted != nullptr && interrupted->load()) break;
      const auto now = std::chrono::steady_clock::now();
      if (duration.count() > 0 && now >= deadline) break;
      if (PollKeyPress() >= 0) LogPrint("Network Health Maintenance Mode active ");
      NetworkHealth_MaintenanceStep();
      auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(MAINTENANCE_LOOP_SLICE);
      if (duration.count() > 0)
        slice = std::min(slice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                    std::chrono::milliseconds(1));
      // The current counter is passed, so the next second tick ends the wait.
      Maintenance_WaitForWork(NetworkHealth_SecondCounter(), slice);
      PumpMessages();
    }
    // Only a run that started drains and stops.
    Drain();
    NetworkHealth_MaintenanceStop();
  }
  loopFlag = false;
  SetControls(false);
  TheLogging().Flush();
  // Cleared last, so a new run cannot begin before the controls are reset and the log is flushed.
  loopRunning = false;
  return started;
}

void NetworkHealth_MaintenanceReset()
{
  {
    std::lock_guard<std::mutex> lock(tickLock);
    // The id is cleared without cancelling the job, so a later completion with a nonzero id does
    // not tick.
    tickTimerId = 0;
  }
  {
    std::lock_guard<std::mutex> lock(eventLock);
    eventHead = 0;
    eventCount = 0;
  }
  Maintenance_ResetCore();
  loopFlag = false;
  draining = false;
  autoConfirm = false;
}
