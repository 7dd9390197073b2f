// What the map and the HTML report show of a network: every node the program
// knows (the node table), its role, and from the last health test its rating,
// explanation, last working route, link checks and neighbours. Built from the
// health records on the thread that owns them; a plain copy afterwards.
//
//   ReportNetwork view = ReportNetwork_FromProgram(context, indexes, count);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "health/context.h"
#include "report/explain.h"

enum MapNodeRole {
  MAP_ROLE_CONTROLLER,
  MAP_ROLE_REPEATER,   // always listening and routing
  MAP_ROLE_LISTENING,  // always listening, not routing
  MAP_ROLE_FLIRS,      // frequently listening (wakes on a beam)
  MAP_ROLE_BATTERY,    // sleeping
};
const char* MapNodeRoleText(MapNodeRole role);  // "controller", "repeater", ...

struct ReportNode {
  uint8_t nodeId = 0;
  std::string name;  // from the network or a file: escape before showing
  MapNodeRole role = MAP_ROLE_REPEATER;
  bool tested = false;  // rated by the last test
  int32_t nh = 0;
  int32_t nhBeforePowerTest = 0;
  std::string category;  // "" when not tested
  bool neighborsKnown = false;
  std::vector<uint8_t> neighbors;
  double neighborPercent = 0;
  unsigned neighborOutOf = 0;
  bool hasRoute = false;  // a working route was found in the last round
  LastWorkingRoute route{};
  bool unreachable = false;  // every frame of the last round was lost
  int32_t tries = 0;
  int32_t per = 0;
  int32_t rc = 0;
  double averageLatencyMs = 0;
  int32_t minLatencyMs = 0;
  int32_t maxLatencyMs = 0;
  std::vector<PowerLevelTestResult> linkChecks;  // of the last round's route, and links that failed in earlier rounds
  RatingExplanation explanation;
};

// A Long Range node the test completed: its rating and both directions' margins.
struct ReportLongRangeNode {
  NodeId nodeId = 0;
  int32_t nh = 0;
  std::string category;
  int32_t per = 0, tries = 0;
  double averageLatencyMs = 0;
  bool haveForward = false, haveReverse = false;
  int forwardMarginDb = 0, reverseMarginDb = 0;
  std::string explanation;  // NetworkHealth_LongRangeExplanation
  std::string name;         // generic device class, as classic nodes are named
};

// One direction of a link searched for its margin (link-survey): an arrow labelled with it.
struct MapLinkMargin {
  uint8_t from = 0;
  uint8_t to = 0;
  std::string label;  // "-5 dB", "normal", "lost", "not measured"
  bool weak = false;  // lost or without margin at normal power
  std::string tooltip;
};

struct ReportNetwork {
  std::string homeId;  // 8 hex digits
  uint8_t controllerNodeId = 0;
  unsigned repeaterCount = 0;
  std::string title;                           // "Z-Wave Network Health_20261216-153000"
  std::vector<ReportNode> nodes;               // ascending node ID, the controller among them
  bool neighborDataKnown = false;              // some node has neighbours
  std::vector<ReportLongRangeNode> longRange;  // worst first (NH, then the weaker margin)
  std::vector<MapLinkMargin> margins;          // drawn as two arrows per link (empty: none)

  const ReportNode* Find(uint8_t nodeId) const;
};

// The nodes of the program's node table, with the results of the given list
// entries of the health context (all tested nodes when indexes is null).
ReportNetwork ReportNetwork_FromProgram(const NetworkHealthContext& context, const uint8_t* indexes, int count);

// The power-level checks a node's map entry shows: those of the last round's
// route, then each link that failed in an earlier round and is not among them.
std::vector<PowerLevelTestResult> ReportNode_LinkChecks(const NodeHealthRecord& record);

// Counts per category, in the order GREEN, YELLOW, RED, FAILED, not tested.
struct CategoryCounts {
  int green = 0, yellow = 0, red = 0, failed = 0, untested = 0;
};
CategoryCounts ReportNetwork_Counts(const ReportNetwork& network);

// Edge of a neighbour pair or a route hop, lower ID first for neighbours.
std::string NodeIdText(uint8_t nodeId);  // "006"
