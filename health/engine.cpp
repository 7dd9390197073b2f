// Test frames, their measurement, and the sequence of frames, rounds and nodes.
#include "health/engine.h"
#include "health/progress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "health/engine_state.h"
#include "health/health_link.h"
#include "health/long_range_health.h"
#include "health/health_links.h"
#include "health/maintenance.h"
#include "health/rating.h"
#include "health/report.h"
#include "health/results.h"
#include "health/signal.h"
#include "link/serialapi.h"
#include "services/logging.h"
#include "ui/window_ops.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

std::atomic<NodeHealthRecord*> currentRecord{nullptr};
std::atomic<TestFrameResult*> currentSlot{nullptr};
std::atomic<NetworkHealthSendDone> frameCompletion{nullptr};
std::atomic<NetworkHealthSendDone> measuredCompletion{nullptr};
std::atomic<int32_t> startedMode{HEALTH_TEST_MODE_IDLE};

// Latency clock of the outstanding frame. The completion may overtake the
// thread that sent the frame, so the start is claimed with an exchange: the
// sender sets it after the module accepted the frame unless the completion has
// already taken the time (it then measures from just before the request).
constexpr int64_t LATENCY_NOT_STARTED = 0;
constexpr int64_t LATENCY_CLAIMED = -1;
std::atomic<int64_t> latencyStart{LATENCY_NOT_STARTED};
std::atomic<int64_t> latencyFallbackStart{0};
// Transmit time of the last completed frame: the module's when it gave one, else measured.
std::atomic<int32_t> lastFrameLatency{0};

int64_t NowTicks() { return SteadyClock::now().time_since_epoch().count(); }

int32_t TicksToMs(int64_t ticks)
{
  return static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::duration(ticks)).count());
}

const uint8_t TEST_FRAME[HEALTH_TEST_FRAME_LEN] = {};

// A test frame the module does not take is offered again a few times; still
// refused, it is not a measurement: the node in progress is not completed (and
// the test ends when the port has gone). Refusals met while an earlier one is
// being handled on the same thread are queued, so a dead link does not nest
// node after node.
thread_local bool refusalPending = false;
thread_local bool handlingRefusal = false;

void SendChainFrame(NodeId nodeId)
{
  const std::string id = FormatNodeId(nodeId);
  for (int attempt = 1; attempt <= HEALTH_REFUSED_FRAME_TRIES; ++attempt) {
    if (NetworkHealth_SendTestFrame(nodeId, NetworkHealth_FrameDone) != 0) return;
    if (NetworkHealth_Link().PortLost()) break;
    if (attempt < HEALTH_REFUSED_FRAME_TRIES)
      LogPrint("Test frame to node %s not accepted by the module - sending it again", id.c_str());
  }
  LogPrint("Test frame to node %s not accepted by the module - not counted", id.c_str());
  refusalPending = true;
  if (handlingRefusal) return;
  handlingRefusal = true;
  while (refusalPending) {
    refusalPending = false;
    NetworkHealth_FrameRefused();
  }
  handlingRefusal = false;
}

}  // namespace

NodeHealthRecord* NetworkHealth_CurrentRecord() { return currentRecord.load(); }
int32_t NetworkHealth_StartedMode() { return startedMode.load(); }
void NetworkHealth_SetStartedMode(int32_t mode) { startedMode.store(mode); }

void NetworkHealth_ClearCurrent()
{
  currentRecord.store(nullptr);
  currentSlot.store(nullptr);
}

void NetworkHealth_ResetStatistics(NodeHealthRecord* record)
{
  record->uniqueLwr = 0;
  record->rc = 0;
  record->per = 0;
  record->avgLatency = 0;
  record->maxLatency = 0;
  record->minLatency = 2147483647;
}

void NetworkHealth_ResetRound(NodeHealthRecord* record)
{
  record->tries = 0;
  NetworkHealth_ResetStatistics(record);
  std::memset(record->linkResult, 0, sizeof record->linkResult);
  std::memset(record->frames, 0, sizeof record->frames);
}

uint8_t NetworkHealthStart(NetworkHealthDoneCallback done)
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) {
    LogPrint("Network Health not initialized - use NetworkManagement_NetworkHealth_Init");
    return 0;
  }
  if (context->nodesUnderTestCount == 0 && context->longRangeUnderTest.empty()) {
    context->running = 0;
    return 0;
  }
  NetworkHealth_RecordStart();
  context->doneCallback = done;
  context->testIndex = 0;
  context->longRangeIndex = 0;
  context->running = 0;
  NetworkHealth_SampleBackgroundRssi(HEALTH_SIGNAL_AT_TEST_START);
  startedMode.store(context->testMode.load());
  if (NetworkHealth_TakeResultsBegin())
    Results_HealthRunBegan(*context, done == NetworkHealth_MaintenanceTestDone ? HEALTH_TEST_MODE_MAINTENANCE
                                                                               : context->testMode.load());
  NetworkHealth_SetChainActive(true);
  NetworkHealth_StartNextNode();
  return 1;
}

static NodeHealthRecord* PrepareNode(NetworkHealthContext* context, NodeId nodeId)
{
  NodeHealthRecord* record = NetworkHealth_Record(nodeId);
  if (record == nullptr) return nullptr;
  record->nodeId = nodeId;
  NetworkHealth_ResetSignal(record);
  record->longRange = LongRangeFigures{};
  NetworkHealth_ForgetLinkMargins(nodeId);
  context->framesPerRound = HEALTH_FRAMES_PER_ROUND;
  context->roundsPerTest = HEALTH_ROUNDS_PER_TEST;
  record->routeChangeThreshold = context->baselineLatency + HEALTH_ROUTE_CHANGE_MARGIN_MS;
  return record;
}

static void EndWithoutNodeTest(NetworkHealthContext* context, const char* line)
{
  NetworkHealth_RecordEnd();
  context->testIndex = 0;
  context->running = 0;
  ConsoleText_Write("\n");
  LogPrint("%s", line);
  NetworkHealthDoneCallback done = context->doneCallback.load();
  if (done != nullptr) done(1);
  NetworkHealth_SetChainActive(false);
}

uint8_t NetworkHealth_StartNextNode()
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) return 0;
  const int32_t mode = context->testMode.load();
  // A stop that came after the last node's end was checked (or while the test was starting)
  // starts no node; it is looked at after the mode, which the stop clears after setting it.
  if (NetworkHealth_EndRequested()) {
    NetworkHealth_FinishRun();
    return 0;
  }
  if (mode == HEALTH_TEST_MODE_FULL) {
    // The classic nodes first, then the Long Range nodes.
    const uint8_t index = context->testIndex.load();
    const uint16_t lrIndex = context->longRangeIndex.load();
    NodeId nodeId = index < context->nodesUnderTestCount ? context->nodesUnderTest[index] : 0;
    if (nodeId == 0 && lrIndex < context->longRangeUnderTest.size()) nodeId = context->longRangeUnderTest[lrIndex];
    bool started = false;
    if (nodeId != 0) {
      LogPrint("Starting Z-Wave Network Health for Node %s", FormatNodeId(nodeId).c_str());
      NodeHealthRecord* record = PrepareNode(context, nodeId);
      // The index moves on before the first frame goes out: its completion may
      // reach the end of the node before this call returns.
      if (IsLongRangeNodeId(nodeId))
        context->longRangeIndex = uint16_t(lrIndex + 1);
      else
        context->testIndex = index + 1;
      started = NetworkHealth_StartNodeTest(record) != 0;
    }
    if (!started) EndWithoutNodeTest(context, "Done with Z-Wave Network Health");
    return started ? 1 : 0;
  }
  if (mode == HEALTH_TEST_MODE_SINGLE) {
    const NodeId nodeId = context->singleNodeId;
    int found = -1;
    for (int i = 0; i < context->nodesUnderTestCount; ++i) {
      if (context->nodesUnderTest[i] == nodeId) {
        found = i;
        break;
      }
    }
    if (found < 0 && IsLongRangeNodeId(nodeId)) {
      const auto& lr = context->longRangeUnderTest;
      const auto at = std::find(lr.begin(), lr.end(), nodeId);
      if (at != lr.end()) found = int(context->nodesUnderTestCount + (at - lr.begin()));
    }
    bool started = false;
    const std::string id = FormatNodeId(nodeId);
    if (found < 0) {
      LogPrint("Could not start Z-Wave Network Health for Node %s - Not a member of the Nodes Under Test",
               id.c_str());
    } else {
      if (found < context->nodesUnderTestCount)
        context->testIndex = static_cast<uint8_t>(found);
      else
        context->longRangeIndex = uint16_t(found - context->nodesUnderTestCount);
      LogPrint("Starting Z-Wave Network Health for Node %s", id.c_str());
      started = NetworkHealth_StartNodeTest(PrepareNode(context, nodeId)) != 0;
    }
    if (!started) EndWithoutNodeTest(context, "Could not start Z-Wave Network Health");
    return started ? 1 : 0;
  }
  LogPrint("Unknown Z-Wave Network Health test mode %i", mode);
  NetworkHealth_RecordEnd();
  NetworkHealth_SetChainActive(false);
  return 0;
}

uint8_t NetworkHealth_StartNodeTest(NodeHealthRecord* record)
{
  NetworkHealthContext* context = NetworkHealth_Context();
  currentRecord.store(record);
  if (context == nullptr || record == nullptr) {
    LogPrint("Network Health not initialized.\n");
    NetworkHealth_ClearCurrent();
    return 0;
  }
  if (!IsNetworkNodeId(record->nodeId)) {
    LogPrint("NodeID not valid must be between 1 - %u, parameter specified %u.\n", HEALTH_MAX_NODES, record->nodeId);
    NetworkHealth_ClearCurrent();
    return 0;
  }
  if (context->framesPerRound > HEALTH_FRAMES_PER_ROUND) {
    LogPrint("Testcount not valid. Min 1, Max %u.\n", HEALTH_FRAMES_PER_ROUND);
    NetworkHealth_ClearCurrent();
    return 0;
  }
  record->round = 0;
  std::memset(record->roundResults, 0, sizeof record->roundResults);
  NetworkHealth_ResetRound(record);
  currentSlot.store(&record->frames[0]);
  // Set before the first frame: a refused frame runs the node to its end inside this call.
  context->running = 1;
  SendChainFrame(record->nodeId);
  return 1;
}

uint8_t NetworkHealth_SendTestFrame(NodeId nodeId, NetworkHealthSendDone done)
{
  return NetworkHealth_SendFrame(nodeId, TEST_FRAME, HEALTH_TEST_FRAME_LEN, done);
}

uint8_t NetworkHealth_SendFrame(NodeId nodeId, const uint8_t* data, uint8_t length, NetworkHealthSendDone done)
{
  frameCompletion.store(done);
  latencyStart.store(LATENCY_NOT_STARTED);
  latencyFallbackStart.store(NowTicks());
  // Long Range nodes are reached directly: no routing options.
  const uint8_t options = IsLongRangeNodeId(nodeId) ? HEALTH_LR_TX_OPTIONS : HEALTH_TX_OPTIONS;
  const uint8_t accepted = NetworkHealth_Link().SendData(nodeId, data, length, options, NetworkHealth_SendDone);
  if (accepted != 0 && currentSlot.load() != nullptr) {
    int64_t expected = LATENCY_NOT_STARTED;
    latencyStart.compare_exchange_strong(expected, NowTicks());
  }
  return accepted;
}

static void RecordFrame(uint8_t txStatus, uint16_t txTime)
{
  const int64_t end = NowTicks();
  TestFrameResult* slot = currentSlot.load();
  // Taken before any further request: it belongs to this completion only.
  const TxStatusReport* report = slot == nullptr ? nullptr : NetworkHealth_Link().CurrentTxStatusReport();
  NodeHealthRecord* measured = currentRecord.load();
  const bool longRange = measured != nullptr && IsLongRangeNodeId(measured->nodeId);
  if (report != nullptr && longRange) {
    NetworkHealth_AddLongRangeReport(measured, *report);
  } else if (report != nullptr) {
    NetworkHealthContext* context = NetworkHealth_Context();
    NetworkHealth_AddSignalReport(measured, context != nullptr ? context->controllerNodeId : 0, *report);
  }
  int64_t start = slot != nullptr ? latencyStart.exchange(LATENCY_CLAIMED) : LATENCY_NOT_STARTED;
  if (start == LATENCY_NOT_STARTED || start == LATENCY_CLAIMED) start = latencyFallbackStart.load();
  const int32_t latency = txTime > 0 ? static_cast<int32_t>(txTime) * 10 : TicksToMs(end - start);
  lastFrameLatency.store(latency);
  if (slot == nullptr) return;
  // The slot is written in one piece once the route is known.
  TestFrameResult result = *slot;
  result.latency = latency;
  result.failed = txStatus != TRANSMIT_COMPLETE_OK ? 1 : 0;
  result.lwrFound = 0;
  NodeHealthRecord* record = currentRecord.load();
  if (record != nullptr && !IsLongRangeNodeId(record->nodeId)) {  // a star has no routes to read
    uint8_t route[5] = {};
    if (NetworkHealth_Link().GetLastWorkingRoute(record->nodeId, route) == 1) {
      std::memcpy(result.lwr.repeaters, route, HEALTH_LWR_REPEATERS);
      result.lwr.speed = route[4];
      result.lwrFound = 1;
    }
  }
  *slot = result;
}

void NetworkHealth_SendDone(uint8_t txStatus, uint16_t txTime)
{
  RecordFrame(txStatus, txTime);
  NetworkHealthSendDone done = frameCompletion.load();
  if (done != nullptr) done(txStatus, txTime);
}

int32_t NetworkHealth_LastFrameLatencyMs() { return lastFrameLatency.load(); }

void NetworkHealth_FrameRefused()
{
  if (NetworkHealth_Link().PortLost()) {
    NetworkHealth_EndTestNow(HEALTH_END_PORT_LOST);
    return;
  }
  NetworkHealth_AbandonNode();
  NetworkHealth_TestDone();
}

void NetworkHealth_AbandonNode()
{
  NodeHealthRecord* record = currentRecord.exchange(nullptr);
  currentSlot.store(nullptr);
  if (record == nullptr) return;
  NetworkHealth_AbandonLinkTests();
  // A node that has just completed (its summary under way) keeps its rating.
  if (!NetworkHealth_MarkNotCompleted(record->nodeId)) return;
  int32_t rounds = record->round;
  if (rounds < 0) rounds = 0;
  if (rounds > HEALTH_ROUNDS_PER_TEST) rounds = HEALTH_ROUNDS_PER_TEST;
  // Only the rounds it finished were measured; nothing else of it is rated.
  for (int i = rounds; i < HEALTH_ROUNDS_PER_TEST; ++i) {
    record->nhRound[i] = 0;
    record->nhRoundBeforePowerTest[i] = 0;
  }
  record->round = rounds;
  record->nh = 0;
  record->nhBeforePowerTest = 0;
  record->nhs = nullptr;
  LogPrint("Z-Wave Network Health for nodeID %s not completed - %i of %i rounds done",
           FormatNodeId(record->nodeId).c_str(), rounds, HEALTH_ROUNDS_PER_TEST);
}

void NetworkHealth_FrameDone(uint8_t, uint16_t)
{
  NodeHealthRecord* record = currentRecord.load();
  if (record == nullptr) return;
  NetworkHealth_NotifyProgress();
  NetworkHealth_PublishProgress();
  const int slot = record->tries;
  NetworkHealth_AccumulateFrame(record, slot);
  if (IsLongRangeNodeId(record->nodeId))
    NetworkHealth_AnalyseLongRangeFrame(record, slot);
  else
    NetworkHealth_AnalyseRoute(record, slot, 1);
  if (record->tries < HEALTH_FRAMES_PER_ROUND) record->tries += 1;
  if (record->tries < HEALTH_FRAMES_PER_ROUND) {
    currentSlot.store(&record->frames[record->tries]);
    SendChainFrame(record->nodeId);
    return;
  }
  NetworkHealth_EndRound(record);
}

void NetworkHealth_RoundDone()
{
  NodeHealthRecord* record = currentRecord.load();
  if (record == nullptr) return;
  NetworkHealth_NotifyProgress();
  if (record->round >= 0 && record->round < HEALTH_ROUNDS_PER_TEST) record->nhRound[record->round] = record->nh;
  const bool longRange = IsLongRangeNodeId(record->nodeId);
  Results_RoundFinished(*record);
  record->round += 1;
  if (record->round < HEALTH_ROUNDS_PER_TEST) {
    NetworkHealth_ResetRound(record);
    currentSlot.store(&record->frames[0]);
    SendChainFrame(record->nodeId);
    return;
  }
  // A node given up meanwhile (the test was ended at once) is not rated after all.
  if (!NetworkHealth_MarkRating(record->nodeId)) return;
  int32_t sum = 0;
  int32_t sumBefore = 0;
  for (int i = 0; i < HEALTH_ROUNDS_PER_TEST; ++i) {
    sum += record->nhRound[i];
    sumBefore += record->nhRoundBeforePowerTest[i];
  }
  record->nh = sum / HEALTH_ROUNDS_PER_TEST;
  record->nhBeforePowerTest = sumBefore / HEALTH_ROUNDS_PER_TEST;
  NetworkHealth_SetCategory(record);
  NetworkHealth_MarkRated(record->nodeId);
  if (longRange) {
    NetworkHealth_PrintLongRangeSummary(*record);
    Results_HealthNodeTested(*record);
  } else {
    NetworkHealth_PrintSummary(record, 1);
    // With both directions of the route's links asked for, the worker searches them and ends the node.
    if (NetworkHealth_StartLinkMargins(record)) return;
    Results_HealthNodeTested(*record);
  }
  NetworkHealth_TestDone();
}

void NetworkHealth_TestDone()
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) return;
  if (context->running.load() != 0 && context->testMode.load() == HEALTH_TEST_MODE_FULL &&
      (context->testIndex.load() < context->nodesUnderTestCount ||
       context->longRangeIndex.load() < context->longRangeUnderTest.size())) {
    NetworkHealth_StartNextNode();
    return;
  }
  NetworkHealth_FinishRun();
}

void NetworkHealth_FinishRun()
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) return;
  if (!NetworkHealth_RecordEnd()) return;  // ended already (a stop that could not wait)
  NetworkHealth_WriteReport();
  context->testIndex = 0;
  context->longRangeIndex = 0;
  context->running = 0;
  NetworkHealth_ClearCurrent();
  LogPrint("Done with Z-Wave Network Health");
  NetworkHealthDoneCallback done = context->doneCallback.load();
  if (done != nullptr) done(1);
  NetworkHealth_SetChainActive(false);
}

// A classic or Long Range node the last initialisation put under test.
static bool UnderTest(const NetworkHealthContext& context, NodeId nodeId)
{
  if (IsLongRangeNodeId(nodeId))
    return std::binary_search(context.longRangeUnderTest.begin(), context.longRangeUnderTest.end(), nodeId);
  const uint8_t* end = context.nodesUnderTest + context.nodesUnderTestCount;
  return std::find(context.nodesUnderTest, end, nodeId) != end;
}

uint8_t NetworkHealth_SendMeasuredFrame(NodeId nodeId, const uint8_t* data, uint8_t length,
                                        NetworkHealthSendDone done)
{
  if (nodeId == 0) return 0;
  NetworkHealthContext* context = NetworkHealth_Context();
  NodeHealthRecord* tracked = nullptr;
  if (context != nullptr && currentRecord.load() == nullptr && UnderTest(*context, nodeId)) {
    NodeHealthRecord* record = NetworkHealth_Record(nodeId);
    NodeHealthRecord* none = nullptr;
    if (record != nullptr && currentRecord.compare_exchange_strong(none, record)) {
      record->nodeId = nodeId;
      currentSlot.store(&record->frames[HEALTH_FRAMES_PER_ROUND - 1]);
      tracked = record;
    }
  }
  // Slide the window before the frame goes out (its completion rewrites slot 9
  // and may come before the send returns); undone when the module refuses it.
  TestFrameResult savedFrames[HEALTH_FRAMES_PER_ROUND];
  int32_t savedUniqueLwr = 0;
  if (tracked != nullptr) {
    std::memcpy(savedFrames, tracked->frames, sizeof savedFrames);
    savedUniqueLwr = tracked->uniqueLwr;
    if (!tracked->frames[0].failed) {
      tracked->uniqueLwr -= 1;
      if (tracked->frames[1].uniqueLwr) tracked->uniqueLwr -= 1;
    }
    std::memmove(&tracked->frames[0], &tracked->frames[1], sizeof(TestFrameResult) * (HEALTH_FRAMES_PER_ROUND - 1));
    if (!tracked->frames[0].failed) {
      tracked->frames[0].uniqueLwr = 1;
      tracked->uniqueLwr += 1;
    }
  }
  measuredCompletion.store(done);
  const uint8_t accepted = NetworkHealth_SendFrame(nodeId, data, length, NetworkHealth_MeasuredFrameDone);
  if (accepted == 0 && tracked != nullptr) {
    // No completion will come: restore the window and release the record.
    std::memcpy(tracked->frames, savedFrames, sizeof savedFrames);
    tracked->uniqueLwr = savedUniqueLwr;
    NetworkHealth_ClearCurrent();
  }
  return accepted;
}

void NetworkHealth_MeasuredFrameDone(uint8_t txStatus, uint16_t txTime)
{
  NodeHealthRecord* record = currentRecord.load();
  if (currentSlot.load() != nullptr && record != nullptr) record->sampleTaken = 1;
  NetworkHealth_ClearCurrent();
  NetworkHealthSendDone done = measuredCompletion.load();
  if (done != nullptr) done(txStatus, txTime);
}
