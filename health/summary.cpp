/*
 * Builds the closing summary of a health test and the log lines for it. NetworkHealth_TestSummary
 * takes the completed classic records in report order, then the completed Long Range ones. It
 * counts each category and keeps every node that is not GREEN. For the classic nodes among those,
 * it gathers AttentionFacts (failed power-level links, unhealthy repeaters, a loud noise floor),
 * and NetworkHealth_GroupAttention turns the causes shared by two or more nodes into groups.
 * NetworkHealth_SummaryLines writes one line for each ungrouped node and one for each shared
 * cause, each followed by its weak directions.
 */
#include "health/summary.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "health/context.h"
#include "health/engine.h"
#include "health/health_links.h"
#include "health/powerlevel.h"
#include "health/report.h"
#include "health/signal.h"
#include "link/node_id.h"

namespace {

// Lower is worse: FAILED 0, RED 1, and anything else (YELLOW, empty or unknown) 2, matching
// AttentionFacts::severity.
int SeverityOf(const std::string& category) { return category == "FAILED" ? 0 : category == "RED" ? 1 : 2; }

// What the health records say a node may share with others.
AttentionFacts FactsOf(const NetworkHealthContext& context, const NodeHealthRecord& record, int severity)
{
  AttentionFacts facts;
  facts.nodeId = record.nodeId;
  facts.severity = severity;
  // Only rounds whose power check failed contribute. In those, a link fails when its status is not
  // success or not every frame was acknowledged; links with source 0 are skipped.
  for (const RoundResult& round : record.roundResults) {
    if (round.powerCheck != HEALTH_POWER_CHECK_FAILED) continue;
    for (const PowerLevelTestResult& link : round.linkResult) {
      const bool passed =
          link.status == POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES && link.acknowledged == link.frames;
      if (link.source != 0 && !passed) facts.failedLinks.push_back({link.source, link.destination});
    }
  }
  // Clamping keeps a negative or oversized tries from indexing outside frames. The backward walk
  // finds the newest successful frame with a route, takes that route's RED or FAILED repeaters,
  // and then stops.
  const int tries = std::clamp<int32_t>(record.tries, 0, HEALTH_FRAMES_PER_ROUND);
  for (int i = tries - 1; i >= 0; --i) {
    const TestFrameResult& frame = record.frames[i];
    if (!frame.lwrFound || frame.failed) continue;
    for (uint8_t repeater : frame.lwr.repeaters) {
      if (repeater < 1 || repeater > HEALTH_MAX_NODES) continue;
      const char* category = context.nodes[repeater - 1].nhs;
      if (category != nullptr && SeverityOf(category) <= 1) facts.badRepeaters.push_back(repeater);
    }
    break;
  }
  // The first link that is weak with a loud noise floor fills noiseAt and noiseDbm; later links
  // are not examined.
  for (int i = 0; i < record.signal.linkCount && i < HEALTH_SIGNAL_LINKS; ++i) {
    const SignalLinkFigures& link = record.signal.links[i];
    if (NetworkHealth_LoudNoise(link.nearNode, link.farNode, NetworkHealth_SummariseLink(link), facts.noiseAt,
                                facts.noiseDbm))
      break;
  }
  return facts;
}

}  // namespace

bool NetworkHealth_LoudNoise(uint8_t nearNode, uint8_t farNode, const SignalLinkSummary& s, uint8_t& at, int& dbm)
{
  // The reverse direction is the worse one when only it has a margin or its margin is lower. For
  // example, forward 12 dB and reverse 8 dB picks reverse, whose noise is put on farNode. A noise
  // floor of -95 dBm is below the -90 limit and is not loud.
  if (s.verdict != SIGNAL_VERDICT_WEAK) return false;
  // The direction that gave the verdict: the worse margin.
  const bool reverseWorse = s.haveReverseMargin && (!s.haveMargin || s.reverseMarginDb < s.marginDb);
  const bool known = reverseWorse ? s.haveReverseNoise : s.haveNoise;
  const int noise = reverseWorse ? s.reverseNoiseDbm : s.noiseDbm;
  if (!known || noise < ATTENTION_NOISE_DBM) return false;
  at = reverseWorse ? farNode : nearNode;
  dbm = noise;
  return true;
}

std::vector<AttentionGroup> NetworkHealth_GroupAttention(const std::vector<AttentionFacts>& facts)
{
  // Causes as keys, in the order they are preferred: a failed link, a repeater, noise.
  auto causesOf = [](const AttentionFacts& f) {
    // Keys are whole sentences, so the same cause from different nodes compares equal as a string;
    // their order here breaks ties later.
    std::vector<std::string> keys;
    for (const auto& [source, destination] : f.failedLinks)
      keys.push_back(
          "the link " + FormatNodeId(source) + "-" + FormatNodeId(destination) + " failed the power-level check");
    for (uint8_t repeater : f.badRepeaters)
      keys.push_back("their routes run through Node " + FormatNodeId(repeater) + ", which is RED or FAILED itself");
    if (f.noiseAt != 0) keys.push_back("a loud noise floor near Node " + FormatNodeId(f.noiseAt));
    return keys;
  };
  std::map<std::string, int> shared;
  for (const AttentionFacts& f : facts) {
    std::vector<std::string> keys = causesOf(f);
    // De-duplicating stops a node that lists a cause twice from counting twice in shared.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const std::string& key : keys) ++shared[key];
  }
  std::vector<AttentionGroup> groups;
  std::map<std::string, size_t> groupOf;
  for (const AttentionFacts& f : facts) {
    // The cause shared by the most nodes; the first preferred among equals.
    std::string best;
    for (const std::string& key : causesOf(f))
      if (shared[key] >= 2 && (best.empty() || shared[key] > shared[best])) best = key;
    if (best.empty()) {
      // Each node lands in exactly one group; a node without a shared cause forms a group by
      // itself.
      groups.push_back({"", {f.nodeId}, f.severity});
      continue;
    }
    // The first node to choose a cause creates its group; later nodes with the same cause join it
    // and pull its severity down to the worst.
    auto [it, added] = groupOf.try_emplace(best, groups.size());
    if (added) groups.push_back({best, {}, f.severity});
    AttentionGroup& group = groups[it->second];
    group.nodes.push_back(f.nodeId);
    group.severity = std::min(group.severity, f.severity);
  }
  // A cause that one node alone kept (the others went to a bigger one) is that node's own.
  for (AttentionGroup& group : groups)
    if (group.nodes.size() == 1) group.cause.clear();
  // Nodes within each group go worst first, and stable sorting keeps the input order among equals.
  // Groups are then ordered by severity, with the larger group first among equals.
  std::map<uint8_t, int> severity;
  for (const AttentionFacts& f : facts) severity[f.nodeId] = f.severity;
  for (AttentionGroup& group : groups)
    std::stable_sort(group.nodes.begin(), group.nodes.end(),
                     [&](uint8_t a, uint8_t b) { return severity[a] < severity[b]; });
  std::stable_sort(groups.begin(), groups.end(), [](const AttentionGroup& a, const AttentionGroup& b) {
    if (a.severity != b.severity) return a.severity < b.severity;
    return a.nodes.size() > b.nodes.size();
  });
  return groups;
}

HealthTestSummary NetworkHealth_TestSummary()
{
  HealthTestSummary summary;
  const NetworkHealthContext* context = NetworkHealth_Context();
  if (context != nullptr) {
    uint8_t indexes[HEALTH_MAX_NODES];
    // The indexes point into nodesUnderTest; an index past the count or an ID outside the classic
    // range is skipped.
    const int count = NetworkHealth_ReportEntries(*context, indexes);
    // The classic nodes the test completed, then the Long Range ones.
    std::vector<const NodeHealthRecord*> tested;
    for (int i = 0; i < count; ++i) {
      if (indexes[i] >= context->nodesUnderTestCount) continue;
      const uint8_t nodeId = context->nodesUnderTest[indexes[i]];
      if (nodeId < 1 || nodeId > HEALTH_MAX_NODES) continue;
      tested.push_back(&context->nodes[nodeId - 1]);
    }
    for (NodeId id : context->longRangeUnderTest) {
      auto found = context->longRangeRecords.find(id);
      // A Long Range node counts only if it has a non-null record and the test completed it.
      if (found != context->longRangeRecords.end() && found->second && NetworkHealth_Completed(id))
        tested.push_back(found->second.get());
    }
    for (const NodeHealthRecord* node : tested) {
      const NodeHealthRecord& record = *node;
      const NodeId nodeId = record.nodeId;
      const std::string category = record.nhs != nullptr ? record.nhs : "";
      ++summary.tested;
      if (category == "GREEN") {
        ++summary.green;
        continue;
      }
      if (category == "YELLOW")
        ++summary.yellow;
      else if (category == "RED")
        ++summary.red;
      else if (category == "FAILED")
        ++summary.failed;
      else
        ++summary.unrated;
      summary.notGreen.push_back({nodeId, record.nh, category,
                                  IsClassicNodeId(nodeId) ? NetworkHealth_WeakDirections(static_cast<uint8_t>(nodeId))
                                                          : std::vector<std::string>()});
    }
    std::vector<AttentionFacts> facts;
    // Groups with an empty cause hold a single node and are left out of sharedCauses.
    for (const HealthSummaryNode& node : summary.notGreen)
      if (IsClassicNodeId(node.nodeId))  // shared causes are of the mesh
        facts.push_back(FactsOf(*context, context->nodes[node.nodeId - 1], SeverityOf(node.category)));
    for (const AttentionGroup& group : NetworkHealth_GroupAttention(facts))
      if (!group.cause.empty()) summary.sharedCauses.push_back({group.cause, group.nodes});
  }
  summary.reportFiles = NetworkHealth_LastReportFiles();
  return summary;
}

std::vector<std::string> NetworkHealth_SummaryLines(const HealthTestSummary& summary)
{
  std::vector<std::string> lines;
  char line[256];
  // The first line always shows the five counts; the not-rated count is added only when it is
  // above zero.
  std::snprintf(line, sizeof line, "Summary: %d node%s tested - GREEN %d, YELLOW %d, RED %d, FAILED %d",
                summary.tested, summary.tested == 1 ? "" : "s", summary.green, summary.yellow, summary.red,
                summary.failed);
  std::string first = line;
  if (summary.unrated > 0) first += ", not rated " + std::to_string(summary.unrated);
  lines.push_back(first);
  // A node listed under any shared cause gets no line of its own; its weak directions follow its
  // cause's line instead.
  auto grouped = [&](NodeId nodeId) {
    for (const auto& [cause, nodes] : summary.sharedCauses)
      if (std::find(nodes.begin(), nodes.end(), nodeId) != nodes.end()) return true;
    return false;
  };
  // After a node's line (or its cause's): the weaker directions --links both found failing or without margin.
  auto weakDirections = [&](const HealthSummaryNode& node) {
    for (const std::string& direction : node.weakDirections)
      lines.push_back("Summary: Node " + FormatNodeId(node.nodeId) + ": " + direction);
  };
  for (const HealthSummaryNode& node : summary.notGreen) {
    if (grouped(node.nodeId)) continue;
    std::snprintf(line, sizeof line, "Summary: Node %s NH %02d %s", FormatNodeId(node.nodeId).c_str(),
                  static_cast<int>(node.nh), node.category.empty() ? "not rated" : node.category.c_str());
    lines.push_back(line);
    weakDirections(node);
  }
  // Nodes sharing a cause: one line each cause, its nodes worst first (cut to fit a log line).
  constexpr size_t causeLineMax = 900;
  for (const auto& [cause, nodes] : summary.sharedCauses) {
    // The map orders by severity and then by category name, so the breakdown reads like "5 nodes
    // (FAILED 1, RED 2, YELLOW 2)".
    std::map<std::pair<int, std::string>, int> counts;  // nodes by (severity, category)
    for (uint8_t nodeId : nodes)
      for (const HealthSummaryNode& node : summary.notGreen)
        if (node.nodeId == nodeId)
          ++counts[{SeverityOf(node.category), node.category.empty() ? "not rated" : node.category}];
    std::string text = "Summary: " + std::to_string(nodes.size()) + " nodes (";
    for (auto it = counts.begin(); it != counts.end(); ++it)
      text += (it == counts.begin() ? "" : ", ") + it->first.second + " " + std::to_string(it->second);
    text += ") share a cause: " + cause + " -";
    for (size_t i = 0; i < nodes.size(); ++i) {
      // The 16 characters leave room for one more ID or the " and N more" tail; once the line
      // nears causeLineMax, the count of the remaining nodes replaces their IDs.
      if (text.size() + 16 > causeLineMax) {
        text += " and " + std::to_string(nodes.size() - i) + " more";
        break;
      }
      text += " " + FormatNodeId(nodes[i]);
    }
    lines.push_back(text);
    // The weak directions follow the cause line, in the group's worst-first order.
    for (uint8_t nodeId : nodes)
      for (const HealthSummaryNode& node : summary.notGreen)
        if (node.nodeId == nodeId) weakDirections(node);
  }
  for (const std::string& file : summary.reportFiles) lines.push_back("Report: " + file);
  return lines;
}
