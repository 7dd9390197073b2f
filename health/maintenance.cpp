// Maintenance mode: start and stop, the step, the recalculation of a node's
// window, the checks that flag nodes, and the per-node state machine.
#include "health/maintenance.h"
#include "health/signal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "health/engine.h"
#include "health/long_range_health.h"
#include "health/maintenance_state.h"
#include "health/rating.h"
#include "health/rating_long_range.h"
#include "health/rediscovery.h"
#include "health/results.h"
#include "health/report.h"
#include "services/logging.h"

namespace {

// This is indexed by the maintenance state value. STATE_COUNT matches its 16 entries, and
// MaintenanceStateName checks bounds against it.
const char* const STATE_NAMES[] = {
    "IDLE",
    "MAINTENANCE_STATE_SENDTEST",
    "MAINTENANCE_STATE_UPDATEPERRC",
    "MAINTENANCE_STATE_CHECKPERRC",
    "MAINTENANCE_STATE_NH_RUN_NODE_N_NOTFAILED",
    "MAINTENANCE_STATE_NH_CHECK_NOT_FAILED",
    "MAINTENANCE_STATE_FLAG_NODE_REDISCOV",
    "MAINTENANCE_STATE_USER_CHECK",
    "MAINTENANCE_STATE_USER_CHECK_DONE",
    "MAINTENANCE_STATE_NH_RUN_NODE_N_FAILED",
    "MAINTENANCE_STATE_NH_CHECK_FAILED",
    "MAINTENANCE_STATE_USER_FULL_REDISCOV_DO",
    "MAINTENANCE_STATE_USER_FULL_REDISCOV_DONE",
    "MAINTENANCE_STATE_CLEAR_ALL_RCLIFETIME",
    "MAINTENANCE_STATE_CALLCENTER_NOTIFY",
    "MAINTENANCE_STATE_UNDEFINED",
};
constexpr int32_t STATE_COUNT = 16;

// An all-zero payload, sent as each maintenance sample frame.
const uint8_t SAMPLE_FRAME[HEALTH_TEST_FRAME_LEN] = {};

// Second counter (timer worker) and the step's bookkeeping (command thread).
std::atomic<uint32_t> secondCounter{0};
// lastSeen holds the last counter value the step acted on, so the step works at most once per
// second tick.
uint32_t lastSeen = 0;
// lastAction holds the counter at the last action; the step compares the time since then against
// the period in force.
uint32_t lastAction = 0;
// The period is chosen at start and read through accessors, so it is kept atomic.
std::atomic<uint32_t> periodInForce{0};
// This is true from the sending of a sample until its completion is handled. While it is set no
// step runs, so only one sample frame is in flight.
std::atomic<bool> sampleOutstanding{false};

// Flags a rediscovery chain clears on the dispatcher thread while the loop reads them.
std::atomic_ref<uint8_t> Flag(uint8_t& flag) { return std::atomic_ref<uint8_t>(flag); }

// The nodes maintenance walks: the classic nodes under test, then the Long Range ones.
size_t WalkLength(const NetworkHealthContext& context)
{
  return size_t(context.nodesUnderTestCount) + context.longRangeUnderTest.size();
}

void AdvanceIndex(NetworkHealthContext& context)
{
  const size_t next = size_t(context.maintenanceIndex) + 1;
  // The index wraps to 0 after the last node. For example, with 3 classic and 2 Long Range nodes,
  // index 4 goes to 0.
  context.maintenanceIndex = next >= WalkLength(context) ? 0 : static_cast<uint16_t>(next);
}

NodeId NodeAtIndex(const NetworkHealthContext& context)
{
  const size_t index = context.maintenanceIndex;
  // Indexes below the classic count pick classic nodes, and the rest pick Long Range nodes in
  // their sorted order. An index past both lists gives 0.
  if (index < size_t(context.nodesUnderTestCount)) return context.nodesUnderTest[index];
  const size_t lr = index - context.nodesUnderTestCount;
  return lr < context.longRangeUnderTest.size() ? context.longRangeUnderTest[lr] : 0;
}

// The 'needing Network Health Test' flag of either kind of node.
bool NeedsHealthTest(const NetworkHealthContext& context, NodeId nodeId)
{
  if (IsLongRangeNodeId(nodeId)) return context.longRangeNeedsHealthTest.count(nodeId) != 0;
  return NetworkHealth_InList(context.needsHealthTest, nodeId);
}

void SetNeedsHealthTest(NetworkHealthContext& context, NodeId nodeId, bool listed)
{
  if (!IsLongRangeNodeId(nodeId))
    NetworkHealth_SetInList(context.needsHealthTest, nodeId, listed);
  else if (listed)
    context.longRangeNeedsHealthTest.insert(nodeId);
  else
    context.longRangeNeedsHealthTest.erase(nodeId);
}

bool AnyNodeNeedsRediscovery(const NetworkHealthContext& context)
{
  // Only classic nodes are checked; in this file only classic nodes are put on the rediscovery
  // list.
  for (int i = 0; i < context.nodesUnderTestCount; ++i)
    if (NetworkHealth_InList(context.needsRediscovery, context.nodesUnderTest[i])) return true;
  return false;
}

// A slot no frame was ever recorded in (a node sampled before any test).
bool EmptySlot(const TestFrameResult& frame)
{
  static const TestFrameResult empty = {};
  // A slot is empty only when all its bytes equal those of a value-initialised frame.
  return std::memcmp(&frame, &empty, sizeof frame) == 0;
}

void AlertPowerAndManualCheck(NodeId nodeId)
{
  LogPrint("** ALERT ** NODE %s NEEDS POWER and MANUAL OPERATION CHECK", FormatNodeId(nodeId).c_str());
  LogPrint("Press key when POWER and MANUAL OPERATION CHECK has been executed");
}

}  // namespace

const char* MaintenanceStateName(int32_t state)
{
  // A negative or too large state gets a fixed text instead of indexing past the table.
  if (state < 0 || state >= STATE_COUNT) return "UNKNOWN MAINTENANCE STATE";
  return STATE_NAMES[state];
}

uint32_t NetworkHealth_SecondCounter() { return secondCounter.load(); }
uint32_t NetworkHealth_MaintenancePeriodInForce() { return periodInForce.load(); }
bool Maintenance_SampleOutstanding() { return sampleOutstanding.load(); }

// Each call adds one second; the step acts only on a new value.
void Maintenance_AdvanceSecond() { secondCounter.fetch_add(1); }

// This clears the clock and the step's bookkeeping, so a new run starts from tick 0 with no sample
// pending.
void Maintenance_ResetCore()
{
  secondCounter = 0;
  lastSeen = 0;
  lastAction = 0;
  periodInForce = 0;
  sampleOutstanding = false;
}

void NetworkHealth_SetMaintenanceState(NodeHealthRecord* record, int32_t state)
{
  if (record == nullptr) return;
  const int32_t before = record->maintenanceState;
  // The history shifts one place left, dropping its oldest entry, and the state being left goes
  // last.
  std::memmove(&record->maintenanceStateHistory[0], &record->maintenanceStateHistory[1],
               sizeof(int32_t) * (MAINTENANCE_HISTORY_LEN - 1));
  record->maintenanceStateHistory[MAINTENANCE_HISTORY_LEN - 1] = before;
  record->maintenanceState = state;
  // The per-state count grows only on a change into a state, and only for states below UNDEFINED.
  // Other states are logged without a count.
  if (state >= 0 && state < MAINTENANCE_STATE_UNDEFINED) {
    if (state != before) record->maintenanceStateCount[state] += 1;
    LogFilePrintf(NetworkHealth_MaintenanceLog(), "Network Health Maintenance State: Node %s, %s (%u)",
                  FormatNodeId(record->nodeId).c_str(), MaintenanceStateName(state),
                  static_cast<unsigned>(record->maintenanceStateCount[state]));
  } else {
    LogFilePrintf(NetworkHealth_MaintenanceLog(), "Network Health Maintenance State: Node %s, %s",
                  FormatNodeId(record->nodeId).c_str(), MaintenanceStateName(state));
  }
  // Each change is also noted in the results, with any drift the store reports for this node.
  if (const NetworkHealthContext* context = NetworkHealth_Context()) {
    Results_MaintenanceNoted(*context, record->nodeId, "state", MaintenanceStateName(state));
    // The store's look back: a drift of this node over the last hours, if any.
    const ResultsDrift drift = Results_DriftNote(*context, record->nodeId);
    if (!drift.text.empty()) {
      LogFilePrintf(NetworkHealth_MaintenanceLog(), "%s", drift.text.c_str());
      Results_MaintenanceNoted(*context, record->nodeId, "drift", drift.text);
    }
  }
}

uint8_t NetworkHealth_MaintenanceStart()
{
  NetworkHealthContext* context = NetworkHealth_Context();
  // Start is refused without a context or with nothing to walk, and in single or full test mode.
  // An unknown mode is reset to idle and also refused. A restart from maintenance mode is allowed.
  if (context == nullptr || WalkLength(*context) == 0) return 0;
  const int32_t mode = context->testMode.load();
  if (mode == HEALTH_TEST_MODE_SINGLE) {
    LogPrint("Maintenance not possible Network Health are in SINGLE testmode ");
    return 0;
  }
  if (mode == HEALTH_TEST_MODE_FULL) {
    LogPrint("Maintenance not possible Network Health are in FULL testmode ");
    return 0;
  }
  if (mode != HEALTH_TEST_MODE_IDLE && mode != HEALTH_TEST_MODE_MAINTENANCE) {
    LogPrint("Network Health in undefined testmode %u, Reset to IDLE", static_cast<unsigned>(mode));
    context->testMode = HEALTH_TEST_MODE_IDLE;
    return 0;
  }
  if (mode == HEALTH_TEST_MODE_MAINTENANCE) LogPrint("Maintenance restart...");
  context->testMode = HEALTH_TEST_MODE_MAINTENANCE;
  LogPrint("Maintenance initiated");
  // The Long Range nodes are sampled after the classic ones, direct as in their tests.
  if (!context->longRangeUnderTest.empty())
    LogPrint("Maintenance samples the classic nodes, then the %zu Long Range nodes",
             context->longRangeUnderTest.size());
  Results_MaintenanceStarted(*context);
  context->maintenanceIndex = 0;
  // The node list is walked once from index 0. A node whose sample was never recalculated is
  // recalculated now, and each node's route change lifetime is cleared. The walk length of
  // advances brings the index back to 0.
  for (size_t i = 0; i < WalkLength(*context); ++i, AdvanceIndex(*context)) {
    const NodeId nodeId = NodeAtIndex(*context);
    NodeHealthRecord* record = NetworkHealth_Record(nodeId);
    if (record == nullptr) continue;
    if (record->sampleTaken != 0) {
      LogPrint("Node %s needs Network Health to be recalculated", FormatNodeId(nodeId).c_str());
      NetworkHealth_MaintenanceRecalc(nodeId);
    }
    record->rcLifetime = 0;
    record->rcLifetimeReported = 0;
  }
  lastAction = secondCounter.load();
  // A sample period set in the context wins. Otherwise MAINTENANCE_AUTO_PERIOD_S is shared among
  // the walked nodes, rounded down by integer division and never below 1 s.
  const uint32_t period = context->samplePeriod > 0
                              ? static_cast<uint32_t>(context->samplePeriod)
                              : std::max<uint32_t>(1, MAINTENANCE_AUTO_PERIOD_S / uint32_t(WalkLength(*context)));
  periodInForce = period;
  context->maintenanceIndex = 0;
  LogPrint("Maintenance start tick %lu, sample period %u seconds", static_cast<unsigned long>(lastAction), period);
  return 1;
}

uint8_t NetworkHealth_MaintenanceStop()
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr || WalkLength(*context) == 0) return 0;
  // Only maintenance mode is stopped, and stopping it also stops any flagged rediscovery. An
  // unknown mode is reset to idle but reported as not stopped.
  switch (const int32_t mode = context->testMode.load()) {
    case HEALTH_TEST_MODE_IDLE: LogPrint("Not in Network Health Maintenance Mode - IDLE"); return 0;
    case HEALTH_TEST_MODE_SINGLE: LogPrint("Not in Network Health Maintenance Mode - SINGLE"); return 0;
    case HEALTH_TEST_MODE_FULL: LogPrint("Not in Network Health Maintenance Mode - FULL"); return 0;
    case HEALTH_TEST_MODE_MAINTENANCE:
      context->testMode = HEALTH_TEST_MODE_IDLE;
      context->running = 0;
      NetworkHealth_StopFlaggedRediscovery();
      LogPrint("Network Health Maintenance Mode stopped");
      Results_MaintenanceEnded();
      return 1;
    default:
      LogPrint("Not in Network Health Maintenance Mode - Undefined mode %i, Reset to IDLE", mode);
      context->testMode = HEALTH_TEST_MODE_IDLE;
      context->running = 0;
      return 0;
  }
}

void Maintenance_HandleEvents()
{
  MaintenanceEventKind kind;
  // Queued completions are handled here, on the calling thread; the completion callbacks only post
  // events.
  while (Maintenance_TakeEvent(kind)) {
    if (kind == MAINTENANCE_EVENT_SAMPLE_DONE)
      Maintenance_HandleSample();
    else
      Maintenance_HandleTestDone();
  }
}

void NetworkHealth_MaintenanceStep()
{
  // The gates run in order: pending events, the mode, an outstanding sample, a new second tick,
  // then the period since the last action.
  Maintenance_HandleEvents();
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr || context->testMode.load() != HEALTH_TEST_MODE_MAINTENANCE) return;
  // One frame at a time: the next step waits for the sample's completion.
  if (sampleOutstanding.load()) return;
  const uint32_t counter = secondCounter.load();
  if (counter == lastSeen) return;
  lastSeen = counter;
  // The unsigned difference still holds when the counter wraps. Example: with period 5 and the
  // last action at tick 100, ticks 101 to 104 return and tick 105 acts.
  if (counter - lastAction < periodInForce.load()) return;
  // While a rediscovery runs, the period restarts without touching any node.
  if (Flag(context->fullRediscoveryRunning).load() != 0 || Flag(context->flaggedRediscoveryRunning).load() != 0) {
    lastAction = counter;
    return;
  }
  // The walk may have shrunk since the last step.
  if (context->maintenanceIndex >= WalkLength(*context)) context->maintenanceIndex = 0;
  const NodeId nodeId = NodeAtIndex(*context);
  NodeHealthRecord* record = NetworkHealth_Record(nodeId);
  // The priority is a requested full rediscovery first, then rediscovery of flagged nodes at the
  // start of a round, then a recalculation of a node holding a sample, and otherwise a new sample.
  if (Flag(context->fullRediscoveryRequested).load() != 0) {
    LogPrint("Maintenance: Full network rediscovery - Current Node %s", FormatNodeId(nodeId).c_str());
    // Set first: a rediscovery that ends inside the start clears it again.
    Flag(context->fullRediscoveryRunning).store(1);
    // If the start fails, the running flag is cleared again, so the step does not wait for a
    // rediscovery that never began.
    if (NetworkManagement_ReDiscovery_Start(NetworkHealth_FullRediscoveryDone) == 0)
      Flag(context->fullRediscoveryRunning).store(0);
  } else if (AnyNodeNeedsRediscovery(*context) && context->maintenanceIndex == 0) {
    // Rounds count only while some classic node is flagged and the walk is back at index 0. After
    // roundsBeforeRediscovery such rounds the flagged nodes are rediscovered and the count
    // restarts.
    context->maintenanceRound += 1;
    if (context->maintenanceRound >= context->roundsBeforeRediscovery) {
      LogPrint("Maintenance: Rediscovery of flagged nodes trickered");
      context->maintenanceRound = 0;
      Flag(context->flaggedRediscoveryRunning).store(1);
      if (NetworkHealth_RediscoverFlagged() == 0) Flag(context->flaggedRediscoveryRunning).store(0);
    }
  } else if (record != nullptr && record->sampleTaken != 0) {
    LogPrint("Maintenance: Recalc - Node %s", FormatNodeId(nodeId).c_str());
    Maintenance_HandleSample();
  } else if (record != nullptr) {
    LogPrint("Maintenance: Sample - Node %s, NH %02u, NB %u", FormatNodeId(nodeId).c_str(),
             static_cast<unsigned>(record->nh), static_cast<unsigned>(record->neighborCount));
    // The flag is set before sending, so a completion posted during the send cannot be
    // overwritten. It is cleared if the send is refused.
    sampleOutstanding = true;
    NetworkHealth_SampleBackgroundRssi(HEALTH_SIGNAL_MAINTENANCE);
    if (NetworkHealth_SendMeasuredFrame(nodeId, SAMPLE_FRAME, HEALTH_TEST_FRAME_LEN,
                                        NetworkHealth_MaintenanceSampleDone) == 0)
      sampleOutstanding = false;  // sampled again one period later
  }
  // Every path that reaches here restarts the period, a refused send included.
  lastAction = counter;
}

// Completions only post events, and their work runs in Maintenance_HandleEvents at the next step.
void NetworkHealth_MaintenanceSampleDone(uint8_t, uint16_t) { Maintenance_PostEvent(MAINTENANCE_EVENT_SAMPLE_DONE); }
void NetworkHealth_MaintenanceTestDone(uint8_t) { Maintenance_PostEvent(MAINTENANCE_EVENT_TEST_DONE); }

bool Maintenance_Draining();

void Maintenance_HandleSample()
{
  // This handles the node at the current index, which the step did not advance while the sample
  // was out.
  sampleOutstanding = false;
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr || WalkLength(*context) == 0) return;
  const NodeId nodeId = NodeAtIndex(*context);
  NodeHealthRecord* record = NetworkHealth_Record(nodeId);
  uint8_t started = 0;
  if (record != nullptr && record->sampleTaken != 0) {
    NetworkHealth_MaintenanceRecalc(nodeId);
    Results_MaintenanceSampled(*context, *record);
    // A stopping loop starts no test; the node stays listed for the next run.
    if (NeedsHealthTest(*context, nodeId) && !Maintenance_Draining()) {
      // Single mode and the node are set before the start, because the start reads them. If the
      // start fails the mode goes back to maintenance, and the node stays flagged.
      context->testMode = HEALTH_TEST_MODE_SINGLE;
      context->singleNodeId = nodeId;
      started = NetworkHealthStart(NetworkHealth_MaintenanceTestDone);
      LogPrint("Maintenance Network Health Update needed for Node %s - %s", FormatNodeId(nodeId).c_str(),
               started ? "Initiated" : "Failed initiation");
      if (started != 0)
        SetNeedsHealthTest(*context, nodeId, false);
      else
        context->testMode = HEALTH_TEST_MODE_MAINTENANCE;  // else no step would run again
    }
  }
  // After a started test the index stays on the node until Maintenance_HandleTestDone advances it.
  if (started == 0) AdvanceIndex(*context);
}

void NetworkHealth_MaintenanceRecalc(NodeId nodeId)
{
  NodeHealthRecord* record = NetworkHealth_Record(nodeId);
  // Nothing is done when the record is missing or belongs to another ID.
  if (record == nullptr || record->nodeId != nodeId) return;
  NetworkHealthContext* context = NetworkHealth_Context();
  NetworkHealth_ResetStatistics(record);
  // The window always holds 10 slots; a node never tested has no count of its own.
  record->tries = HEALTH_FRAMES_PER_ROUND;
  // The threshold is set once, from the baseline latency plus the margin, and kept after that.
  if (record->routeChangeThreshold == 0 && context != nullptr)
    record->routeChangeThreshold = context->baselineLatency + HEALTH_ROUTE_CHANGE_MARGIN_MS;
  const bool longRange = IsLongRangeNodeId(nodeId);
  for (int slot = 0; slot < HEALTH_FRAMES_PER_ROUND; ++slot) {
    NetworkHealth_AccumulateFrame(record, slot);
    if (longRange)
      NetworkHealth_AnalyseLongRangeFrame(record, slot, 0);
    else
      NetworkHealth_AnalyseRoute(record, slot, 0);
  }
  // Only the newest slot's route change adds to the lifetime, and not when the slot before it is
  // empty.
  const TestFrameResult& newest = record->frames[HEALTH_FRAMES_PER_ROUND - 1];
  // The first sample after empty slots is no route change; a star has no routes to change.
  if (!longRange && newest.routeChanged != 0 && !EmptySlot(record->frames[HEALTH_FRAMES_PER_ROUND - 2]))
    record->rcLifetime += 1;
  // The NH rounds shift left and the current NH goes last before rating changes nh. That last
  // entry then holds the previous value compared below.
  std::memmove(&record->nhRound[0], &record->nhRound[1], sizeof(int32_t) * (HEALTH_ROUNDS_PER_TEST - 1));
  record->nhRound[HEALTH_ROUNDS_PER_TEST - 1] = record->nh;
  if (longRange)
    NetworkHealth_RateLongRangeWindow(record);
  else
    NetworkHealth_RateRound(record);
  // The rated NH is kept as the value before any power test, and the sample is marked used so that
  // no step recalculates it twice.
  record->nhBeforePowerTest = record->nh;
  record->sampleTaken = 0;
  NetworkHealth_MaintenanceCheck(record);
  if (record->rcLifetimeReported != record->rcLifetime) {
    record->rcLifetimeReported = record->rcLifetime;
    LogPrint("Network Health Maintenance - Route Change in Node %03u, RClifetime %i", unsigned(nodeId),
             record->rcLifetime);
  }
  if (record->nhRound[HEALTH_ROUNDS_PER_TEST - 1] != record->nh) {
    if (longRange) NetworkHealth_SetPendingIcon(*record);  // a classic node's summary below sets it
    LogPrint("Network Health Maintenance - Change detected in Node %s", FormatNodeId(nodeId).c_str());
    LogPrint("Network Health Maintenance - NH was %u, now %u",
             static_cast<unsigned>(record->nhRound[HEALTH_ROUNDS_PER_TEST - 1]), static_cast<unsigned>(record->nh));
    if (!longRange) NetworkHealth_PrintSummary(record, 0);
  }
}

void NetworkHealth_MaintenanceCheck(NodeHealthRecord* record)
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (record == nullptr || context == nullptr) return;
  const NodeId nodeId = record->nodeId;
  const std::string id = FormatNodeId(nodeId);
  const int32_t per = record->per;
  const int32_t neighbors = record->neighborCount;
  const bool awaitingRediscovery = NetworkHealth_InList(context->needsRediscovery, nodeId);
  // Long Range nodes never count route changes (rcLifetime stays 0).
  const bool rcCondition = record->rcLifetime != 0 && record->rcLifetime + 2 > neighbors;
  // Nodes awaiting rediscovery are skipped. A PER of 1 to 9 or the route change condition flags
  // the node for a test and lowers the lifetime by one per flag.
  if (((per > 0 && per < 10) || rcCondition) && !awaitingRediscovery) {
    NetworkHealth_SetMaintenanceState(record, MAINTENANCE_STATE_NH_RUN_NODE_N_NOTFAILED);
    if (!NeedsHealthTest(*context, nodeId)) {
      LogPrint("NMSNF - Node %s flaged in 'needing Network Health Test' list", id.c_str());
      if (rcCondition)
        LogPrint("NMSNF - Node %s flaged reason: RCLifetime && (RCLiftime %u+2 > %u NB)", id.c_str(),
                 static_cast<unsigned>(record->rcLifetime), static_cast<unsigned>(neighbors));
      else
        LogPrint("NMSNF - Node %s flaged reason: PER %u inside '10 > PER > 0'", id.c_str(),
                 static_cast<unsigned>(per));
    }
    if (record->rcLifetime != 0) record->rcLifetime -= 1;
    SetNeedsHealthTest(*context, nodeId, true);
  } else if (per == 10 && !awaitingRediscovery) {
    if (context->testMode.load() == HEALTH_TEST_MODE_MAINTENANCE) {
      NetworkHealth_SetMaintenanceState(record, MAINTENANCE_STATE_USER_CHECK);
      AlertPowerAndManualCheck(nodeId);
      if (!Maintenance_WaitForUser(nodeId, "Press key when POWER and MANUAL OPERATION CHECK has been executed"))
        return;
      NetworkHealth_SetMaintenanceState(record, MAINTENANCE_STATE_USER_CHECK_DONE);
    }
    if (!NeedsHealthTest(*context, nodeId))
      LogPrint("NMSF - Node %s flaged in 'needing Network Health Test' list ", id.c_str());
    NetworkHealth_SetMaintenanceState(record, MAINTENANCE_STATE_NH_RUN_NODE_N_FAILED);
    SetNeedsHealthTest(*context, nodeId, true);
  }
}

void Maintenance_HandleTestDone()
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr || WalkLength(*context) == 0) return;
  // Maintenance mode comes back first, replacing the single mode set for the test.
  context->testMode = HEALTH_TEST_MODE_MAINTENANCE;
  const NodeId nodeId = NodeAtIndex(*context);
  const std::string id = FormatNodeId(nodeId);
  // A star has no routes: neither form of rediscovery helps a Long Range node, so one
  // rated 7 or below goes to the user's power and manual operation check.
  const bool longRange = IsLongRangeNodeId(nodeId);
  NodeHealthRecord* record = NetworkHealth_Record(nodeId);
  if (record != nullptr) {
    const int32_t state = record->maintenanceState;
    const int32_t per = record->per;
    const int32_t nh = record->nh;
    // An NH above 7 clears the state.
    if (nh > 7) {
      NetworkHealth_SetMaintenanceState(record, MAINTENANCE_STATE_IDLE);
    } else if (!longRange && nh != 0 &&
               (state != MAINTENANCE_STATE_NH_RUN_NODE_N_NOTFAILED || (per <= 2 && nh > 1))) {
      NetworkHealth_SetMaintenanceState(record, MAINTENANCE_STATE_FLAG_NODE_REDISCOV);
      if (!NetworkHealth_InList(context->needsRediscovery, nodeId))
        LogPrint("Node %03u flagged in 'needing Rediscovery' list", unsigned(nodeId));
      NetworkHealth_SetInList(context->needsRediscovery, nodeId, true);
      NetworkHealth_SetMaintenanceState(record, MAINTENANCE_STATE_IDLE);
    } else if (!longRange && state == MAINTENANCE_STATE_NH_RUN_NODE_N_FAILED) {
      NetworkHealth_SetMaintenanceState(record, MAINTENANCE_STATE_USER_FULL_REDISCOV_DO);
      LogPrint("NMC - Node %03u trickered 'full network Rediscovery'", unsigned(nodeId));
      LogPrint("** ALERT ** NODE %03u TRICKERED FULL NETWORK REDISCOVERY", unsigned(nodeId));
      LogPrint("Press key when to initiate FULL NETWORK REDISCOVERY");
      if (Maintenance_WaitForUser(nodeId, "Press key when to initiate FULL NETWORK REDISCOVERY"))
        Flag(context->fullRediscoveryRequested).store(1);
    } else {
      NetworkHealth_SetMaintenanceState(record, MAINTENANCE_STATE_USER_CHECK);
      AlertPowerAndManualCheck(nodeId);
      if (Maintenance_WaitForUser(nodeId, "Press key when POWER and MANUAL OPERATION CHECK has been executed")) {
        NetworkHealth_SetMaintenanceState(record, MAINTENANCE_STATE_USER_CHECK_DONE);
        if (!NeedsHealthTest(*context, nodeId))
          LogPrint("NMC - Node %s flaged in 'needing Network Health Test' list ", id.c_str());
        NetworkHealth_SetMaintenanceState(record, MAINTENANCE_STATE_NH_RUN_NODE_N_FAILED);
        SetNeedsHealthTest(*context, nodeId, true);
      }
    }
  }
  // The walk advances after every completed test, whichever branch ran, including a declined wait.
  AdvanceIndex(*context);
}

void NetworkHealth_FullRediscoveryDone(uint8_t status)
{
  // Both the running and requested flags are cleared, so the step neither waits on the rediscovery
  // nor starts it again. The loop is then woken.
  if (NetworkHealthContext* context = NetworkHealth_Context()) {
    Flag(context->fullRediscoveryRunning).store(0);
    Flag(context->fullRediscoveryRequested).store(0);
  }
  LogPrint("Maintenance Network Full Rediscovery stopped - Status %u", status);
  Maintenance_Wake();
}
