/*
 * Publishes what the health core measured to the installed results sink and to the alert rules,
 * turning the core's fixed-size records into plain values. The sink sits behind a mutex-guarded
 * shared pointer, and each publisher takes its own copy, so a sink swapped out meanwhile stays
 * alive until that call returns. Route counts build up per node across rounds in
 * Results_RoundFinished and are read back when Results_NodeResult assembles the finished node.
 * Alert rules are fed whether or not a sink exists, while run keys are made only when a sink will
 * store the run.
 */
#include "health/results.h"
#include "health/alert_rules.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "health/health_links.h"
#include "health/report.h"
#include "network/class_names.h"
#include "network/long_range.h"
#include "network/node_table.h"
#include "services/run_key.h"

namespace {

// Guards only the swap and copy of theSink; calls into the sink run after the lock is released.
std::mutex sinkLock;
std::shared_ptr<IResultsSink> theSink;

// Routes counted per node over the rounds of its test, by node ID (classic and
// Long Range IDs only; a Long Range node's frames bring none).
std::mutex routeLock;
// Each node's vector holds one entry per distinct route, in first-seen order; it is cleared at
// round 0 of the node's next test, so it spans exactly one test.
std::map<NodeId, std::vector<ResultsRoute>> routeTally;

// Clamps a count from a record into [0, limit] before it is used to copy from a fixed array, e.g.
// -3 gives 0 and 12 with a limit of 10 gives 10.
int BoundedCount(int32_t value, int32_t limit) { return value < 0 ? 0 : (value > limit ? limit : value); }

}  // namespace

void Results_SetSink(std::shared_ptr<IResultsSink> sink)
{
  std::lock_guard<std::mutex> lock(sinkLock);
  // Moving a null pointer here uninstalls the sink, and every publisher then skips its sink call.
  theSink = std::move(sink);
}

std::shared_ptr<IResultsSink> Results_Sink()
{
  std::lock_guard<std::mutex> lock(sinkLock);
  // Returns a copy, so the caller holds a reference that keeps the sink alive even if
  // Results_SetSink replaces it meanwhile.
  return theSink;
}

ResultsNetwork Results_Network(const NetworkHealthContext& context)
{
  // Eight hex digits plus the terminator; bytes 01 AB 00 FF become "01AB00FF".
  char homeId[9];
  std::snprintf(homeId, sizeof homeId, "%02X%02X%02X%02X", context.homeId[0], context.homeId[1], context.homeId[2],
                context.homeId[3]);
  return {homeId, context.controllerNodeId};
}

HealthNodeResult Results_NodeResult(const NodeHealthRecord& record)
{
  HealthNodeResult node;
  node.nodeId = record.nodeId;
  node.testedAt = std::time(nullptr);
  node.nh = record.nh;
  node.nhBeforePowerTest = record.nhBeforePowerTest;
  node.category = record.nhs != nullptr ? record.nhs : "";
  std::copy(std::begin(record.nhRound), std::end(record.nhRound), node.nhRound);
  std::copy(std::begin(record.nhRoundBeforePowerTest), std::end(record.nhRoundBeforePowerTest),
            node.nhRoundBeforePowerTest);
  node.tries = record.tries;
  node.per = record.per;
  node.rc = record.rc;
  node.uniqueLwr = record.uniqueLwr;
  node.avgLatency = record.avgLatency;
  node.transmitTimes = NetworkHealth_HasTransmitTimes(record);
  node.minLatency = record.minLatency;
  node.maxLatency = record.maxLatency;
  node.controllerAdded = record.controllerAdded != 0;
  // Counts are clamped before the copies below, so a corrupt or negative count cannot read past
  // the record's arrays.
  const int neighbors = BoundedCount(record.neighborCount, HEALTH_MAX_NODES);
  node.neighbors.assign(record.neighbors, record.neighbors + neighbors);
  const int frames = BoundedCount(record.tries, HEALTH_FRAMES_PER_ROUND);
  node.frames.assign(record.frames, record.frames + frames);
  // Slots whose source is 0 are treated as unused and left out.
  for (const PowerLevelTestResult& link : record.linkResult)
    if (link.source != 0) node.links.push_back(link);
  // Routes come from the tally that Results_RoundFinished filled for this node during its test.
  if (IsNetworkNodeId(record.nodeId)) {
    std::lock_guard<std::mutex> lock(routeLock);
    auto tally = routeTally.find(record.nodeId);
    if (tally != routeTally.end()) node.routes = tally->second;
  }
  // Most used route first; stable_sort keeps first-seen order between routes with equal frame
  // counts.
  std::stable_sort(node.routes.begin(), node.routes.end(),
                   [](const ResultsRoute& a, const ResultsRoute& b) { return a.frames > b.frames; });
  // A Long Range node publishes its report counts in signal and its radio figures in lr, while a
  // classic node gets the full classic signal figures.
  if (IsLongRangeNodeId(record.nodeId)) {
    const LongRangeFigures& f = record.longRange;
    node.longRange = true;
    if (const NetworkHealthContext* context = NetworkHealth_Context())
      node.lr.controllerNodeId = context->controllerNodeId;
    node.signal.reports = f.reports;
    node.signal.unusable = f.unusable;
    node.lr = Results_LongRange(f);
  } else {
    node.signal = Results_Signal(record.signal);
  }
  return node;
}

ResultsLongRange Results_LongRange(const LongRangeFigures& f)
{
  ResultsLongRange lr;
  lr.withoutReverse = f.withoutReverse;
  // The stored count is clamped to the sample array's size, so it never claims more samples than
  // the summary used.
  lr.forwardSamples = std::min<int32_t>(f.link.count, HEALTH_SIGNAL_SAMPLES);
  lr.reverseSamples = std::min<int32_t>(f.link.reverseCount, HEALTH_SIGNAL_SAMPLES);
  lr.summary = NetworkHealth_SummariseLink(f.link);
  lr.nodeTxPowerKnown = f.nodeTxPowerKnown != 0;
  lr.nodeTxPowerDbm = f.nodeTxPower;
  return lr;
}

ResultsSignal Results_Signal(const NodeSignalFigures& f)
{
  ResultsSignal signal;
  signal.reports = f.reports;
  signal.unusable = f.unusable;
  signal.txPowerKnown = f.txPowerKnown != 0;
  signal.txPowerDbm = f.txPower;
  signal.channelKnown = f.channelKnown != 0;
  signal.channel = f.channel;
  // routeHops counts hops, and a route of N hops has N-1 repeaters: 3 hops give two repeaters, and
  // 1 hop is a direct route with routeKnown true and no repeaters.
  if (f.routeHops > 0) {
    signal.routeKnown = true;
    for (int i = 0; i + 1 < f.routeHops && i < HEALTH_LWR_REPEATERS; ++i) signal.repeaters.push_back(f.route[i]);
  }
  // linkCount is also bounded by the array size, so a corrupt count cannot read past links.
  for (int i = 0; i < f.linkCount && i < HEALTH_SIGNAL_LINKS; ++i)
    signal.links.push_back(
        {f.links[i].nearNode, f.links[i].farNode, std::min<int32_t>(f.links[i].count, HEALTH_SIGNAL_SAMPLES),
         NetworkHealth_SummariseLink(f.links[i])});
  return signal;
}

void Results_HealthRunBegan(const NetworkHealthContext& context, int32_t mode)
{
  // The run's key is made here, so that the alerts it raises can name the stored run.
  std::shared_ptr<IResultsSink> sink = Results_Sink();
  // A key is made only when a sink exists; without one the alert rules get an empty key.
  const std::string key = sink ? RunKey_New() : std::string();
  AlertRules_RunBegan(mode, key);
  if (!sink) return;
  HealthRunStart start;
  start.key = key;
  start.network = Results_Network(context);
  start.mode = mode;
  start.repeaterCount = context.repeaterCount;
  start.startedAt = std::time(nullptr);
  const NetworkSignalState signal = NetworkHealth_SignalState();
  start.haveBackgroundRssi = signal.haveAtTestStart;
  start.backgroundRssi = signal.atTestStart;
  sink->HealthRunBegan(start);
}

void Results_RoundFinished(const NodeHealthRecord& record)
{
  // Only network node IDs are tallied, so other IDs leave routeTally untouched.
  if (!IsNetworkNodeId(record.nodeId)) return;
  std::lock_guard<std::mutex> lock(routeLock);
  std::vector<ResultsRoute>& tally = routeTally[record.nodeId];
  // Round 0 starts a new test for this node, so routes from its previous test are dropped.
  if (record.round == 0) tally.clear();
  const int frames = BoundedCount(record.tries, HEALTH_FRAMES_PER_ROUND);
  for (int i = 0; i < frames; ++i) {
    const TestFrameResult& frame = record.frames[i];
    // Failed frames and frames without a last working route are not counted.
    if (frame.failed || !frame.lwrFound) continue;
    auto seen =
        std::find_if(tally.begin(), tally.end(), [&](const ResultsRoute& route) { return route.route == frame.lwr; });
    if (seen != tally.end())
      seen->frames += 1;
    else
      tally.push_back({frame.lwr, 1});
  }
}

void Results_HealthNodeTested(const NodeHealthRecord& record)
{
  std::vector<LinkMarginResult> margins;
  // Only classic nodes have route link margins; a Long Range node gets an empty, unsearched
  // result.
  const HealthLinkMargins found = IsClassicNodeId(record.nodeId)
                                      ? NetworkHealth_LinkMargins(static_cast<uint8_t>(record.nodeId))
                                      : HealthLinkMargins{};
  // Margins are kept only when the last search was for this very node, and both directions of each
  // hop go in as out then back.
  if (found.searched && found.nodeId == record.nodeId)
    for (const HealthLinkHop& hop : found.hops)
      for (const LinkDirectionResult* r : {&hop.out, &hop.back})
        margins.push_back(Results_LinkMargin(*r, record.nodeId));
  std::shared_ptr<IResultsSink> sink = Results_Sink();
  if (const NetworkHealthContext* context = NetworkHealth_Context()) {
    const ResultsNetwork network = Results_Network(*context);
    AlertRules_NodeRated(network.homeId, record.nodeId, record.nhs != nullptr ? record.nhs : "");
    // Asked before this node's result goes to the store: its newest is a previous measurement.
    std::function<LinkMarginBefore(uint8_t, uint8_t)> stored;
    // The lambda captures sink and network by reference, so it is only valid during the
    // AlertRules_LinkMargins call below.
    if (sink) stored = [&](uint8_t from, uint8_t to) { return sink->LastLinkMargin(network, from, to); };
    AlertRules_LinkMargins(network.homeId, margins, stored);
  }
  if (!sink) return;
  // The node result is built only when a sink will take it; the alert rules above run without one.
  HealthNodeResult node = Results_NodeResult(record);
  node.margins = std::move(margins);
  sink->HealthNodeTested(node);
}

LinkMarginResult Results_LinkMargin(const LinkDirectionResult& r, uint8_t nodeId)
{
  LinkMarginResult m;
  m.nodeId = nodeId;
  m.from = r.from;
  m.to = r.to;
  m.known = r.Complete();
  m.holdsTo = r.holdsTo;
  m.frames = r.frames;
  m.cutShort = r.stopped;
  m.outcome = LinkMargin_StoredOutcome(r);
  m.line = LinkMargin_DirectionLine(r);
  return m;
}

std::string Results_LinkDriftLine(const LinkDirectionResult& r)
{
  // An incomplete search has nothing to compare, so no sink lookup is made.
  if (!r.Complete()) return {};
  std::shared_ptr<IResultsSink> sink = Results_Sink();
  const NetworkHealthContext* context = NetworkHealth_Context();
  if (!sink || context == nullptr) return {};
  return LinkMargin_DriftLine(r, sink->LastLinkMargin(Results_Network(*context), r.from, r.to));
}

void Results_HealthRunEnded(const std::string& ending)
{
  const NetworkHealthContext* context = NetworkHealth_Context();
  // Without a context the alert rules get an empty home ID.
  AlertRules_RunEnded(context != nullptr ? Results_Network(*context).homeId : std::string(), ending);
  std::shared_ptr<IResultsSink> sink = Results_Sink();
  if (sink) sink->HealthRunEnded(ending, std::time(nullptr));
}

void Results_SweepFinished(const SweepResult& sweep)
{
  std::shared_ptr<IResultsSink> sink = Results_Sink();
  if (sink) sink->SweepFinished(sweep);
}

void Results_NodeListRead(const NetworkHealthContext& context)
{
  std::shared_ptr<IResultsSink> sink = Results_Sink();
  if (!sink) return;
  std::vector<NodeListEntry> nodes;
  // Node IDs run from 1 through NODE_TABLE_SIZE; a class of 0 marks a slot with no node.
  for (unsigned nodeId = 1; nodeId <= NODE_TABLE_SIZE; ++nodeId) {
    const uint8_t nodeClass = NodeClass.Get(nodeId);
    if (nodeClass == 0) continue;
    const NodeRecord record = NodeTable.Get(nodeId);
    nodes.push_back(
        {static_cast<NodeId>(nodeId), GenericDeviceClassName(nodeClass),
         (record.capability & NODE_CAPABILITY_LISTENING) != 0, (record.security & NODE_SECURITY_FLIRS_MASK) != 0});
  }
  // The Long Range nodes after the classic ones, as the node list shows them.
  for (const LongRangeNode& node : NetworkManagement_LongRange().nodes)
    nodes.push_back({node.id, GenericDeviceClassName(node.genericClass), node.listening, false});
  // An empty node list is never published.
  if (!nodes.empty()) sink->NodeListRead(Results_Network(context), nodes, std::time(nullptr));
}

void Results_MaintenanceStarted(const NetworkHealthContext& context)
{
  std::shared_ptr<IResultsSink> sink = Results_Sink();
  // Same key rule as a health run: made only when a sink will store the session.
  const std::string key = sink ? RunKey_New() : std::string();
  AlertRules_MaintenanceRun(key);
  if (sink) sink->MaintenanceStarted(Results_Network(context), std::time(nullptr), key);
}

void Results_MaintenanceSampled(const NetworkHealthContext& context, const NodeHealthRecord& record)
{
  AlertRules_Sampled(Results_Network(context).homeId, record.nodeId, record.nhs != nullptr ? record.nhs : "");
  std::shared_ptr<IResultsSink> sink = Results_Sink();
  if (!sink) return;
  // The sample's outcome and latency are read from the last slot of the frame array.
  const TestFrameResult& newest = record.frames[HEALTH_FRAMES_PER_ROUND - 1];
  MaintenanceSample sample;
  sample.network = Results_Network(context);
  sample.at = std::time(nullptr);
  sample.nodeId = record.nodeId;
  sample.failed = newest.failed != 0;
  sample.latencyMs = newest.latency;
  sample.nh = record.nh;
  sample.per = record.per;
  sample.rc = record.rc;
  sample.category = record.nhs != nullptr ? record.nhs : "";
  const NetworkSignalState signal = NetworkHealth_SignalState();
  sample.haveBackgroundRssi = signal.lastAskAnswered;
  sample.backgroundRssi = signal.latest;
  sink->MaintenanceSampled(sample);
}

void Results_MaintenanceNoted(const NetworkHealthContext& context, NodeId nodeId, const char* kind,
                              const std::string& text)
{
  AlertRules_Noted(Results_Network(context).homeId, nodeId, kind != nullptr ? kind : "", text);
  std::shared_ptr<IResultsSink> sink = Results_Sink();
  if (sink) sink->MaintenanceNoted({Results_Network(context), std::time(nullptr), nodeId, kind, text});
}

void Results_MaintenanceEnded()
{
  // An empty key tells the alert rules that no maintenance session is running.
  AlertRules_MaintenanceRun("");
  std::shared_ptr<IResultsSink> sink = Results_Sink();
  if (sink) sink->MaintenanceEnded(std::time(nullptr));
}

ResultsDrift Results_DriftNote(const NetworkHealthContext& context, NodeId nodeId)
{
  std::shared_ptr<IResultsSink> sink = Results_Sink();
  ResultsDrift drift;
  // Without a sink the drift stays default with empty text, meaning no drift, and the alert rules
  // still get it.
  if (sink) drift = sink->DriftNote(Results_Network(context), nodeId, std::time(nullptr));
  AlertRules_Drift(Results_Network(context).homeId, nodeId, drift);
  return drift;
}
