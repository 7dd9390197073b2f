/*
 * Runs the ping and version sweeps over the nodes under test plus the listening Long Range nodes,
 * and sends single maintenance BASIC SET frames. A sweep is a chain of steps. BeginSweep resets
 * the shared state. Each transmit completion (for version, the report or its timer) logs, records
 * a SweepNodeResult, advances position and sends the next frame. The last step clears TestBusy,
 * and EndSweep publishes the result. Waiting threads block on waitLock and waitChanged and are
 * woken by NotifyProgress at every step.
 */
#include "health/sweeps.h"

#include <ctime>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "health/engine.h"
#include "health/health_link.h"
#include "health/results.h"
#include "network/long_range.h"
#include "services/logging.h"
#include "services/timer_manager.h"
#include "ui/window_ops.h"

namespace {

constexpr size_t SWEEP_LINE_LEN = 1024;
const uint8_t VERSION_GET[] = {0x86, 0x11};

enum SweepKind : int { SWEEP_NONE, SWEEP_PING, SWEEP_VERSION };

// One sweep at a time (TestBusy); its steps are chained, so one writer at a time.
std::atomic<int> sweepKind{SWEEP_NONE};
std::atomic<size_t> position{0};
// The sweep's nodes: the nodes under test, then the listening Long Range nodes.
std::vector<NodeId> sweepNodes;
std::vector<NodeId> failedList;
std::atomic<uint32_t> versionTimerId{0};
// The node at the position answered before its VERSION_GET's completion came.
std::atomic<NodeId> answeredEarly{0};
VersionReportValues earlyValues{};  // the numbers of that early report
uint8_t maintainFrame[3] = {};
// The last BASIC SET value sent; because it starts at 0x00, the first maintenance frame sends
// 0xFF.
std::atomic<uint8_t> maintainValue{0x00};
std::atomic<NodeId> maintainNode{0};

// What the sweep measured, published at its end (one sweep at a time, chained steps).
SweepResult sweepResult;

std::atomic<uint32_t> sweepSequence{0};
std::atomic<bool> sweepCompleted{false};
std::atomic<bool> sweepStopRequested{false};
// Set when the next frame could not be sent: the sweep ends early.
std::atomic<bool> sweepCutShort{false};
uint32_t maintainDoneCount = 0;  // under waitLock

std::mutex waitLock;
std::condition_variable waitChanged;
// Rises on every sweep step, so a waiter can tell a slow sweep from a stalled one.
uint64_t progressCount = 0;

// The counter changes under the lock before the notify, so a waiter's predicate cannot miss it.
void NotifyProgress()
{
  {
    std::lock_guard<std::mutex> lock(waitLock);
    ++progressCount;
  }
  waitChanged.notify_all();
}

void BeginSweep(SweepKind kind)
{
  // Everything is reset before sweepKind is set, so the handlers, which check sweepKind first, see
  // the new sweep's position and lists.
  position = 0;
  failedList.clear();
  sweepNodes.clear();
  if (const NetworkHealthContext* context = NetworkHealth_Context())
    sweepNodes.assign(context->nodesUnderTest, context->nodesUnderTest + context->nodesUnderTestCount);
  for (const LongRangeNode& node : NetworkManagement_LongRange().nodes)
    if (node.listening) sweepNodes.push_back(node.id);
  answeredEarly = 0;
  sweepCompleted = false;
  sweepStopRequested = false;
  sweepCutShort = false;
  sweepKind = kind;
  sweepResult = SweepResult{};
  if (const NetworkHealthContext* context = NetworkHealth_Context()) sweepResult.network = Results_Network(*context);
  sweepResult.kind = kind == SWEEP_PING ? "ping" : "version";
  sweepResult.startedAt = std::time(nullptr);
  // Changes once per sweep, so a caller can tell a new sweep from the one it saw before.
  sweepSequence.fetch_add(1);
  NotifyProgress();
}

void EndSweep()
{
  // A sweep that recorded no node publishes nothing. Otherwise it ends as completed, as port lost
  // when a send was refused and the link reports the port lost, or else as stopped.
  if (sweepKind.load() != SWEEP_NONE && !sweepResult.nodes.empty()) {
    sweepResult.endedAt = std::time(nullptr);
    if (sweepCompleted.load())
      sweepResult.ending = "completed";
    else
      sweepResult.ending = sweepCutShort.load() && NetworkHealth_Link().PortLost() ? "port lost" : "stopped";
    Results_SweepFinished(sweepResult);
  }
  sweepKind = SWEEP_NONE;
  NotifyProgress();
}

void AddFailed(NodeId nodeId) { failedList.push_back(nodeId); }

// "%03u" for classic nodes (as ever), "%04u" for Long Range nodes.
std::string IdText(NodeId id)
{
  char text[8];
  std::snprintf(text, sizeof text, NodeIdFormat(id), unsigned(id));
  return text;
}

// "prefix" followed by "%03u " per failed node, cut to the line buffer.
void LogFailedNodes(const char* prefix)
{
  char line[SWEEP_LINE_LEN];
  size_t used = static_cast<size_t>(std::snprintf(line, sizeof line, "%s", prefix));
  // Before each append the check keeps room for a four-digit ID, its blank and the terminator.
  for (size_t i = 0; i < failedList.size() && used + 6 < sizeof line; ++i)
    used += static_cast<size_t>(std::snprintf(line + used, sizeof line - used, "%s ", IdText(failedList[i]).c_str()));
  LogPrint("%s", line);
}

// Node 0 is returned for a position past the end of the list.
NodeId NodeAt(const NetworkHealthContext*, size_t index) { return index < sweepNodes.size() ? sweepNodes[index] : 0; }

// "003 012": node IDs joined by blanks.
std::string NodeList(const std::vector<NodeId>& nodes)
{
  std::string list;
  for (NodeId node : nodes) {
    char id[8];
    std::snprintf(id, sizeof id, NodeIdFormat(node), unsigned(node));
    list += (list.empty() ? "" : " ") + std::string(id);
  }
  return list;
}

const char* Outcome(uint8_t txStatus) { return txStatus != 0 ? "FAILED" : "SUCCESS"; }

std::string VersionText(uint8_t version, uint8_t subVersion)
{
  char text[8];
  std::snprintf(text, sizeof text, "%02u.%02u", version, subVersion);
  return text;
}

void KeepVersions(SweepNodeResult& node, const VersionReportValues& values)
{
  node.detail = "report";
  node.versionReported = true;
  node.libraryType = values.libraryType;
  node.protocolVersion = VersionText(values.protocolVersion, values.protocolSubVersion);
  node.applicationVersion = VersionText(values.applicationVersion, values.applicationSubVersion);
}

// Acts only if versionTimerId still holds this timer; once a report or a stop has taken it, the
// callback does nothing, so the sweep advances once.
void OnVersionTimer(uint32_t id)
{
  uint32_t expected = id;
  if (!versionTimerId.compare_exchange_strong(expected, 0)) return;
  NetworkHealth_VersionNext(static_cast<uint8_t>(id));
}

void CancelVersionTimer()
{
  // exchange(0) takes the ID, so only one caller cancels the timer.
  if (const uint32_t held = versionTimerId.exchange(0)) TheTimerManager().Cancel(held);
}

// The module's transmit time, or the measured one when the completion carries none.
unsigned FrameLatencyMs(uint16_t txTime)
{
  // txTime is in 10 ms steps, so 25 gives 250 ms; 0 falls back to the latency measured by the
  // link.
  return txTime > 0 ? txTime * 10u : static_cast<unsigned>(NetworkHealth_LastFrameLatencyMs());
}

}  // namespace

void NetworkHealth_PingCommand()
{
  if (TestBusy.load() != 0) {
    LogPrint("A test is allready in progress");
    return;
  }
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr || context->nodesUnderTestCount == 0) return;
  BeginSweep(SWEEP_PING);
  // The first frame goes to position 0; NetworkHealth_PingDone sends each later one.
  const NodeId nodeId = NodeAt(context, 0);
  // Set before the frame: its completion may come before the send returns.
  TestBusy = 1;
  if (NetworkHealth_SendTestFrame(nodeId, NetworkHealth_PingDone) != 0) {
    LogPrint("Ping Node - Start");
    LogPrint("Ping      - Node %s", IdText(nodeId).c_str());
  } else {
    TestBusy = 0;
    LogPrint("Ping Node - could not be started");
    // A refused first send ends the sweep at once, and with no node recorded EndSweep publishes
    // nothing.
    EndSweep();
  }
}

void NetworkHealth_PingDone(uint8_t txStatus, uint16_t txTime)
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (sweepKind.load() != SWEEP_PING) return;
  NotifyProgress();
  const NodeId nodeId = NodeAt(context, position.load());
  LogPrint("Ping Done - Node %s - %s - Latency %ums", IdText(nodeId).c_str(), Outcome(txStatus),
           FrameLatencyMs(txTime));
  if (txStatus != 0) AddFailed(nodeId);
  sweepResult.nodes.push_back(
      {nodeId, txStatus == 0 ? "ok" : "failed", static_cast<int32_t>(FrameLatencyMs(txTime)), ""});
  const size_t next = position.load() + 1;
  position = next;
  uint8_t busy = 0;
  const bool stopped = sweepStopRequested.load();
  if (stopped) LogPrint("Ping Node - stopped after node %s", IdText(nodeId).c_str());
  // The next frame goes out only while nodes remain and no stop was asked for; a refused send
  // marks the sweep cut short.
  if (context != nullptr && next < sweepNodes.size() && !stopped) {
    const NodeId nextNode = NodeAt(context, next);
    busy = NetworkHealth_SendTestFrame(nextNode, NetworkHealth_PingDone) != 0 ? 1 : 0;
    if (busy)
      LogPrint("Ping      - Node %s", IdText(nextNode).c_str());
    else
      LogPrint("Ping Node - could not be started - stopping");
    sweepCutShort = busy == 0;
  }
  // While a frame is out, this step returns and the sweep stays busy. Otherwise this is the last
  // step: the sweep is completed only if it was neither stopped nor cut short.
  if (busy != 0) return;
  TestBusy = 0;
  if (!failedList.empty())
    LogFailedNodes("Ping Failed - ");
  else
    LogPrint("Ping Success - All Nodes answered");
  LogPrint("Ping Node - End");
  sweepCompleted = !stopped && !sweepCutShort.load();
  EndSweep();
}

void NetworkHealth_VersionCommand()
{
  if (TestBusy.load() != 0) {
    LogPrint("A test is allready in progress");
    return;
  }
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr || context->nodesUnderTestCount == 0) return;
  // A timer left over from an earlier version sweep is cancelled before the new sweep starts.
  CancelVersionTimer();
  BeginSweep(SWEEP_VERSION);
  const NodeId nodeId = NodeAt(context, 0);
  TestBusy = 1;
  if (NetworkHealth_SendMeasuredFrame(nodeId, VERSION_GET, sizeof VERSION_GET, NetworkHealth_VersionSent) != 0) {
    LogPrint("Get Version - Start");
    LogPrint("Get Version - Node %s", IdText(nodeId).c_str());
  } else {
    TestBusy = 0;
    LogPrint("Get Version - could not be started");
    EndSweep();
  }
}

void NetworkHealth_VersionSent(uint8_t txStatus, uint16_t txTime)
{
  if (sweepKind.load() != SWEEP_VERSION) return;
  NotifyProgress();
  NetworkHealthContext* context = NetworkHealth_Context();
  const NodeId nodeId = NodeAt(context, position.load());
  CancelVersionTimer();
  // answeredEarly is cleared whatever it held and counts only if it names the current node; the
  // completion then moves on at once with the early values.
  const bool answered = nodeId != 0 && answeredEarly.exchange(0) == nodeId;
  bool moveOn = answered;
  if (!answered) {
    // Otherwise the sweep waits for the report, for a time chosen by whether the frame was
    // acknowledged; the timer, a report or a stop then advances the sweep.
    const uint32_t id = TheTimerManager().Start(
        txStatus != 0 ? SWEEP_VERSION_WAIT_NACKED_S : SWEEP_VERSION_WAIT_ACKED_S, OnVersionTimer);
    if (id != 0) {
      versionTimerId = id;
    } else {
      // Without a time-out a node that never answers would hold the sweep for good.
      LogPrint("Get Version - no timer available, not waiting for the report");
      moveOn = true;
    }
  }
  LogPrint("Get Version Done - Node %s - %s - Latency %ums", IdText(nodeId).c_str(), Outcome(txStatus),
           FrameLatencyMs(txTime));
  if (txStatus != 0) AddFailed(nodeId);
  // Each node starts as "no report", and KeepVersions overwrites that once a report has come.
  sweepResult.nodes.push_back(
      {nodeId, txStatus == 0 ? "ok" : "failed", static_cast<int32_t>(FrameLatencyMs(txTime)), "no report"});
  if (answered) KeepVersions(sweepResult.nodes.back(), earlyValues);
  if (moveOn) NetworkHealth_VersionNext(0);
}

void NetworkHealth_VersionReportReceived(NodeId sourceNode, const VersionReportValues& values)
{
  if (sweepKind.load() != SWEEP_VERSION) return;
  // Only the node at the current position counts; reports from other nodes or from node 0 are
  // dropped.
  if (sourceNode == 0 || sourceNode != NodeAt(NetworkHealth_Context(), position.load())) return;
  // A running timer means the completion has already come. Taking the timer stops it from firing;
  // the versions go on the last result if that result is this node's, and the sweep moves on.
  if (const uint32_t held = versionTimerId.exchange(0)) {
    TheTimerManager().Cancel(held);
    if (!sweepResult.nodes.empty() && sweepResult.nodes.back().nodeId == sourceNode)
      KeepVersions(sweepResult.nodes.back(), values);
    NetworkHealth_VersionNext(static_cast<uint8_t>(held));
    return;
  }
  // The report overtook the transmit completion: the completion moves on.
  earlyValues = values;
  // The values are stored before the node ID that the completion checks.
  answeredEarly = sourceNode;
}

// Called by the timer, a report, a stop or a completion with no wait. It clears the wait state,
// advances position, and either sends the next VERSION_GET or ends the sweep.
void NetworkHealth_VersionNext(uint8_t)
{
  if (sweepKind.load() != SWEEP_VERSION) return;
  NotifyProgress();
  NetworkHealthContext* context = NetworkHealth_Context();
  versionTimerId = 0;
  answeredEarly = 0;
  const size_t next = position.load() + 1;
  const bool stopped = sweepStopRequested.load();
  if (stopped) LogPrint("Get Version - stopped after node %s", IdText(NodeAt(context, position.load())).c_str());
  position = next;
  uint8_t busy = 0;
  if (context != nullptr && next < sweepNodes.size() && !stopped) {
    const NodeId nextNode = NodeAt(context, next);
    busy = NetworkHealth_SendMeasuredFrame(nextNode, VERSION_GET, sizeof VERSION_GET, NetworkHealth_VersionSent) != 0
               ? 1
               : 0;
    if (busy)
      LogPrint("Get Version - Node %s", IdText(nextNode).c_str());
    else
      LogPrint("Get Version - could not be started - stopping");
    sweepCutShort = busy == 0;
  }
  if (busy != 0) return;
  // Silent nodes are those whose frame was acknowledged but that sent no report.
  const std::vector<NodeId> silent = NetworkHealth_SweepCounts().silent;
  if (!failedList.empty()) LogFailedNodes("Get Version - ");
  if (!silent.empty()) LogPrint("Get Version - no report from %s", NodeList(silent).c_str());
  if (failedList.empty() && silent.empty()) LogPrint("Get Version Success - All Nodes answered");
  LogPrint("Get Version Node - End");
  TestBusy = 0;
  sweepCompleted = !stopped && !sweepCutShort.load();
  EndSweep();
}

uint8_t NetworkHealth_MaintainCommand()
{
  // Long Range nodes take the frame direct (the send picks their transmit options).
  const NodeId nodeId = CurrentNodeId.load();
  // Alternates between 0xFF and 0x00 on each call.
  const uint8_t value = maintainValue.load() == 0x00 ? 0xFF : 0x00;
  maintainValue = value;
  maintainFrame[0] = 0x20;
  maintainFrame[1] = 0x01;
  maintainFrame[2] = value;
  maintainNode = nodeId;  // the completion names the node sent to, whatever is selected by then
  const char* text = value == 0xFF ? " ON" : "OFF";
  const uint8_t accepted =
      NetworkHealth_SendMeasuredFrame(nodeId, maintainFrame, sizeof maintainFrame, NetworkHealth_MaintainDone);
  if (accepted != 0)
    LogPrint("Maintain  - Node %s - BASIC SET %s", IdText(nodeId).c_str(), text);
  else
    LogPrint("Maintain  - Node %s - BASIC SET %s FALSE", IdText(nodeId).c_str(), text);
  // A non-zero result means the send was accepted.
  return accepted;
}

void NetworkHealth_MaintainDone(uint8_t txStatus, uint16_t txTime)
{
  LogPrint("Maintain  - Node %s - BASIC SET %s %s (%ums)", IdText(maintainNode.load()).c_str(),
           maintainValue.load() == 0xFF ? " ON" : "OFF", Outcome(txStatus), FrameLatencyMs(txTime));
  {
    std::lock_guard<std::mutex> lock(waitLock);
    // Raised under waitLock, so the predicate in NetworkHealth_WaitMaintainDone sees the change.
    ++maintainDoneCount;
  }
  NotifyProgress();
}

uint32_t NetworkHealth_MaintainDoneCount()
{
  std::lock_guard<std::mutex> lock(waitLock);
  return maintainDoneCount;
}

// Pass as before the count read before the send; the result is true once a completion has come and
// false when limit passes first.
bool NetworkHealth_WaitMaintainDone(uint32_t before, std::chrono::milliseconds limit)
{
  std::unique_lock<std::mutex> lock(waitLock);
  return waitChanged.wait_for(lock, limit, [&] { return maintainDoneCount != before; });
}

uint32_t NetworkHealth_SweepSequence() { return sweepSequence.load(); }
bool NetworkHealth_SweepCompleted() { return sweepCompleted.load(); }

uint8_t NetworkHealth_MaintainValue() { return maintainValue.load(); }

void NetworkHealth_SweepStop()
{
  // With no sweep running this does nothing. A ping sweep, or a version sweep with a frame still
  // out, sees the flag at its next step and ends after the current node.
  if (sweepKind.load() == SWEEP_NONE) return;
  sweepStopRequested = true;
  // A version sweep only waiting for a report moves on (and ends) at once.
  if (sweepKind.load() == SWEEP_VERSION) {
    if (const uint32_t held = versionTimerId.exchange(0)) {
      TheTimerManager().Cancel(held);
      NetworkHealth_VersionNext(static_cast<uint8_t>(held));
    }
  }
}

bool NetworkHealth_SweepActive() { return sweepKind.load() != SWEEP_NONE; }

bool NetworkHealth_WaitSweepEnd(std::chrono::milliseconds idleLimit)
{
  std::unique_lock<std::mutex> lock(waitLock);
  // Each step restarts the idleLimit window; false means no step came for that long while the
  // sweep was still active.
  uint64_t seen = progressCount;
  while (sweepKind.load() != SWEEP_NONE) {
    if (!waitChanged.wait_for(lock, idleLimit,
                              [&] { return sweepKind.load() == SWEEP_NONE || progressCount != seen; }))
      return false;
    seen = progressCount;
  }
  return true;
}

std::vector<NodeId> NetworkHealth_SweepFailedNodes() { return failedList; }

size_t NetworkHealth_SweepNodeCount() { return sweepNodes.size(); }

SweepCounts NetworkHealth_SweepCounts()
{
  // For ping, answered means ok and the rest failed. For version, answered means a report came, ok
  // without a report is silent, and anything else failed.
  SweepCounts counts;
  counts.version = sweepResult.kind == "version";
  for (const SweepNodeResult& node : sweepResult.nodes) {
    if (counts.version ? node.versionReported : node.outcome == "ok")
      counts.answered.push_back(node.nodeId);
    else if (counts.version && node.outcome == "ok")
      counts.silent.push_back(node.nodeId);
    else
      counts.failed.push_back(node.nodeId);
  }
  return counts;
}

std::string NetworkHealth_SweepCountsLine(const SweepCounts& counts)
{
  // Only the failed and silent parts list node IDs, as in "Ping summary: 5 answered, 1 failed
  // (007)".
  auto part = [](size_t count, const char* what, const std::vector<NodeId>& nodes, bool listed) {
    std::string text = std::to_string(count) + " " + what;
    if (listed && !nodes.empty()) text += " (" + NodeList(nodes) + ")";
    return text;
  };
  if (!counts.version)
    return "Ping summary: " + part(counts.answered.size(), "answered", counts.answered, false) + ", " +
           part(counts.failed.size(), "failed", counts.failed, true);
  return "Get Version summary: " + part(counts.answered.size(), "reported", counts.answered, false) + ", " +
         part(counts.silent.size(), "sent but silent", counts.silent, true) + ", " +
         part(counts.failed.size(), "failed", counts.failed, true);
}
