/*
 * Formats the runs list, one node's history and the comparison of two runs as text lines for
 * printing. Store_CompareText builds several groups of changes per node, sorts some of them by an
 * order key, and prints each group as a titled section. A fixed 256-byte buffer per line truncates
 * any longer text. Store_NodeLabel and Store_LongRangeFiguresText are shared by the history and
 * compare output.
 */
#include "store/store_text.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "store/store_drift.h"
#include "health/rating_long_range.h"
#include "store/store_format.h"

namespace {

constexpr size_t LINE_LEN = 256;

std::string CategoryOrDash(const std::string& category) { return category.empty() ? "-" : category; }

// Shows the run's kind when it has no mode. The ending text comes from Store_RunEndingText, which
// also receives openRun.
std::string RunTitle(const StoredRun& run, long long openRun)
{
  char line[LINE_LEN];
  std::snprintf(line, sizeof line, "run %lld (%s, %s, %s)", run.id, Store_TimeText(run.startedAt).c_str(),
                run.mode.empty() ? run.kind.c_str() : run.mode.c_str(), Store_RunEndingText(run, openRun).c_str());
  return line;
}

// Long Range IDs get an "LR " prefix. An empty list prints "none" rather than an empty string.
std::string NodeIdList(const std::vector<NodeId>& ids)
{
  std::string text;
  for (NodeId id : ids)
    text += (text.empty() ? "" : ", ") + std::string(IsLongRangeNodeId(id) ? "LR " : "") + FormatNodeId(id);
  return text.empty() ? "none" : text;
}

}  // namespace

std::string Store_LongRangeFiguresText(const HealthNodeResult& r)
{
  // A node with no signal reports has no margins to show, so the margin fields are not consulted
  // at all.
  if (r.signal.reports == 0) return "no radio figures";
  // Copies the forward and reverse margins from the stored summary into the shape
  // NetworkHealth_LongRangeMarginText takes.
  LongRangeMargins m;
  m.haveForward = r.lr.summary.haveMargin;
  m.forwardDb = r.lr.summary.marginDb;
  m.haveReverse = r.lr.summary.haveReverseMargin;
  m.reverseDb = r.lr.summary.reverseMarginDb;
  std::string text = NetworkHealth_LongRangeMarginText(m);
  if (r.lr.nodeTxPowerKnown) text += "; node TX power " + std::to_string(r.lr.nodeTxPowerDbm) + " dBm";
  return text;
}

namespace {

}  // namespace

std::string Store_NodeLabel(NodeId nodeId)
{
  return (IsLongRangeNodeId(nodeId) ? "LR node " : "Node ") + FormatNodeId(nodeId);
}

std::vector<std::string> Store_RunsText(const std::vector<StoredRun>& runs, long long openRun)
{
  std::vector<std::string> lines;
  if (runs.empty()) {
    lines.push_back("No runs stored for this network");
    return lines;
  }
  lines.push_back("  Run  Started           Kind         Mode         Ended          Nodes GREEN YELLOW  RED FAILED");
  for (const StoredRun& run : runs) {
    char line[LINE_LEN];
    // The fixed columns are padded to widths that match the header above. A run without a mode
    // shows "-".
    std::snprintf(line, sizeof line, "%5lld  %-16s  %-12s %-12s %-14s", run.id, Store_TimeText(run.startedAt).c_str(),
                  run.kind.c_str(), run.mode.empty() ? "-" : run.mode.c_str(),
                  Store_RunEndingText(run, openRun).c_str());
    std::string text = line;
    // Counts per category belong to health tests only.
    if (run.kind == "health") {
      std::snprintf(line, sizeof line, " %5d %5d %6d %4d %6d", run.nodes, run.green, run.yellow, run.red, run.failed);
      text += line;
    }
    // Version sweeps: how many nodes reported their versions (shown by export-csv).
    if (run.kind == "version") {
      std::snprintf(line, sizeof line, " %d of %d nodes reported versions", run.versionReports, run.sweepNodes);
      text += line;
    }
    lines.push_back(text);
  }
  return lines;
}

std::vector<std::string> Store_HistoryText(NodeId nodeId, const std::vector<StoredNode>& history)
{
  std::vector<std::string> lines;
  char line[LINE_LEN];
  const bool longRange = IsLongRangeNodeId(nodeId);
  if (history.empty()) {
    if (longRange)
      lines.push_back("No health results stored for LR node " + FormatNodeId(nodeId));
    else {
      std::snprintf(line, sizeof line, "No health results stored for node %03u", nodeId);
      lines.push_back(line);
    }
    return lines;
  }
  if (longRange)
    lines.push_back("History of LR node " + FormatNodeId(nodeId));
  else {
    std::snprintf(line, sizeof line, "History of node %03u", nodeId);
    lines.push_back(line);
  }
  lines.push_back("  Run  Started           Mode         NH Category PER  RC  Avg ms   Min   Max  Route");
  for (const StoredNode& node : history) {
    const HealthNodeResult& r = node.result;
    // Without transmit times the stored min and max latencies are not shown, and "-" is printed
    // instead.
    const std::string minimum = r.transmitTimes ? std::to_string(r.minLatency) : "-";
    const std::string maximum = r.transmitTimes ? std::to_string(r.maxLatency) : "-";
    // The route column reads "direct (LR)" for a Long Range node whatever its stored route. A
    // classic node with no route shows "-".
    std::snprintf(line, sizeof line, "%5lld  %-16s  %-12s %2d %-8s %3d %3d %7.0f %5s %5s  %s", node.runId,
                  Store_TimeText(node.startedAt).c_str(), node.mode.c_str(), r.nh, CategoryOrDash(r.category).c_str(),
                  r.per, r.rc, r.avgLatency, minimum.c_str(), maximum.c_str(),
                  longRange            ? "direct (LR)"
                  : node.route.empty() ? "-"
                                       : node.route.c_str());
    lines.push_back(line);
  }
  // A Long Range node: both directions' margins per run.
  if (longRange) {
    lines.push_back("Margins of LR node " + FormatNodeId(nodeId));
    for (const StoredNode& node : history) {
      std::snprintf(line, sizeof line, "%5lld  ", node.runId);
      lines.push_back(line + Store_LongRangeFiguresText(node.result));
    }
    return lines;
  }
  // Radio figures of the runs that have them, then their drift.
  bool titled = false;
  // The title is printed only once, before the first link found in any run. History without any
  // links prints no signal section.
  for (const StoredNode& node : history) {
    for (const ResultsSignalLink& link : node.result.signal.links) {
      if (!titled) {
        std::snprintf(line, sizeof line, "Signal figures of node %03u", nodeId);
        lines.push_back(line);
        titled = true;
      }
      std::snprintf(line, sizeof line, "%5lld  ", node.runId);
      lines.push_back(line + NetworkHealth_SignalLinkText(link.nearNode, link.farNode, link.summary));
    }
  }
  // Drift lines are taken over from Store_SignalDrift as they are, after all the figures.
  for (const std::string& drift : Store_SignalDrift(history)) lines.push_back(drift);
  return lines;
}

std::vector<std::string> Store_CompareText(const StoredRun& a, const std::vector<StoredNode>& aNodes,
                                           const StoredRun& b, const std::vector<StoredNode>& bNodes,
                                           long long openRun, const std::vector<StoredVersions>& versions)
{
  // Nodes are indexed by ID. The pointers point into aNodes and bNodes, which outlive this call's
  // use of them. With a duplicated ID, the last node of that ID is used.
  std::map<NodeId, const StoredNode*> before, after;
  for (const StoredNode& node : aNodes) before[node.result.nodeId] = &node;
  for (const StoredNode& node : bNodes) after[node.result.nodeId] = &node;

  // The order field is the sort key for its group; lower sorts first, and ties go by node ID.
  struct Change {
    NodeId nodeId;
    int order;
    std::string text;
  };
  std::vector<Change> categories, deltas, routes, neighbours, signals, versionChanges;
  bool haveSignal = false, haveVersions = false;
  std::vector<NodeId> added, missing;
  char line[LINE_LEN];
  // Walking the std::map visits node IDs in ascending order. That is the order left in the route
  // and version groups, which are never sorted.
  for (const auto& [nodeId, newer] : after) {
    auto found = before.find(nodeId);
    if (found == before.end()) {
      added.push_back(nodeId);
      continue;
    }
    const HealthNodeResult& was = found->second->result;
    const HealthNodeResult& now = newer->result;
    if (was.category != now.category) {
      const int worse = Store_CategorySeverity(now.category) - Store_CategorySeverity(was.category);
      std::snprintf(line, sizeof line, "  %s: %s -> %s (NH %d -> %d)%s", Store_NodeLabel(nodeId).c_str(),
                    CategoryOrDash(was.category).c_str(), CategoryOrDash(now.category).c_str(), was.nh, now.nh,
                    worse > 0 ? "  worse" : "  better");
      // Worse changes get negative keys, scaled by 100 so the severity step outweighs the NH
      // change. Example: worse by 2 with NH -3 gives -203, worse by 1 with NH +1 gives -99, and a
      // better change of 1 gives about +100.
      categories.push_back({nodeId, -worse * 100 + (now.nh - was.nh), line});
    }
    if (was.nh != now.nh) {
      std::snprintf(line, sizeof line, "  %s: NH %d -> %d (%+d)", Store_NodeLabel(nodeId).c_str(), was.nh, now.nh,
                    now.nh - was.nh);
      // The key is the signed NH change, so the largest fall (most negative) is printed first.
      deltas.push_back({nodeId, now.nh - was.nh, line});
    }
    if (found->second->route != newer->route) {
      std::snprintf(line, sizeof line, "  %s: %s -> %s", Store_NodeLabel(nodeId).c_str(),
                    found->second->route.empty() ? "-" : found->second->route.c_str(),
                    newer->route.empty() ? "-" : newer->route.c_str());
      routes.push_back({nodeId, 0, line});
    }
    for (const ResultsSignalLink& link : now.signal.links) {
      // Only the first earlier link with the same near and far nodes is compared. A link pair is
      // reported only when both verdicts are known and they differ.
      for (const ResultsSignalLink& earlier : was.signal.links) {
        if (earlier.nearNode != link.nearNode || earlier.farNode != link.farNode) continue;
        if (earlier.summary.verdict == link.summary.verdict || link.summary.verdict == SIGNAL_VERDICT_UNKNOWN ||
            earlier.summary.verdict == SIGNAL_VERDICT_UNKNOWN)
          break;
        std::snprintf(line, sizeof line, "  Node %03u: link %03u-%03u %s -> %s (margin %d -> %d dB)", nodeId,
                      link.nearNode, link.farNode, SignalVerdictText(earlier.summary.verdict),
                      SignalVerdictText(link.summary.verdict), earlier.summary.worstMarginDb,
                      link.summary.worstMarginDb);
        signals.push_back({nodeId, link.summary.worstMarginDb - earlier.summary.worstMarginDb, line});
        break;
      }
    }
    // The signal section is shown when either run stored links for any common node, even when no
    // verdict changed.
    if (!was.signal.links.empty() || !now.signal.links.empty()) haveSignal = true;
    // A Long Range node's one link with the controller.
    if (was.longRange && now.longRange && was.signal.reports > 0 && now.signal.reports > 0) {
      haveSignal = true;
      const SignalLinkSummary &earlier = was.lr.summary, &later = now.lr.summary;
      if (earlier.verdict != later.verdict && earlier.verdict != SIGNAL_VERDICT_UNKNOWN &&
          later.verdict != SIGNAL_VERDICT_UNKNOWN) {
        std::snprintf(line, sizeof line, "  %s: link %s-%s %s -> %s (margin %d -> %d dB)",
                      Store_NodeLabel(nodeId).c_str(), FormatNodeId(now.lr.controllerNodeId).c_str(),
                      FormatNodeId(nodeId).c_str(), SignalVerdictText(earlier.verdict),
                      SignalVerdictText(later.verdict), earlier.worstMarginDb, later.worstMarginDb);
        signals.push_back({nodeId, later.worstMarginDb - earlier.worstMarginDb, line});
      }
    }
    if (was.neighbors.size() != now.neighbors.size()) {
      std::snprintf(line, sizeof line, "  %s: %zu -> %zu neighbours", Store_NodeLabel(nodeId).c_str(),
                    was.neighbors.size(), now.neighbors.size());
      neighbours.push_back(
          {nodeId, static_cast<int>(now.neighbors.size()) - static_cast<int>(was.neighbors.size()), line});
    }
    // When either run lacks a node's versions, the continue skips only the version block, because
    // it is the last step in the loop.
    const StoredVersions* wasVersions = Store_VersionsAt(versions, nodeId, a);
    const StoredVersions* nowVersions = Store_VersionsAt(versions, nodeId, b);
    if (wasVersions == nullptr || nowVersions == nullptr) continue;
    haveVersions = true;
    // The lambda captures the shared line buffer and nodeId by reference, and adds a line only
    // when the two values differ.
    auto versionChange = [&](const char* what, const std::string& before, const std::string& after) {
      if (before == after) return;
      std::snprintf(line, sizeof line, "  %s: %s %s -> %s", Store_NodeLabel(nodeId).c_str(), what, before.c_str(),
                    after.c_str());
      versionChanges.push_back({nodeId, 0, line});
    };
    versionChange("protocol version", wasVersions->protocol, nowVersions->protocol);
    versionChange("application version", wasVersions->application, nowVersions->application);
    // The library types are compared and printed as decimal strings.
    versionChange("library type", std::to_string(wasVersions->libraryType), std::to_string(nowVersions->libraryType));
  }
  for (const auto& [nodeId, older] : before)
    if (after.find(nodeId) == after.end()) missing.push_back(nodeId);

  auto byOrder = [](const Change& x, const Change& y) {
    return x.order != y.order ? x.order < y.order : x.nodeId < y.nodeId;
  };
  std::stable_sort(categories.begin(), categories.end(), byOrder);
  std::stable_sort(deltas.begin(), deltas.end(), byOrder);
  std::stable_sort(neighbours.begin(), neighbours.end(), byOrder);

  std::vector<std::string> lines;
  lines.push_back("Compare " + RunTitle(a, openRun) + " with " + RunTitle(b, openRun));
  auto section = [&](const char* title, const std::vector<Change>& changes) {
    lines.push_back(title);
    if (changes.empty()) lines.push_back("  none");
    for (const Change& change : changes) lines.push_back(change.text);
  };
  section("Category changes:", categories);
  section("NH changes:", deltas);
  section("Route changes:", routes);
  lines.push_back("New nodes: " + NodeIdList(added));
  lines.push_back("Missing nodes: " + NodeIdList(missing));
  section("Neighbour count changes:", neighbours);
  // Only where the runs have radio figures: links whose signal verdict changed, largest fall first.
  if (haveSignal) {
    // The signal key is the change in worst margin, so the largest fall comes first.
    std::stable_sort(signals.begin(), signals.end(), byOrder);
    section("Signal verdict changes:", signals);
  }
  // Only where a node's versions are known at both runs.
  if (haveVersions) section("Version changes:", versionChanges);
  return lines;
}
