#include "health/rediscovery.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "health/neighbors.h"
#include "health/rediscovery_update.h"
#include "health/results.h"
#include "link/serialapi.h"
#include "services/logging.h"

namespace {

// Network form: set from its start to its end.
std::atomic<bool> networkActive{false};
// Single-node form: set by the first node update and left set.
std::atomic<bool> nodeActive{false};
// Network form: node ID of the current step.
std::atomic<uint8_t> currentNode{0};
// Flagged form: completion of the current single-node update.
std::atomic<NetworkHealthDoneCallback> nodeCompletion{nullptr};
// The flagged form runs from a chain; its running flag is read by maintenance.
std::atomic<bool> flaggedActive{false};

std::atomic_ref<uint8_t> FlaggedRunning(NetworkHealthContext& context)
{
  return std::atomic_ref<uint8_t>(context.flaggedRediscoveryRunning);
}

// A rediscovery pass being measured. Started from the command thread, added to
// from the link's dispatcher or the timer worker, and ended early from whichever
// thread stops, ends or re-reads the network.
struct RediscoveryPass {
  explicit RediscoveryPass(std::atomic<bool>* running = nullptr) : stepRunning(running) {}
  std::mutex lock;
  SweepResult result;                    // under lock
  bool open = false;                     // under lock: a pass is being measured
  bool stopRequested = false;            // under lock: end after the node in progress
  std::atomic<bool>* const stepRunning;  // set by each step, cleared when the pass closes
};

// The flagged form's passes (its step flag is cleared with the pass).
RediscoveryPass flaggedPass(&flaggedActive);
// The network form's passes (networkActive is cleared after its end).
RediscoveryPass networkPass;

void BeginPass(RediscoveryPass& pass, const NetworkHealthContext& context, const char* kind)
{
  std::lock_guard<std::mutex> lock(pass.lock);
  if (pass.open) return;
  pass.result = SweepResult{};
  pass.result.network = Results_Network(context);
  pass.result.kind = kind;
  pass.result.startedAt = std::time(nullptr);
  pass.open = true;
  pass.stopRequested = false;
}

// Keeps a node's outcome; false when no pass is open (it was ended before this report).
bool KeepNode(RediscoveryPass& pass, SweepNodeResult node)
{
  std::lock_guard<std::mutex> lock(pass.lock);
  if (!pass.open) return false;
  pass.result.nodes.push_back(std::move(node));
  return true;
}

// Marks the next node's step as running; false when the pass has ended or is to end.
bool StepMayStart(RediscoveryPass& pass)
{
  std::lock_guard<std::mutex> lock(pass.lock);
  if (!pass.open || pass.stopRequested) return false;
  if (pass.stepRunning != nullptr) *pass.stepRunning = true;
  return true;
}

// Closes the open pass; what it measured, if anything, is published with its ending.
bool EndPass(RediscoveryPass& pass, const char* ending)
{
  std::optional<SweepResult> measured;
  {
    std::lock_guard<std::mutex> lock(pass.lock);
    if (!pass.open) return false;
    pass.open = false;
    pass.stopRequested = false;
    if (pass.stepRunning != nullptr) *pass.stepRunning = false;
    if (!pass.result.nodes.empty()) {
      pass.result.endedAt = std::time(nullptr);
      pass.result.ending = ending;
      measured = std::move(pass.result);
    }
    pass.result = SweepResult{};
  }
  if (measured) Results_SweepFinished(*measured);
  return true;
}

// Maintenance may sample again.
void FlaggedNotRunning(NetworkHealthContext& context)
{
  flaggedActive = false;
  FlaggedRunning(context).store(0, std::memory_order_release);
  NeighborUpdate_NotifyProgress();
}

// The pass's own end (on the thread of its last step).
void FlaggedPassOver(NetworkHealthContext& context)
{
  context.maintenanceIndex = 0;
  FlaggedNotRunning(context);
}

uint8_t NextFlaggedNode(NetworkHealthContext& context)
{
  bool stopped = false;
  for (int i = context.maintenanceIndex; i < context.nodesUnderTestCount; ++i) {
    const uint8_t nodeId = context.nodesUnderTest[i];
    if (!NetworkHealth_InList(context.needsRediscovery, nodeId)) continue;
    if (!StepMayStart(flaggedPass)) {  // stopped after the node before, or ended
      stopped = true;
      break;
    }
    context.maintenanceIndex = static_cast<uint16_t>(i);
    context.nodes[nodeId - 1].nodeId = nodeId;
    const uint8_t started =
        NetworkHealth_RediscoverNode(&context.nodes[nodeId - 1], NetworkHealth_FlaggedRediscoveryDone);
    LogPrint("Node %03u needs to be Rediscovered - %s", nodeId, started ? "Initiated" : "Failed");
    if (started == 0) {
      flaggedActive = false;
      KeepNode(flaggedPass, {nodeId, "failed", -1, "not started"});
      EndPass(flaggedPass, "stopped");
    }
    return started;
  }
  EndPass(flaggedPass, stopped ? "stopped" : "completed");
  FlaggedPassOver(context);
  return 0;
}

}  // namespace

void NetworkHealth_StopFlaggedRediscovery()
{
  std::lock_guard<std::mutex> lock(flaggedPass.lock);
  if (flaggedPass.open) flaggedPass.stopRequested = true;
}

void NetworkHealth_EndFlaggedRediscovery(HealthTestEnd reason)
{
  if (!EndPass(flaggedPass, HealthTestEndText(reason))) return;
  // The report of the node in progress, if it still comes, finds no pass.
  NetworkHealthDoneCallback expected = NetworkHealth_FlaggedRediscoveryDone;
  nodeCompletion.compare_exchange_strong(expected, nullptr);
  LogPrint("Rediscovery of flagged nodes ended - %s", HealthTestEndText(reason));
  if (NetworkHealthContext* context = NetworkHealth_Context()) FlaggedNotRunning(*context);
}

namespace {

// Lets the next network rediscovery start (its pass is closed).
void NetworkNotRunning(NetworkHealthContext& context)
{
  context.testIndex = 0;
  context.running = 0;
  networkActive = false;
}

// Its completion hears of the end (TestBusy, maintenance's flags).
void NetworkPassOver(NetworkHealthContext& context, uint8_t result)
{
  NeighborUpdate_NotifyProgress();
  if (NetworkHealthDoneCallback done = context.doneCallback.load()) done(result);
  NeighborUpdate_NotifyProgress();
}

void EndNetworkRediscovery(NetworkHealthContext& context, uint8_t result, const char* line)
{
  const char* ending = result != 0 ? "completed" : (context.running.load() != 0 ? "failed" : "stopped");
  if (!EndPass(networkPass, ending)) return;  // ended at once before
  NetworkNotRunning(context);
  NetworkHealth_UpdateAllNeighbors();
  LogPrint("%s", line);
  NetworkPassOver(context, result);
}

}  // namespace

void NetworkHealth_EndNetworkRediscovery(HealthTestEnd reason)
{
  // The report of the node in progress, if it still comes, finds the form not running.
  if (!EndPass(networkPass, HealthTestEndText(reason))) return;
  LogPrint("Network Rediscovery ended - %s", HealthTestEndText(reason));
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) {
    networkActive = false;
    return;
  }
  NetworkNotRunning(*context);
  NetworkPassOver(*context, 0);
}

bool NetworkHealth_InList(const uint8_t* list, NodeId nodeId)
{
  return nodeId >= 1 && nodeId <= HEALTH_MAX_NODES && list[nodeId - 1] != 0;
}

void NetworkHealth_SetInList(uint8_t* list, NodeId nodeId, bool listed)
{
  if (nodeId >= 1 && nodeId <= HEALTH_MAX_NODES) list[nodeId - 1] = listed ? 1 : 0;
}

void NetworkHealth_RediscoveryCommand()
{
  NetworkHealthContext* context = NetworkHealth_Context();
  const bool haveNodes = context != nullptr && context->nodesUnderTestCount > 0;
  if (TestBusy.load() != 0 || !haveNodes) {
    if (haveNodes) {
      context->running = 0;
      LogPrint("Stopping Network Rediscovery");
    }
    TestBusy = 0;
    if (!haveNodes) LogPrint("Could not start Network Rediscovery");
    return;
  }
  // Set before the start: a rediscovery that ends inside the start clears it again.
  TestBusy = 1;
  const uint8_t started = NetworkManagement_ReDiscovery_Start(NetworkHealth_RediscoveryStopped);
  if (started != 0) {
    LogPrint("Starting Network Rediscovery");
  } else {
    TestBusy = 0;
    LogPrint("Could not start Network Rediscovery");
  }
}

void NetworkHealth_RediscoveryStopped(uint8_t status)
{
  TestBusy = 0;
  LogPrint("Network Rediscovery stopped - Status %u", status);
}

uint8_t NetworkManagement_ReDiscovery_Start(NetworkHealthDoneCallback completion)
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) return 0;
  if (context->nodesUnderTestCount == 0) {
    context->running = 0;
    context->rediscoveryAllOk = 0;
    return 0;
  }
  if (networkActive.load()) {
    LogPrint("Network Rediscovery not started - a rediscovery is already running");
    return 0;
  }
  context->doneCallback = completion;
  context->testIndex = 0;
  context->running = 1;
  context->rediscoveryRound = 0;
  std::memset(context->rediscovered, 0, sizeof context->rediscovered);
  currentNode = context->nodesUnderTest[0];
  context->rediscoveryAllOk = 1;
  BeginPass(networkPass, *context, "rediscovery");
  networkActive = true;
  NeighborUpdate_Request(currentNode.load(), NetworkManagement_ReDiscovery_NodeDone);
  return 1;
}

void NetworkManagement_ReDiscovery_NodeDone(uint8_t status)
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (status == REQUEST_NEIGHBOR_UPDATE_STARTED) {
    LogPrint("Rediscovery Round %u, Node %u (%02X)", context != nullptr ? context->rediscoveryRound : 0,
             currentNode.load(), status);
    return;
  }
  if (context == nullptr || !networkActive.load()) {
    LogPrint("NetworkManagement ReDiscovery not running");
    return;
  }
  const uint8_t count = context->nodesUnderTestCount;
  uint8_t index = context->testIndex.load();
  const uint8_t nodeId = index < count ? context->nodesUnderTest[index] : currentNode.load();
  const bool rediscovered = status == REQUEST_NEIGHBOR_UPDATE_DONE;
  const SweepNodeResult outcome{nodeId, rediscovered ? "ok" : "failed", -1,
                                "pass " + std::to_string(context->rediscoveryRound + 1)};
  if (context->running.load() == 0) {
    // Stopped: the node that just answered was measured and is kept; no further node is asked.
    KeepNode(networkPass, outcome);
    EndNetworkRediscovery(*context, 0, "NetworkManagement ReDiscovery Stopping");
    return;
  }
  // A pass ended at once (program end, lost port, network read again) leaves this node unmeasured.
  if (!KeepNode(networkPass, outcome)) {
    LogPrint("NetworkManagement ReDiscovery not running");
    return;
  }
  if (rediscovered) {
    if (index < HEALTH_MAX_NODES) context->rediscovered[index] = 1;
    LogPrint("Rediscovery Round %u, Node %u Rediscovered", context->rediscoveryRound, nodeId);
  } else {
    LogPrint("Rediscovery Round %u, Node %u failed Rediscovery", context->rediscoveryRound, nodeId);
    context->rediscoveryAllOk = 0;
  }
  NetworkHealth_DumpNodeNeighbors(index);

  do {
    ++index;
  } while (index < count && context->rediscovered[index] != 0);
  if (index >= count && context->rediscoveryAllOk == 0) {
    context->rediscoveryRound += 1;
    if (context->rediscoveryRound < REDISCOVERY_MAX_PASSES) {
      index = 0;
      while (index < count && context->rediscovered[index] != 0) ++index;
      context->rediscoveryAllOk = 1;
    }
  }
  context->testIndex = index;
  if (index < count) {
    if (!StepMayStart(networkPass)) return;  // ended at once meanwhile
    currentNode = context->nodesUnderTest[index];
    NeighborUpdate_Request(currentNode.load(), NetworkManagement_ReDiscovery_NodeDone);
    return;
  }
  if (context->rediscoveryAllOk != 0)
    EndNetworkRediscovery(*context, 1, "NetworkManagement ReDiscovery Done - SUCCESS");
  else
    EndNetworkRediscovery(*context, 0, "NetworkManagement ReDiscovery Done - FAILED");
}

uint8_t NetworkHealth_RediscoverFlagged()
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) return 0;
  BeginPass(flaggedPass, *context, "flagged-rediscovery");
  return NextFlaggedNode(*context);
}

uint8_t NetworkHealth_RediscoverNode(NodeHealthRecord* record, NetworkHealthDoneCallback completion)
{
  if (record == nullptr || record->nodeId == 0 || record->nodeId > HEALTH_MAX_NODES) {
    nodeActive = false;
    return 0;
  }
  nodeCompletion = completion;
  nodeActive = true;
  NeighborUpdate_Request(record->nodeId, NetworkHealth_RediscoverNodeDone);
  return 1;
}

void NetworkHealth_RediscoverNodeDone(uint8_t status)
{
  if (!nodeActive.load()) return;
  if (status == REQUEST_NEIGHBOR_UPDATE_STARTED) {
    LogPrint("Rediscovery status %02X", status);
    return;
  }
  LogPrint(status == REQUEST_NEIGHBOR_UPDATE_DONE ? "Rediscovery done successful"
                                                  : "Rediscovery done unsuccessfully");
  if (NetworkHealthDoneCallback done = nodeCompletion.load()) done(status);
}

void NetworkHealth_FlaggedRediscoveryDone(uint8_t status)
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) return;
  const uint16_t index = context->maintenanceIndex;
  const uint8_t nodeId = index < context->nodesUnderTestCount ? context->nodesUnderTest[index] : 0;
  const bool rediscovered = status == REQUEST_NEIGHBOR_UPDATE_DONE;
  // A pass ended early (program end, lost port, network read again) leaves this node unmeasured.
  if (!KeepNode(flaggedPass, {nodeId, rediscovered ? "ok" : "failed", -1, ""})) return;
  if (rediscovered) {
    LogPrint("Node %03u now removed from 'needing Rediscovery' list", nodeId);
    NetworkHealth_SetInList(context->needsRediscovery, nodeId, false);
    if (NodeHealthRecord* record = NetworkHealth_Record(nodeId)) {
      record->rcLifetime = 0;
      record->rcLifetimeReported = 0;
    }
  } else {
    LogPrint("Node %03u, Rediscovery failed", nodeId);
  }
  NetworkHealth_DumpNodeNeighbors(index);
  context->maintenanceIndex = static_cast<uint16_t>(index + 1);
  if (NextFlaggedNode(*context) == 0 && FlaggedRunning(*context).load(std::memory_order_acquire) != 0)
    FlaggedPassOver(*context);  // a node that could not be started ends the pass here too
}

bool NetworkHealth_RediscoveryActive()
{
  return networkActive.load() || flaggedActive.load() || NeighborUpdate_Outstanding();
}

bool NetworkHealth_WaitRediscoveryEnd(std::chrono::milliseconds idleLimit)
{
  return NeighborUpdate_WaitUntil([] { return !NetworkHealth_RediscoveryActive(); }, idleLimit);
}
