// Initialisation, the start/stop command, the node-information phase and the
// wait for the end of a test.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "health/engine.h"
#include "health/engine_state.h"
#include "health/maintenance.h"
#include "health/health_link.h"
#include "health/long_range_health.h"
#include "health/health_links.h"
#include "health/neighbors.h"
#include "health/powerlevel.h"
#include "health/progress.h"
#include "health/rediscovery.h"
#include "health/report.h"
#include "health/results.h"
#include "network/health_hooks.h"
#include "network/long_range.h"
#include "network/network_init.h"
#include "network/node_table.h"
#include "services/logging.h"
#include "services/timer_manager.h"
#include "ui/window_ops.h"

std::atomic<uint8_t> TestBusy{0};

namespace {

NetworkHealthContext theContext;
std::atomic<NetworkHealthContext*> currentContext{nullptr};

const uint8_t abNeedForPowerLevelSupport[] = {0x17, 0xBA, 0xBE};
constexpr size_t CAPABILITY_MASK_OFFSET = 8;  // after version .. product id
// How long a test ended at once waits for a node being rated on another thread.
constexpr std::chrono::milliseconds RATING_WAIT_LIMIT{2000};

// Node-information phase: list index of the request and the held timer job.
std::atomic<uint8_t> nodeInfoIndex{0};
std::atomic<uint32_t> nodeInfoTimerId{0};
// Set while a test asks its nodes for their node information, before the first node's rounds.
std::atomic<bool> nodeInfoPhase{false};

// End-of-test wait: the waiter is woken for the end only; movement (every frame) just
// moves its idle deadline, which it looks at when that deadline comes.
std::mutex waitLock;
std::condition_variable waitChanged;
bool chainActive = false;
std::chrono::steady_clock::time_point lastMovedAt{};

void DefaultReinitialise()
{
  NodeList_Clear();
  NetworkManagement_Init(true);
}
std::atomic<void (*)()> reinitialise{DefaultReinitialise};
std::atomic<void (*)(bool)> initExtension{nullptr};
std::atomic<bool> initialisedOnce{false};

uint8_t HookInitialise(const uint8_t* capabilities, const uint8_t* listeningNodes, uint8_t listeningNodeCount,
                       const uint8_t* flirsFlags, uint8_t repeaterCount)
{
  return NetworkManagement_NetworkHealth_Init(capabilities, listeningNodes, listeningNodeCount, flirsFlags,
                                              repeaterCount, &TheNetworkHealthContext());
}

void OnNodeInfoTimer(uint32_t timerId)
{
  // Only the path that takes the held id continues the phase.
  uint32_t expected = timerId;
  if (!nodeInfoTimerId.compare_exchange_strong(expected, 0)) return;
  NetworkHealth_NodeInfoContinue(static_cast<uint8_t>(timerId));
}

}  // namespace

NetworkHealthContext& TheNetworkHealthContext() { return theContext; }
NetworkHealthContext* NetworkHealth_Context() { return currentContext.load(); }
void NetworkHealth_SetContext(NetworkHealthContext* context) { currentContext.store(context); }

NodeHealthRecord* NetworkHealth_Record(NodeId nodeId)
{
  NetworkHealthContext* context = currentContext.load();
  if (context == nullptr) return nullptr;
  if (IsLongRangeNodeId(nodeId)) {
    auto found = context->longRangeRecords.find(nodeId);
    return found == context->longRangeRecords.end() ? nullptr : found->second.get();
  }
  if (nodeId < 1 || nodeId > HEALTH_MAX_NODES) return nullptr;
  return &context->nodes[nodeId - 1];
}

const uint8_t* NetworkHealth_CommandClasses(uint8_t nodeId)
{
  if (nodeId < 1 || nodeId > HEALTH_MAX_NODES) return nullptr;
  // The node table hands out copies; this one lives until the next call on this thread.
  thread_local NodeRecord copy;
  copy = NodeTable.Get(nodeId);
  return copy.commandClasses;
}

void NetworkHealth_SetReinitialise(void (*reinit)()) { reinitialise.store(reinit ? reinit : DefaultReinitialise); }
void NetworkHealth_Reinitialise() { reinitialise.load()(); }
void NetworkHealth_SetInitExtension(void (*extension)(bool firstCall)) { initExtension.store(extension); }

uint8_t SerialApiFunctionsSupported(const uint8_t* functionIds, size_t count)
{
  NetworkHealthContext* context = currentContext.load();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t id = functionIds[i];
    if (context == nullptr || id == 0) return 0;
    if ((context->capabilities[(id - 1) / 8] & (1u << ((id - 1) % 8))) == 0) return 0;
  }
  return 1;
}

uint8_t NetworkManagement_NetworkHealth_Init(const uint8_t* capabilities, const uint8_t* nodesUnderTest,
                                             uint8_t nodesUnderTestCount, const uint8_t* flirsFlags,
                                             uint8_t repeaterCount, NetworkHealthContext* context)
{
  // A rediscovery of the network read before ends here with what it measured.
  NetworkHealth_EndFlaggedRediscovery(HEALTH_END_STOPPED);
  NetworkHealth_EndNetworkRediscovery(HEALTH_END_STOPPED);
  currentContext.store(context);
  if (context == nullptr) return 0;
  const bool firstCall = !initialisedOnce.exchange(true);

  // A test still sending keeps the lists and neighbour data it is working on.
  const bool busy = NetworkHealth_TestActive();
  if (!busy) {
    std::memset(context->capabilities, 0, sizeof context->capabilities);
    if (capabilities != nullptr)
      std::memcpy(context->capabilities, capabilities + CAPABILITY_MASK_OFFSET, HEALTH_FUNCTION_MASK_LEN);
    const uint8_t count = nodesUnderTest != nullptr && nodesUnderTestCount <= HEALTH_MAX_NODES
                              ? nodesUnderTestCount
                              : (nodesUnderTest != nullptr ? HEALTH_MAX_NODES : 0);
    std::memset(context->nodesUnderTest, 0, sizeof context->nodesUnderTest);
    if (count > 0) std::memcpy(context->nodesUnderTest, nodesUnderTest, count);
    context->nodesUnderTestCount = count;
    std::memset(context->flirsFlags, 0, sizeof context->flirsFlags);
    if (flirsFlags != nullptr) std::memcpy(context->flirsFlags, flirsFlags, HEALTH_MAX_NODES);
    context->repeaterCount = repeaterCount;
    NetworkHealth_TakeLongRangeNodes(*context);
  }
  context->running = 0;
  context->testMode = HEALTH_TEST_MODE_IDLE;
  context->samplePeriod = 0;
  context->roundsBeforeRediscovery = 5;

  CHealthLink& link = NetworkHealth_Link();
  const auto start = std::chrono::steady_clock::now();
  link.GetSUCNodeID();
  context->baselineLatency = static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  uint8_t ownNodeId = 0;
  link.MemoryGetID(context->homeId, &ownNodeId);
  context->controllerNodeId = ownNodeId;

  if (!busy) NetworkHealth_UpdateAllNeighbors();
  if (!busy) Results_NodeListRead(*context);
  if (auto extension = initExtension.load()) extension(firstCall);

  context->powerLevelSupported =
      SerialApiFunctionsSupported(abNeedForPowerLevelSupport, sizeof abNeedForPowerLevelSupport);
  return SerialApiFunctionsSupported(NETWORK_ESSENTIAL_FUNCTIONS, sizeof NETWORK_ESSENTIAL_FUNCTIONS);
}

void NetworkHealth_InstallHooks()
{
  NetworkHealthHooks hooks = GetNetworkHealthHooks();
  hooks.initialise = HookInitialise;
  hooks.nodeInformationReceived = NetworkHealth_NodeInformationReceived;
  hooks.powerLevelCommand = PowerLevelTest_HandleCommand;
  hooks.portLost = NetworkHealth_PortLost;
  SetNetworkHealthHooks(hooks);
  NetworkHealth_InstallMaintenanceHooks();
}

static void LogModeChange(int32_t before, int32_t after)
{
  if (before != after) LogPrint("Network Health Test Mode change from %u to %u", before, after);
}

static void StopRunningTest(NetworkHealthContext* context, int32_t mode)
{
  // First: a step that takes its turn from here on sees the stop (also one that is starting
  // the test and has not marked it active yet); a new test's start forgets it.
  NetworkHealth_RequestEnd(HEALTH_END_STOPPED);
  if (context != nullptr && context->nodesUnderTestCount > 0) {
    context->running = 0;
    if (mode == HEALTH_TEST_MODE_SINGLE)
      LogPrint("Stopping Z-Wave Network Health Test for Node %i", int(CurrentNodeId.load()));
    else
      LogPrint("Stopping Z-Wave Network Health Test");
  }
  TestBusy = 0;
  if (context != nullptr) context->testMode = HEALTH_TEST_MODE_IDLE;
  NetworkHealth_StopLinkMargins(false);
  // A stop during the node-information phase ends it: no node test would start after it.
  // Without a held request the step in flight ends the phase when it looks at the stop.
  if (const uint32_t held = nodeInfoTimerId.exchange(0)) {
    TheTimerManager().Cancel(held);
    NetworkHealth_EndBeforeNodeTests();
  }
}

void NetworkHealth_EndBeforeNodeTests()
{
  nodeInfoPhase = false;
  nodeInfoIndex = 0;
  TestBusy = 0;
  if (NetworkHealth_RecordEnd()) NetworkHealth_WriteReport();  // no node was tested: it says how the test ended
  NetworkHealth_SetChainActive(false);
}

void NetworkHealth_TestCommand(int32_t mode)
{
  NetworkHealthContext* context = currentContext.load();
  const int32_t before = context != nullptr ? context->testMode.load() : HEALTH_TEST_MODE_IDLE;
  if (TestBusy.load() != 0) {
    // A press while a test runs stops it after the node in progress. The network is
    // not read again here: the node in progress is still using the lists.
    StopRunningTest(context, mode);
    if (context != nullptr) LogModeChange(before, context->testMode.load());
    return;
  }
  if (NetworkHealth_TestActive()) {
    NodeHealthRecord* record = NetworkHealth_CurrentRecord();
    LogPrint("Network Health Test not started - node %03u of the stopped test is still being tested",
             record != nullptr ? record->nodeId : 0);
    return;
  }
  reinitialise.load()();
  context = currentContext.load();
  if (context == nullptr) {
    LogPrint("Network Health not initialized - use NetworkManagement_NetworkHealth_Init");
    return;
  }
  if (context->nodesUnderTestCount == 0 && context->longRangeUnderTest.empty()) {
    TestBusy = 0;
    LogPrint("No Nodes in network eligible for establishing Z-Wave Network Health");
  } else {
    // Set before the start: a test that ends at once clears it again from its completion.
    TestBusy = 1;
    if (NetworkHealth_BeginTest(mode) == 0) TestBusy = 0;
  }
  LogModeChange(before, context->testMode.load());
}

void NetworkHealth_StopTest()
{
  NetworkHealthContext* context = currentContext.load();
  const int32_t before = context != nullptr ? context->testMode.load() : HEALTH_TEST_MODE_IDLE;
  StopRunningTest(context, before);
  if (context != nullptr) LogModeChange(before, context->testMode.load());
}

void NetworkHealth_EndTestNow(HealthTestEnd reason)
{
  NetworkHealth_EndFlaggedRediscovery(reason);
  NetworkHealth_EndNetworkRediscovery(reason);
  if (!NetworkHealth_TestActive()) return;
  NetworkHealth_RequestEnd(reason);
  NetworkHealthContext* context = currentContext.load();
  const int32_t before = context != nullptr ? context->testMode.load() : HEALTH_TEST_MODE_IDLE;
  const bool inNodeInfoPhase = nodeInfoTimerId.load() != 0;
  StopRunningTest(context, before);
  if (context != nullptr) LogModeChange(before, context->testMode.load());
  if (inNodeInfoPhase) return;  // ended with its report by the stop
  NetworkHealth_AbandonNode();
  // A node whose rounds ended just before (rated on another thread) is in the report, and so
  // is what its links' search measured before it was ended.
  NetworkHealth_WaitRatings(RATING_WAIT_LIMIT);
  NetworkHealth_StopLinkMargins(true);
  NetworkHealth_WaitLinkMargins(RATING_WAIT_LIMIT);
  NetworkHealth_TestDone();
}

void NetworkHealth_PortLost() { NetworkHealth_EndTestNow(HEALTH_END_PORT_LOST); }

uint8_t NetworkHealth_BeginTest(int32_t mode)
{
  NetworkHealthContext* context = currentContext.load();
  if (context == nullptr) return 0;
  context->testMode = mode;
  NetworkHealth_RecordStart();
  NetworkHealth_SetStartedMode(mode);
  for (int i = 0; i < context->nodesUnderTestCount; ++i) {
    if (!NodeTable.HasCommandClasses(context->nodesUnderTest[i])) {
      NetworkHealth_SetChainActive(true);
      nodeInfoPhase = true;
      DoRequestForNodeInformation(static_cast<uint8_t>(i));
      return 1;
    }
  }
  return NetworkHealth_StartInMode();
}

void DoRequestForNodeInformation(uint8_t listIndex)
{
  NetworkHealthContext* context = currentContext.load();
  if (context == nullptr) return;
  NetworkHealth_NotifyProgress();
  nodeInfoIndex = listIndex;
  NetworkHealth_PublishProgress();
  CTimerManager& timers = TheTimerManager();
  if (uint32_t held = nodeInfoTimerId.exchange(0)) timers.Cancel(held);
  const uint32_t timerId = timers.Start(HEALTH_NODE_INFO_WAIT_S, OnNodeInfoTimer);
  if (timerId == 0) {
    LogPrint("DoRequestForNodeInformation no timer! ERROR!");
    nodeInfoPhase = false;
    if (NetworkHealth_StartInMode() == 0) {
      LogPrint("Network Health Test could not be started - FAILED");
      NetworkHealth_Stopped(0);
    }
    return;
  }
  nodeInfoTimerId = timerId;
  // A stop that came after the previous request was taken found none held: this one ends
  // the phase unless the stop has already taken it.
  if (NetworkHealth_EndRequested()) {
    if (const uint32_t held = nodeInfoTimerId.exchange(0)) {
      timers.Cancel(held);
      NetworkHealth_EndBeforeNodeTests();
    }
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const uint8_t nodeId = context->nodesUnderTest[listIndex];
  if (NetworkHealth_Link().RequestNodeInfo(nodeId, NetworkHealth_NodeInfoSent) != 0) {
    LogPrint("ZW_RequestNodeInfo has been initiated for node %u", nodeId);
  } else {
    LogPrint("ZW_RequestNodeInfo could not be initiated for node %u", nodeId);
    LogPrint("Timeout callback function will initiate and try with next node");
  }
}

void NetworkHealth_NodeInfoSent(uint8_t txStatus)
{
  NetworkHealthContext* context = currentContext.load();
  const uint8_t nodeId = context != nullptr ? context->nodesUnderTest[nodeInfoIndex.load()] : 0;
  if (txStatus != 0)
    LogPrint("Request Node Info transmit failed to node %03d", nodeId);
  else
    LogPrint("Request Node Info transmitted successfully to node %03d", nodeId);
}

void NetworkHealth_NodeInformationReceived(uint8_t)
{
  const uint32_t held = nodeInfoTimerId.exchange(0);
  if (held == 0) return;
  TheTimerManager().Cancel(held);
  NetworkHealth_NodeInfoContinue(static_cast<uint8_t>(held));
}

void NetworkHealth_NodeInfoContinue(uint8_t)
{
  NetworkHealthContext* context = currentContext.load();
  if (context == nullptr) return;
  // The caller took the held request, so a stop found none: the phase ends here.
  if (NetworkHealth_EndRequested()) {
    NetworkHealth_EndBeforeNodeTests();
    return;
  }
  for (int i = nodeInfoIndex.load() + 1; i < context->nodesUnderTestCount; ++i) {
    if (!NodeTable.HasCommandClasses(context->nodesUnderTest[i])) {
      DoRequestForNodeInformation(static_cast<uint8_t>(i));
      return;
    }
  }
  nodeInfoIndex = 0;
  nodeInfoPhase = false;
  TestBusy = 1;
  if (NetworkHealth_StartInMode() == 0) {
    TestBusy = 0;
    LogPrint("NetworkHealthStart Failed to start Network Health Test");
  }
}

uint8_t NetworkHealth_StartInMode()
{
  NetworkHealthContext* context = currentContext.load();
  uint8_t started = 0;
  if (context != nullptr) {
    const int32_t mode = context->testMode.load();
    // Looked at after the mode: a stop sets the end request before it clears the mode.
    if (NetworkHealth_EndRequested()) {
      NetworkHealth_EndBeforeNodeTests();
      return 1;
    }
    if (mode == HEALTH_TEST_MODE_SINGLE) context->singleNodeId = CurrentNodeId.load();
    if (mode == HEALTH_TEST_MODE_SINGLE || mode == HEALTH_TEST_MODE_FULL)
      started = NetworkHealthStart(NetworkHealth_Stopped);
  }
  if (started == 0) {
    NetworkHealth_RecordEnd();
    NetworkHealth_SetChainActive(false);
  }
  return started;
}

void NetworkHealth_Stopped(uint8_t status)
{
  TestBusy = 0;
  LogPrint("Network Health stopped - Status %u", status);
}

bool NetworkHealth_TestActive()
{
  std::lock_guard<std::mutex> lock(waitLock);
  return chainActive;
}

bool NetworkHealth_AskingNodeInformation(int& listIndex)
{
  if (!nodeInfoPhase.load() || !NetworkHealth_TestActive()) return false;
  listIndex = nodeInfoIndex.load();
  return true;
}

void NetworkHealth_SetChainActive(bool active)
{
  {
    std::lock_guard<std::mutex> lock(waitLock);
    chainActive = active;
    lastMovedAt = std::chrono::steady_clock::now();
  }
  waitChanged.notify_all();
}

void NetworkHealth_NotifyProgress()
{
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(waitLock);
  lastMovedAt = std::max(lastMovedAt, now);
}

bool NetworkHealth_WaitTestEnd(std::chrono::milliseconds idleLimit)
{
  std::unique_lock<std::mutex> lock(waitLock);
  const auto start = std::chrono::steady_clock::now();
  while (chainActive) {
    const auto deadline = std::max(start, lastMovedAt) + idleLimit;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    waitChanged.wait_until(lock, deadline, [] { return !chainActive; });
  }
  return true;
}
