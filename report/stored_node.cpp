#include "report/stored_node.h"

#include "store/store_text.h"

#include <cstdio>
#include <optional>

#include "health/report.h"
#include "health/signal.h"
#include "report/explain.h"
#include "store/results_store.h"
#include "store/store_format.h"
#include "store/store_writes.h"

namespace {

// How many of the node's newest tests are looked at for one that rated it.
constexpr int STORED_NODE_LOOK_BACK = 20;

// The health run `runId`, or nothing with the reason in `error`.
std::optional<StoredRun> HealthRun(StoreConnection& db, long long runId, std::string& error)
{
  std::optional<StoredRun> run = Store_FindRun(db, runId);
  if (!run || run->kind != "health") {
    error = "no health test with run id " + std::to_string(runId);
    return std::nullopt;
  }
  return run;
}

// The network the commands without a run id look at: the connected one, else the newest stored.
std::optional<ResultsNetwork> ThisNetwork(CResultsStore& store, StoreConnection& db)
{
  std::optional<ResultsNetwork> network = store.CurrentNetwork();
  if (!network) network = Store_LatestNetwork(db);
  return network;
}

}  // namespace

bool Report_FindStoredNode(CResultsStore* store, uint8_t nodeId, long long runId, StoredHealthNode& found,
                           std::string& error)
{
  if (store == nullptr) {
    error = "no results store (--no-db)";
    return false;
  }
  bool have = false;
  std::string readError;
  const bool read = store->Read(
      [&](StoreConnection& db) {
        if (runId != 0) {
          std::optional<StoredRun> run = HealthRun(db, runId, error);
          if (!run) return;
          for (const StoredNode& stored : Store_RunNodes(db, runId))
            if (stored.result.nodeId == nodeId && !stored.result.category.empty()) {
              found = {*run, stored.result};
              have = true;
            }
          if (!have) error = "Node " + NodeIdText(nodeId) + " was not rated in run " + std::to_string(runId);
          return;
        }
        const std::optional<ResultsNetwork> network = ThisNetwork(*store, db);
        const std::vector<StoredNode> history =
            network ? Store_NodeHistory(db, *network, nodeId, STORED_NODE_LOOK_BACK) : std::vector<StoredNode>();
        for (auto it = history.rbegin(); it != history.rend() && !have; ++it) {
          if (it->result.category.empty()) continue;
          std::optional<StoredRun> run = Store_FindRun(db, it->runId);
          if (!run) continue;
          // The run's own read of the node carries its link checks too.
          for (const StoredNode& stored : Store_RunNodes(db, run->id))
            if (stored.result.nodeId == nodeId) {
              found = {*run, stored.result};
              have = true;
            }
        }
        if (!have) error = "Node " + NodeIdText(nodeId) + " has no health test results";
      },
      readError);
  if (!read) error = "Results store: " + readError;
  return read && have;
}

namespace {

// Each stored round's NH (with its value before `check` where that lowered it) and the average.
void RoundLines(const HealthNodeResult& node, const char* check, std::vector<std::string>& lines)
{
  char line[256];
  int sum = 0;
  std::string terms;
  for (int i = 0; i < HEALTH_ROUNDS_PER_TEST; ++i) {
    const int32_t nh = node.nhRound[i];
    const int32_t before = node.nhRoundBeforePowerTest[i];
    if (before != nh)
      std::snprintf(line, sizeof line, "  round %d: %d (%d before the %s)", i + 1, static_cast<int>(nh),
                    static_cast<int>(before), check);
    else
      std::snprintf(line, sizeof line, "  round %d: %d", i + 1, static_cast<int>(nh));
    lines.push_back(line);
    sum += nh;
    terms += (i == 0 ? "" : "+") + std::to_string(nh);
  }
  std::string average = "  NH = (" + terms + ") / " + std::to_string(HEALTH_ROUNDS_PER_TEST) + " = " +
                        std::to_string(sum / HEALTH_ROUNDS_PER_TEST);
  if (sum % HEALTH_ROUNDS_PER_TEST != 0) average += " (rounded down)";
  lines.push_back(average);
}

// A Long Range node: its rule's rounds (the margin step in place of the power level check),
// its losses and latency steps, both directions' margins.
std::vector<std::string> LongRangeExplanationLines(const StoredHealthNode& found)
{
  const HealthNodeResult& node = found.node;
  std::vector<std::string> lines;
  char line[256];
  std::snprintf(line, sizeof line, "LR node %s NH %02d %s (stored health test, run %lld of %s)",
                FormatNodeId(node.nodeId).c_str(), static_cast<int>(node.nh), node.category.c_str(), found.run.id,
                Store_TimeText(found.run.startedAt).c_str());
  lines.push_back(line);
  RoundLines(node, "margin check", lines);
  std::snprintf(line, sizeof line, "  last round: %d of %d frames lost, %d latency step%s (direct: no routes)",
                static_cast<int>(node.per), static_cast<int>(node.tries), static_cast<int>(node.rc),
                node.rc == 1 ? "" : "s");
  lines.push_back(line);
  lines.push_back("  " + Store_LongRangeFiguresText(node));
  lines.push_back(
      "  (the store keeps each round's NH and the last round's figures; \"explain\" after a test on the "
      "stick shows every round's rule)");
  return lines;
}

}  // namespace

std::vector<std::string> Report_StoredExplanationLines(const StoredHealthNode& found)
{
  if (found.node.longRange) return LongRangeExplanationLines(found);
  const HealthNodeResult& node = found.node;
  std::vector<std::string> lines;
  char line[256];
  std::snprintf(line, sizeof line, "Node %03u NH %02d %s (stored health test, run %lld of %s)", node.nodeId,
                static_cast<int>(node.nh), node.category.c_str(), found.run.id,
                Store_TimeText(found.run.startedAt).c_str());
  lines.push_back(line);
  RoundLines(node, "power level check", lines);
  std::snprintf(line, sizeof line, "  last round: %d of %d frames lost, %d route change%s, %zu neighbour%s",
                static_cast<int>(node.per), static_cast<int>(node.tries), static_cast<int>(node.rc),
                node.rc == 1 ? "" : "s", node.neighbors.size(), node.neighbors.size() == 1 ? "" : "s");
  lines.push_back(line);
  for (const PowerLevelTestResult& link : node.links) {
    if (link.source == 0) continue;
    std::snprintf(line, sizeof line,
                  "  power level check of link %03u-%03u: %d of %d frames acknowledged at level %d, %s", link.source,
                  link.destination, static_cast<int>(link.acknowledged), static_cast<int>(link.frames),
                  static_cast<int>(link.powerLevel), PowerLevelStatusText(link.status));
    lines.push_back(line);
  }
  for (const ResultsSignalLink& link : node.signal.links)
    lines.push_back("  " + ExplainSignalLink(link.nearNode, link.farNode, link.summary).text);
  for (const LinkMarginExplanation& m : ExplainLinkMargins(node.margins)) lines.push_back("  " + m.text);
  lines.push_back(
      "  (the store keeps each round's NH and the last round's figures; \"explain\" after a test on the "
      "stick shows every round's rule)");
  return lines;
}

std::vector<std::string> Report_StoredSignalLines(const StoredHealthNode& found)
{
  const ResultsSignal& signal = found.node.signal;
  std::vector<std::string> lines;
  if (signal.reports == 0) return lines;
  std::string head = "Signal figures for Node " + NodeIdText(found.node.nodeId) + ": " +
                     std::to_string(signal.reports) + " frames reported";
  if (signal.unusable > 0) head += " (" + std::to_string(signal.unusable) + " with impossible values, not used)";
  if (signal.txPowerKnown) head += ", TX power " + std::to_string(signal.txPowerDbm) + " dBm";
  if (signal.channelKnown) head += ", channel " + std::to_string(signal.channel);
  head += " (stored health test, run " + std::to_string(found.run.id) + " of " + Store_TimeText(found.run.startedAt) +
          ")";
  lines.push_back(head);
  for (const ResultsSignalLink& link : signal.links)
    lines.push_back(NetworkHealth_SignalLinkText(link.nearNode, link.farNode, link.summary));
  return lines;
}

namespace {

ReportNode StoredReportNode(const HealthNodeResult& result)
{
  ReportNode node;
  node.nodeId = result.nodeId;
  node.tested = !result.category.empty();
  node.nh = result.nh;
  node.nhBeforePowerTest = result.nhBeforePowerTest;
  node.category = result.category;
  node.neighborsKnown = true;
  node.neighbors = result.neighbors;
  node.tries = result.tries;
  node.per = result.per;
  node.rc = result.rc;
  node.averageLatencyMs = result.avgLatency;
  node.minLatencyMs = result.minLatency;
  node.maxLatencyMs = result.maxLatency;
  node.unreachable = node.tested && result.tries > 0 && result.per == result.tries;
  // The route the last round ended on: its last frame that found one.
  for (auto it = result.frames.rbegin(); it != result.frames.rend(); ++it)
    if (it->lwrFound && !it->failed) {
      node.hasRoute = true;
      node.route = it->lwr;
      break;
    }
  for (const PowerLevelTestResult& link : result.links)
    if (link.source != 0) node.linkChecks.push_back(link);
  node.explanation.nodeId = result.nodeId;
  node.explanation.nh = result.nh;
  for (const ResultsSignalLink& link : result.signal.links)
    node.explanation.signal.push_back(ExplainSignalLink(link.nearNode, link.farNode, link.summary));
  node.explanation.margins = ExplainLinkMargins(result.margins);
  return node;
}

}  // namespace

bool Report_StoredNetwork(CResultsStore* store, long long runId, ReportNetwork& network, std::string& error)
{
  if (store == nullptr) {
    error = "no results store (--no-db)";
    return false;
  }
  bool have = false;
  std::string readError;
  const bool read = store->Read(
      [&](StoreConnection& db) {
        std::optional<StoredRun> run;
        if (runId != 0) {
          run = HealthRun(db, runId, error);
          if (!run) return;
        } else {
          const std::optional<ResultsNetwork> key = ThisNetwork(*store, db);
          std::vector<StoredRun> newest = key ? Store_ListRuns(db, *key, 1, "health") : std::vector<StoredRun>();
          if (newest.empty()) {
            error = "no health test stored for this network";
            return;
          }
          run = newest[0];
        }
        network = ReportNetwork{};
        network.homeId = run->network.homeId;
        network.controllerNodeId = run->network.controllerNodeId;
        network.repeaterCount = static_cast<unsigned>(run->repeaterCount);
        network.title =
            "Z-Wave Network Health, run " + std::to_string(run->id) + " of " + Store_TimeText(run->startedAt);
        std::vector<NodeListEntry> known;
        long long readAt = 0;
        Store_LastNodeList(db, run->network, known, readAt);
        std::vector<StoredNode> results = Store_RunNodes(db, run->id);
        auto roleOf = [&](uint8_t nodeId) {
          if (nodeId == network.controllerNodeId) return MAP_ROLE_CONTROLLER;
          for (const NodeListEntry& entry : known)
            if (entry.nodeId == nodeId)
              return entry.listening ? MAP_ROLE_REPEATER : entry.flirs ? MAP_ROLE_FLIRS : MAP_ROLE_BATTERY;
          return MAP_ROLE_REPEATER;
        };
        for (uint16_t id = 1; id <= HEALTH_MAX_NODES; ++id) {
          const uint8_t nodeId = static_cast<uint8_t>(id);
          const StoredNode* stored = nullptr;
          for (const StoredNode& candidate : results)
            if (candidate.result.nodeId == nodeId) stored = &candidate;
          bool listed = nodeId == network.controllerNodeId;
          for (const NodeListEntry& entry : known) listed = listed || entry.nodeId == nodeId;
          if (stored == nullptr && !listed) continue;
          ReportNode node = stored != nullptr ? StoredReportNode(stored->result) : ReportNode{};
          node.nodeId = nodeId;
          node.role = roleOf(nodeId);
          for (const NodeListEntry& entry : known)
            if (entry.nodeId == nodeId) node.name = entry.type;
          network.neighborDataKnown = network.neighborDataKnown || !node.neighbors.empty();
          network.nodes.push_back(std::move(node));
        }
        have = true;
      },
      readError);
  if (!read) error = "Results store: " + readError;
  return read && have;
}
