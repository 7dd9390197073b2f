// The report's results as JSON: per node the frames of the last round, the link
// results, NH per round before and after the power level check, NH, category
// and neighbours.
#include <nlohmann/json.hpp>
#include <utility>

#include "health/engine.h"
#include "health/health_links.h"
#include "health/report.h"
#include "health/report_long_range.h"
#include "health/signal.h"
#include "health/signal_json.h"

namespace {

// One frame of the node's last round. The integer flags become JSON booleans, with any nonzero
// value true. The last working route always lists all four repeater slots, and its speed is given
// as text.
nlohmann::json FrameJson(const TestFrameResult& frame)
{
  return {
      {"latencyMs", frame.latency},
      {"failed", frame.failed != 0},
      {"lwrFound", frame.lwrFound != 0},
      {"lwr",
       {{"repeaters",
         {frame.lwr.repeaters[0], frame.lwr.repeaters[1], frame.lwr.repeaters[2], frame.lwr.repeaters[3]}},
        {"speed", LastWorkingRouteSpeedText(frame.lwr.speed)}}},
      {"routeChanged", frame.routeChanged != 0},
      {"uniqueLwr", frame.uniqueLwr != 0},
  };
}

// Present only for nodes whose frames came with radio figures.
nlohmann::json SignalJson(const NodeHealthRecord& record)
{
  const NodeSignalFigures& f = record.signal;
  nlohmann::json links = nlohmann::json::array();
  // Stops at linkCount or at the array's capacity, whichever is smaller, so a linkCount above
  // HEALTH_SIGNAL_LINKS cannot read past links.
  for (int i = 0; i < f.linkCount && i < HEALTH_SIGNAL_LINKS; ++i) {
    links.push_back(SignalLinkJson(f.links[i].nearNode, f.links[i].farNode, f.links[i].count,
                                   NetworkHealth_SummariseLink(f.links[i])));
  }
  nlohmann::json signal = {{"reports", f.reports}, {"unusableReports", f.unusable}, {"links", links}};
  // Transmit power and channel appear only when known: a missing key, not a null, marks an unknown
  // figure.
  if (f.txPowerKnown) signal["txPowerDbm"] = f.txPower;
  if (f.channelKnown) signal["channel"] = f.channel;
  if (f.routeHops > 0) {
    nlohmann::json route = nlohmann::json::array();
    // routeHops counts hops, so n hops have n - 1 repeaters. With routeHops 3, i runs 0 and 1 and
    // two repeaters are listed; routeHops 1 gives an empty array. The list is also capped at
    // HEALTH_LWR_REPEATERS.
    for (int i = 0; i + 1 < f.routeHops && i < HEALTH_LWR_REPEATERS; ++i) route.push_back(f.route[i]);
    signal["repeaters"] = route;
  }
  return signal;
}

nlohmann::json NodeJson(const NetworkHealthContext& context, const NodeHealthRecord& record)
{
  nlohmann::json frames = nlohmann::json::array();
  // tries is clamped to 0..HEALTH_FRAMES_PER_ROUND, so a negative or too large count neither skips
  // the loop wrongly nor overruns frames: tries -1 lists no frames.
  const int tries =
      record.tries < 0 ? 0 : (record.tries > HEALTH_FRAMES_PER_ROUND ? HEALTH_FRAMES_PER_ROUND : record.tries);
  for (int i = 0; i < tries; ++i) frames.push_back(FrameJson(record.frames[i]));

  nlohmann::json links = nlohmann::json::array();
  for (const PowerLevelTestResult& link : record.linkResult) {
    // A link slot with source 0 counts as empty and is left out.
    if (link.source == 0) continue;
    links.push_back({{"source", link.source},
                     {"destination", link.destination},
                     {"powerLevel", link.powerLevel},
                     {"acknowledged", link.acknowledged},
                     {"frames", link.frames},
                     {"status", link.status},
                     {"statusText", PowerLevelStatusText(link.status)}});
  }
  nlohmann::json rounds = nlohmann::json::array();
  for (int i = 0; i < HEALTH_ROUNDS_PER_TEST; ++i)
    rounds.push_back({{"nh", record.nhRound[i]}, {"nhBeforePowerTest", record.nhRoundBeforePowerTest[i]}});

  // neighborCount is clamped to 0..HEALTH_MAX_NODES before neighbors is read.
  int count = record.neighborCount < 0
                  ? 0
                  : (record.neighborCount > HEALTH_MAX_NODES ? HEALTH_MAX_NODES : record.neighborCount);
  nlohmann::json neighbors = nlohmann::json::array();
  for (int i = 0; i < count; ++i) neighbors.push_back(record.neighbors[i]);
  const NeighborShare share = NetworkHealth_NeighborShare(record, context.repeaterCount);

  // minLatencyMs and maxLatencyMs are null when no frame of the last round got through, so
  // unmeasured values are not reported as numbers. A null nhs becomes an empty category string.
  nlohmann::json node = {
      {"nodeId", record.nodeId},
      {"neighbors", neighbors},
      {"neighborPercent", share.percent},
      {"neighborOutOf", share.outOf},
      {"controllerAdded", record.controllerAdded != 0},
      {"tries", record.tries},
      {"per", record.per},
      {"rc", record.rc},
      {"uniqueLwr", record.uniqueLwr},
      {"averageLatencyMs", record.avgLatency},
      {"minLatencyMs", NetworkHealth_HasTransmitTimes(record) ? nlohmann::json(record.minLatency) : nlohmann::json()},
      {"maxLatencyMs", NetworkHealth_HasTransmitTimes(record) ? nlohmann::json(record.maxLatency) : nlohmann::json()},
      {"frames", frames},
      {"linkResults", links},
      {"rounds", rounds},
      {"nh", record.nh},
      {"nhBeforePowerTest", record.nhBeforePowerTest},
      {"category", record.nhs != nullptr ? record.nhs : ""},
  };
  // The signal object is added only when at least one frame came with radio figures.
  if (record.signal.reports > 0) node["signal"] = SignalJson(record);
  const HealthLinkMargins margins = NetworkHealth_LinkMargins(record.nodeId);
  // Margins are added only when a search was made for this very node; a result held for another
  // node id is ignored.
  if (margins.searched && margins.nodeId == record.nodeId)
    node["linkMargins"] = NetworkHealth_LinkMarginJson(margins);
  // The hook runs last, after every built-in field is set, so it sees them all.
  if (ReportNodeJsonHook hook = NetworkHealth_ReportNodeJsonHook()) hook(node, context, record);
  return node;
}

// Appends `text` with `indent` before each of its lines (a string's line breaks are escaped
// in JSON text, so every line break is one of the layout's).
void AppendIndented(std::string& out, const std::string& text, const char* indent)
{
  // Each pass writes the indent, then the text up to and including the next line break; the last
  // piece, without a break, ends the loop. "{\n}" with indent "    " gives two indented lines. An
  // empty text still gets one indent.
  size_t from = 0;
  for (;;) {
    const size_t end = text.find('\n', from);
    out += indent;
    out.append(text, from, end == std::string::npos ? std::string::npos : end + 1 - from);
    if (end == std::string::npos) return;
    from = end + 1;
  }
}

}  // namespace

std::string NetworkHealth_ReportJson(const NetworkHealthContext& context, const uint8_t* indexes, int count,
                                     const uint8_t* unfinished, int unfinishedCount, const HealthTestEnding& ending)
{
  // Eight hex digits plus the terminator. The bytes 0A 1B 2C 3D print as "0A1B2C3D".
  char homeId[9];
  std::snprintf(homeId, sizeof homeId, "%02X%02X%02X%02X", context.homeId[0], context.homeId[1], context.homeId[2],
                context.homeId[3]);
  // Each node's tree is made, turned into text and dropped before the next: the whole
  // report's tree is many times the size of its text. The node texts are put in place of the
  // empty array in the text of the rest; the result is the text of the whole tree.
  std::string nodeTexts;
  auto addNode = [&](const nlohmann::json& node) {
    // The first node opens with a line break and later ones with a comma and a break, which forms
    // the body of a JSON array.
    nodeTexts += nodeTexts.empty() ? "\n" : ",\n";
    AppendIndented(nodeTexts, node.dump(2), "    ");
  };
  for (int i = 0; i < count; ++i) {
    // List indexes past nodesUnderTestCount and node ids outside 1..HEALTH_MAX_NODES are skipped;
    // node id n is stored at nodes[n - 1].
    if (indexes[i] >= context.nodesUnderTestCount) continue;
    const uint8_t nodeId = context.nodesUnderTest[indexes[i]];
    if (nodeId < 1 || nodeId > HEALTH_MAX_NODES) continue;
    addNode(NodeJson(context, context.nodes[nodeId - 1]));
  }
  // The empty "nodes" array is a placeholder whose dumped text is found later and filled with
  // nodeTexts.
  nlohmann::json report = {
      {"homeId", homeId},
      {"controllerNodeId", context.controllerNodeId},
      {"repeaterCount", context.repeaterCount},
      {"nodes", nlohmann::json::array()},
  };
  nlohmann::json notCompleted = nlohmann::json::array();
  for (int i = 0; i < unfinishedCount && unfinished != nullptr; ++i) {
    if (unfinished[i] >= context.nodesUnderTestCount) continue;
    const uint8_t nodeId = context.nodesUnderTest[unfinished[i]];
    if (nodeId < 1 || nodeId > HEALTH_MAX_NODES) continue;
    const NodeHealthRecord& record = context.nodes[nodeId - 1];
    // round is clamped to 0..HEALTH_ROUNDS_PER_TEST, and only that many finished rounds are
    // listed.
    const int done =
        record.round < 0 ? 0 : (record.round > HEALTH_ROUNDS_PER_TEST ? HEALTH_ROUNDS_PER_TEST : record.round);
    nlohmann::json rounds = nlohmann::json::array();
    for (int r = 0; r < done; ++r)
      rounds.push_back({{"nh", record.nhRound[r]}, {"nhBeforePowerTest", record.nhRoundBeforePowerTest[r]}});
    notCompleted.push_back({{"nodeId", nodeId}, {"roundsCompleted", done}, {"rounds", rounds}});
  }
  nlohmann::json longRangeNodes = nlohmann::json::array();
  // Completed long range nodes come back as node entries and go through addNode like the others;
  // unfinished ones are appended to notCompleted.
  NetworkHealth_AddLongRangeReportJson(context, longRangeNodes, notCompleted);
  for (const nlohmann::json& node : longRangeNodes) addNode(node);
  // Assigning null drops the long range trees before the large text is built.
  longRangeNodes = nullptr;
  report["notCompleted"] = notCompleted;
  report["ended"] = HealthTestEndText(ending.reason);
  report["endedAt"] = NetworkHealth_EndTimeText(ending.endedAt);
  const NetworkSignalState signal = NetworkHealth_SignalState();
  // Background RSSI per channel is included only when it was measured at the start of the test.
  if (signal.haveAtTestStart) {
    nlohmann::json channels = nlohmann::json::array();
    for (int i = 0; i < signal.atTestStart.channelCount; ++i)
      channels.push_back(RssiJson(signal.atTestStart.channel[i]));
    report["backgroundRssiDbm"] = channels;
  }
  const std::string rest = report.dump(2);
  // dump(2) puts a top-level key after a line break and two spaces, so this matches exactly the
  // placeholder.
  const std::string emptyNodes = "\n  \"nodes\": []";
  const size_t at = rest.find(emptyNodes);
  // When there are no node texts or the placeholder is not found, the dump is returned unchanged,
  // with a final line break.
  if (nodeTexts.empty() || at == std::string::npos) return rest + "\n";
  // The text before open ends with "[". The node texts go in next, and "\n  " then puts "]" back
  // at the key's indentation.
  const size_t open = at + emptyNodes.size() - 1;  // the array's "]"
  std::string text;
  text.reserve(rest.size() + nodeTexts.size() + 8);
  text.append(rest, 0, open);
  nodeTexts += "\n  ";
  text += nodeTexts;
  // Frees the node texts before the tail is appended.
  nodeTexts = std::string();
  text.append(rest, open, std::string::npos);
  text += '\n';
  return text;
}
