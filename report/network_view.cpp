/*
 * Turns the health-test state (NetworkHealthContext, the global NodeClass and NodeTable, and the
 * Long Range node list) into the ReportNetwork that the map and report draw.
 * ReportNetwork_FromProgram chooses which ids appear, copies neighbours for nodes under test and
 * calls FillResults only for the nodes selected for reporting. FillResults derives tested,
 * unreachable and the last working route, and pulls link checks from ReportNode_LinkChecks. Long
 * Range nodes are collected separately and sorted weakest-first. Small helpers give role text, id
 * text, lookup by id and the per-category counts.
 */
#include "report/network_view.h"

#include <algorithm>
#include <cstdio>

#include "health/engine.h"
#include "health/powerlevel.h"
#include "health/rating.h"
#include "health/rating_long_range.h"
#include "health/report.h"
#include "link/node_id.h"
#include "network/class_names.h"
#include "network/long_range.h"
#include "network/node_table.h"

namespace {

// The order of checks matters: the controller is matched by id; a listening node is a repeater
// only if it also routes; FLiRS security bits are consulted only for non-listening nodes;
// everything else is battery.
MapNodeRole RoleOf(uint8_t nodeId, uint8_t controllerId, const NodeRecord& record)
{
  if (nodeId == controllerId) return MAP_ROLE_CONTROLLER;
  if (record.capability & NODE_CAPABILITY_LISTENING)
    return (record.capability & NODE_CAPABILITY_ROUTING) ? MAP_ROLE_REPEATER : MAP_ROLE_LISTENING;
  if (record.security & NODE_SECURITY_FLIRS_MASK) return MAP_ROLE_FLIRS;
  return MAP_ROLE_BATTERY;
}

void FillResults(ReportNode& node, const NetworkHealthContext& context, const NodeHealthRecord& record)
{
  // A node counts as tested only when its record carries a category string; otherwise category
  // stays empty, which the map shows as untested.
  node.tested = record.nhs != nullptr;
  node.nh = record.nh;
  node.nhBeforePowerTest = record.nhBeforePowerTest;
  node.category = record.nhs != nullptr ? record.nhs : "";
  // The count is clamped to 0..HEALTH_MAX_NODES before copying, so -1 copies no neighbours.
  int count = record.neighborCount < 0
                  ? 0
                  : (record.neighborCount > HEALTH_MAX_NODES ? HEALTH_MAX_NODES : record.neighborCount);
  node.neighbors.assign(record.neighbors, record.neighbors + count);
  node.neighborsKnown = true;
  const NeighborShare share = NetworkHealth_NeighborShare(record, context.repeaterCount);
  node.neighborPercent = share.percent;
  node.neighborOutOf = share.outOf;
  node.tries = record.tries;
  node.per = record.per;
  node.rc = record.rc;
  node.averageLatencyMs = record.avgLatency;
  node.minLatencyMs = record.minLatency;
  node.maxLatencyMs = record.maxLatency;
  // Tries are clamped to one round's frame count before frames[] is indexed. A node is unreachable
  // only if tested and every try was lost: tries 10 with per 10.
  const int tries =
      record.tries < 0 ? 0 : (record.tries > HEALTH_FRAMES_PER_ROUND ? HEALTH_FRAMES_PER_ROUND : record.tries);
  node.unreachable = node.tested && tries > 0 && record.per == tries;
  // The route the last round ended on: its last frame that found one.
  for (int i = tries - 1; i >= 0; --i) {
    const TestFrameResult& frame = record.frames[i];
    if (frame.lwrFound && !frame.failed) {
      node.hasRoute = true;
      node.route = frame.lwr;
      break;
    }
  }
  node.linkChecks = ReportNode_LinkChecks(record);
  node.explanation = ExplainRating(record);
}

}  // namespace

std::vector<PowerLevelTestResult> ReportNode_LinkChecks(const NodeHealthRecord& record)
{
  std::vector<PowerLevelTestResult> checks;
  // Starts from the last round's checks, skipping entries whose source is 0.
  for (const PowerLevelTestResult& link : record.linkResult)
    if (link.source != 0) checks.push_back(link);
  // A link that failed its check in an earlier round stays shown when the last
  // round ran none (it lost frames); the newest failure counts.
  for (int r = HEALTH_ROUNDS_PER_TEST - 1; r >= 0; --r) {
    if (record.roundResults[r].powerCheck != HEALTH_POWER_CHECK_FAILED) continue;
    for (const PowerLevelTestResult& link : record.roundResults[r].linkResult) {
      if (link.source == 0) continue;
      const bool passed =
          link.status == POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES && link.acknowledged == link.frames;
      bool shown = false;
      for (const PowerLevelTestResult& check : checks)
        shown = shown || (check.source == link.source && check.destination == link.destination);
      if (!passed && !shown) checks.push_back(link);
    }
  }
  return checks;
}

const char* MapNodeRoleText(MapNodeRole role)
{
  switch (role) {
    case MAP_ROLE_CONTROLLER: return "controller";
    case MAP_ROLE_REPEATER: return "listening repeater";
    case MAP_ROLE_LISTENING: return "listening, not repeating";
    case MAP_ROLE_FLIRS: return "FLiRS";
    case MAP_ROLE_BATTERY: return "battery";
  }
  return "";
}

std::string NodeIdText(uint8_t nodeId) { return FormatNodeId(nodeId); }

// Linear scan that returns the first node with this id, or nullptr.
const ReportNode* ReportNetwork::Find(uint8_t nodeId) const
{
  for (const ReportNode& node : nodes)
    if (node.nodeId == nodeId) return &node;
  return nullptr;
}

ReportNetwork ReportNetwork_FromProgram(const NetworkHealthContext& context, const uint8_t* indexes, int count)
{
  ReportNetwork network;
  // Eight hex digits plus the terminating NUL.
  char homeId[9];
  std::snprintf(homeId, sizeof homeId, "%02X%02X%02X%02X", context.homeId[0], context.homeId[1], context.homeId[2],
                context.homeId[3]);
  network.homeId = homeId;
  network.controllerNodeId = context.controllerNodeId;
  network.repeaterCount = context.repeaterCount;

  bool reported[HEALTH_MAX_NODES] = {};
  bool underTest[HEALTH_MAX_NODES] = {};
  // Ids outside 1..HEALTH_MAX_NODES are ignored.
  for (int i = 0; i < context.nodesUnderTestCount; ++i) {
    const uint8_t id = context.nodesUnderTest[i];
    if (id >= 1 && id <= HEALTH_MAX_NODES) underTest[id - 1] = true;
  }
  // Without indexes every node under test is reported; otherwise indexes are positions in
  // nodesUnderTest, and out-of-range ones are skipped. With nodesUnderTest {3,8,12} and indexes
  // {2}, only node 12 gets full results.
  if (indexes == nullptr) {
    for (int i = 0; i < HEALTH_MAX_NODES; ++i) reported[i] = underTest[i];
  } else {
    for (int i = 0; i < count; ++i) {
      if (indexes[i] >= context.nodesUnderTestCount) continue;
      const uint8_t id = context.nodesUnderTest[indexes[i]];
      if (id >= 1 && id <= HEALTH_MAX_NODES) reported[id - 1] = true;
    }
  }
  for (unsigned id = 1; id <= HEALTH_MAX_NODES; ++id) {
    const uint8_t nodeClass = NodeClass.Get(id);
    // An id is listed if it has a node class, is the controller, or is under test.
    if (nodeClass == 0 && id != context.controllerNodeId && !underTest[id - 1]) continue;
    ReportNode node;
    node.nodeId = static_cast<uint8_t>(id);
    node.name = id == context.controllerNodeId && nodeClass == 0 ? "Controller" : GenericDeviceClassName(nodeClass);
    node.role = RoleOf(node.nodeId, context.controllerNodeId, NodeTable.Get(id));
    // A FLiRS flag from the test overrides the table-derived role for nodes under test.
    if (underTest[id - 1] && context.flirsFlags[id - 1]) node.role = MAP_ROLE_FLIRS;
    const NodeHealthRecord& record = context.nodes[id - 1];
    // Nodes under test whose record matches their id get neighbours; only the reported ones also
    // get results, so an unreported node shows neighbours but stays untested.
    if (record.nodeId == id && underTest[id - 1]) {
      node.neighborsKnown = true;
      int n = record.neighborCount < 0
                  ? 0
                  : (record.neighborCount > HEALTH_MAX_NODES ? HEALTH_MAX_NODES : record.neighborCount);
      node.neighbors.assign(record.neighbors, record.neighbors + n);
      if (reported[id - 1]) FillResults(node, context, record);
    }
    // Set once any node has neighbours; while false, the map adds its no-neighbour note.
    if (!node.neighbors.empty()) network.neighborDataKnown = true;
    network.nodes.push_back(std::move(node));
  }
  const LongRangeInfo longRangeInfo = NetworkManagement_LongRange();
  for (NodeId id : context.longRangeUnderTest) {
    auto found = context.longRangeRecords.find(id);
    // Long Range ids without a record, with a null record, or whose test has not completed are
    // left out.
    if (found == context.longRangeRecords.end() || !found->second || !NetworkHealth_Completed(id)) continue;
    const NodeHealthRecord& record = *found->second;
    const LongRangeMargins margins = NetworkHealth_LongRangeMargins(record.longRange);
    ReportLongRangeNode node;
    node.nodeId = id;
    node.nh = record.nh;
    node.category = record.nhs != nullptr ? record.nhs : "";
    int32_t per = 0, tries = 0;
    // Losses and tries are summed over measured rounds only.
    for (const RoundResult& r : record.roundResults) {
      if (!r.measured) continue;
      per += r.per;
      tries += r.tries;
    }
    node.per = per;
    node.tries = tries;
    node.averageLatencyMs = record.avgLatency;
    node.haveForward = margins.haveForward;
    node.forwardMarginDb = margins.forwardDb;
    node.haveReverse = margins.haveReverse;
    node.reverseMarginDb = margins.reverseDb;
    node.explanation = NetworkHealth_LongRangeExplanation(record);
    for (const LongRangeNode& listed : longRangeInfo.nodes)
      if (listed.id == id) node.name = GenericDeviceClassName(listed.genericClass);
    network.longRange.push_back(std::move(node));
  }
  // weaker is the smaller of the known margins, or -1000 when neither is known, so unmeasured
  // nodes sort first within one nh.
  auto weaker = [](const ReportLongRangeNode& n) {
    if (n.haveForward && n.haveReverse) return std::min(n.forwardMarginDb, n.reverseMarginDb);
    return n.haveForward ? n.forwardMarginDb : (n.haveReverse ? n.reverseMarginDb : -1000);
  };
  // Ascending nh, then ascending weaker margin; the stable sort keeps record order on ties. Within
  // one nh, a 4 dB node comes before a 10 dB one.
  std::stable_sort(network.longRange.begin(), network.longRange.end(),
                   [&](const ReportLongRangeNode& a, const ReportLongRangeNode& b) {
                     if (a.nh != b.nh) return a.nh < b.nh;
                     return weaker(a) < weaker(b);
                   });
  return network;
}

// The controller is not counted. Any category other than the four listed, empty included, counts
// as untested.
CategoryCounts ReportNetwork_Counts(const ReportNetwork& network)
{
  CategoryCounts counts;
  for (const ReportNode& node : network.nodes) {
    if (node.role == MAP_ROLE_CONTROLLER) continue;
    if (node.category == HEALTH_CATEGORY_GREEN)
      ++counts.green;
    else if (node.category == HEALTH_CATEGORY_YELLOW)
      ++counts.yellow;
    else if (node.category == HEALTH_CATEGORY_RED)
      ++counts.red;
    else if (node.category == HEALTH_CATEGORY_FAILED)
      ++counts.failed;
    else
      ++counts.untested;
  }
  return counts;
}
