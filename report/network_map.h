// The network map: nodes coloured by category and shaped by role, neighbour
// links (thin, dashed), each node's last working route (bold, directed, hop
// count and speed; coloured by the signal margin where the stick reported one),
// the power level link checks of the last test (pass/fail
// with the acknowledged count) and unreachable nodes marked. Graphviz lays it
// out (neato, the controller pinned at the centre); the edges are then routed
// around the nodes they do not join and the labels placed clear of every node
// (report/map_routing.h) before Graphviz renders the SVG.
//
// Graphviz keeps global state: every call here takes one lock, so the map may
// be made from any thread, one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/long_range_map.h"
#include "report/map_routing.h"
#include "report/network_view.h"

struct MapLayoutNode {
  uint8_t nodeId = 0;
  double x = 0, y = 0;           // centre, points, y grows upwards
  double width = 0, height = 0;  // points
};

// An edge's path routed around the nodes it does not join (points as the nodes'). key names
// the edge as the SVG's ids do: "nb_002_003", "route_001_005", "check_001_005".
struct MapLayoutEdge {
  std::string key;
  MapEdgePath path;
};

struct MapLayout {
  double width = 0, height = 0;  // bounding box, points
  std::vector<MapLayoutNode> nodes;
  std::vector<MapLayoutEdge> edges;
  LongRangeStar longRange;  // the Long Range star, drawn apart (its own points, y downwards)
  std::string error;        // non-empty when the layout failed
};

// Node positions and the routed edge paths, for a front end that draws the map itself.
MapLayout NetworkMap_Layout(const ReportNetwork& network);

// The map as an SVG document; "" and error set when Graphviz failed.
std::string NetworkMap_Svg(const ReportNetwork& network, std::string* error = nullptr);

// The same drawing as Graphviz's JSON output (xdot drawing operations, positions in points):
// what a check of the drawn geometry reads.
std::string NetworkMap_LayoutJson(const ReportNetwork& network, std::string* error = nullptr);

// Writes NetworkMap_Svg to path (with the Long Range star on its right when the network
// has LR nodes: NetworkMap_Combine); false with the reason in error.
bool NetworkMap_WriteSvg(const ReportNetwork& network, const std::string& path, std::string& error);

// What a node's tooltip shows: name, role, NH, losses, route, why.
std::string NetworkMap_NodeTooltip(const ReportNode& node);

// Colour of a category ("" = not tested), as "#rrggbb".
const char* MapCategoryColor(const std::string& category);
// Colour of a route hop by its signal verdict (unknown: the plain route colour).
const char* MapSignalColor(int verdict);

// Distinct directed hops of every node's last working route: controller,
// repeaters..., node.
struct MapHop {
  uint8_t from = 0;
  uint8_t to = 0;
  std::vector<uint8_t> routesOf;  // nodes whose route uses this hop
  // The lowest margin any node's test measured on this hop (verdict unknown: none).
  int verdict = SIGNAL_VERDICT_UNKNOWN;
  int32_t marginDb = 0;
};
std::vector<MapHop> NetworkMap_RouteHops(const ReportNetwork& network);
// "signal weak, 6 dB margin" ("" when unknown).
std::string MapHopSignalText(const MapHop& hop);
// Hops of one node's route (empty without a route).
std::vector<uint8_t> NetworkMap_RouteChain(const ReportNetwork& network, const ReportNode& node);
