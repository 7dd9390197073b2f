// The Long Range star: the controller at the centre, the Long Range nodes on
// concentric rings around it, one spoke per node coloured by the margin of its
// weaker direction (the colours of the classic map's route hops; grey dashed for
// a FAILED node). Drawn apart from the classic mesh.
//
// The positions are computed here, not by a layout engine: each ring holds as
// many nodes as its circumference has room for, the rings are further apart than
// a node is wide, so no two nodes (their labels are inside them) overlap at any
// count, and 4000 nodes take a few milliseconds. Nodes are placed in the order of
// ReportNetwork::longRange (worst first): the nodes that need attention sit on
// the innermost rings.
//
//   std::string svg = LongRangeMap_Svg(network);            // "" without LR nodes
//   std::string both = NetworkMap_Combine(classic, svg);     // side by side
#pragma once

#include <string>
#include <vector>

#include "report/network_view.h"

// Sizes of the star, points.
constexpr double LR_MAP_NODE_RADIUS = 16;
constexpr double LR_MAP_CONTROLLER_RADIUS = 24;
constexpr double LR_MAP_FIRST_RING = 90;  // radius of the innermost ring
constexpr double LR_MAP_RING_STEP = 40;   // between rings: more than a node's width
constexpr double LR_MAP_SPACING = 38;     // arc between neighbours on a ring
constexpr double LR_MAP_BORDER = 24;      // around the outer ring

struct LongRangeStarNode {
  NodeId nodeId = 0;
  double x = 0, y = 0;  // centre, points, y grows downwards
  int ring = 0;         // 0: innermost
  int verdict = 0;      // SIGNAL_VERDICT_* of the weaker known margin (unknown: none known)
  bool failed = false;  // FAILED: the spoke is drawn grey and dashed
};

struct LongRangeStar {
  double width = 0, height = 0;     // bounding box, points (0 without LR nodes)
  double centreX = 0, centreY = 0;  // the controller
  int rings = 0;
  std::vector<LongRangeStarNode> nodes;  // in the order of ReportNetwork::longRange
};

// How many nodes the given ring (0: innermost) holds.
int LongRangeMap_RingCapacity(int ring);

LongRangeStar LongRangeMap_Layout(const ReportNetwork& network);

// Colour of a spoke ("#rrggbb"): the signal colour of the weaker margin, grey for FAILED.
const char* LongRangeMap_SpokeColor(const LongRangeStarNode& node);

// What a Long Range node's tooltip shows: ID, NH and category, both margins, the explanation.
std::string LongRangeMap_NodeTooltip(const ReportLongRangeNode& node);

// The star as an SVG document; "" when the network has no Long Range node. Node groups
// have the id "lr_0260" and link to "#lr-260" (the report's table row); spokes "spoke_0260".
std::string LongRangeMap_Svg(const ReportNetwork& network);

// One SVG document with the classic map on the left and the star on its right (tops
// aligned); either may be "" (the other is returned as it is).
std::string NetworkMap_Combine(const std::string& classicSvg, const std::string& starSvg);
