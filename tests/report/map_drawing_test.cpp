// The map on a grid: many straight lines between nodes in a row would run
// through the nodes between them, and labels crowd. The drawing Graphviz
// renders is read back and checked (tests/report/map_geometry.h).
#include <gtest/gtest.h>

#include <cmath>

#include "health/powerlevel.h"
#include "health/rating.h"
#include "report/map_routing.h"
#include "report/network_map.h"
#include "tests/report/map_geometry.h"

namespace {

constexpr int kRows = 6, kColumns = 7;

uint8_t GridId(int row, int column) { return static_cast<uint8_t>(1 + row * kColumns + column); }

// Controller 001 in a corner; neighbours one and two places away in a row or a column;
// routes run along the first row, then down the column (at most four repeaters); every
// node's first hop has a link check, every third one failed.
ReportNetwork GridNetwork()
{
  ReportNetwork network;
  network.homeId = "DA7A0042";
  network.controllerNodeId = 1;
  network.neighborDataKnown = true;
  const char* categories[] = {HEALTH_CATEGORY_GREEN, HEALTH_CATEGORY_YELLOW, HEALTH_CATEGORY_RED,
                              HEALTH_CATEGORY_FAILED};
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      ReportNode node;
      node.nodeId = GridId(r, c);
      node.role = node.nodeId == 1       ? MAP_ROLE_CONTROLLER
                  : (r + c) % 5 == 4     ? MAP_ROLE_BATTERY
                  : (r * c) % 7 == 3     ? MAP_ROLE_FLIRS
                  : (r + 2 * c) % 6 == 5 ? MAP_ROLE_LISTENING
                                         : MAP_ROLE_REPEATER;
      node.neighborsKnown = true;
      for (auto [dr, dc] : {std::pair{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {0, 2}, {0, -2}, {2, 0}, {-2, 0}})
        if (r + dr >= 0 && r + dr < kRows && c + dc >= 0 && c + dc < kColumns)
          node.neighbors.push_back(GridId(r + dr, c + dc));
      if (node.nodeId != 1) {
        node.tested = true;
        node.category = categories[node.nodeId % 4];
        node.nh = 10 - node.nodeId % 4 * 3;
        std::vector<uint8_t> repeaters;
        for (int k = 1; k <= c; ++k) repeaters.push_back(GridId(0, k));
        for (int k = 1; k <= r; ++k) repeaters.push_back(GridId(k, c));
        repeaters.pop_back();  // the node itself
        if (repeaters.size() <= HEALTH_LWR_REPEATERS) {
          node.hasRoute = true;
          for (size_t k = 0; k < repeaters.size(); ++k) node.route.repeaters[k] = repeaters[k];
          node.route.speed = 3;
          const uint8_t first = repeaters.empty() ? node.nodeId : repeaters[0];
          const bool failed = node.nodeId % 3 == 0;
          node.linkChecks.push_back(
              {failed ? POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_FAILED : POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES, 1,
               first, 0, failed ? 0 : 10, 10});
          if (!repeaters.empty())
            node.linkChecks.push_back(
                {POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES, repeaters.back(), node.nodeId, 0, failed ? 3 : 10, 10});
        } else {
          node.unreachable = node.nodeId % 2 == 0;
        }
      }
      network.nodes.push_back(node);
    }
  }
  return network;
}

TEST(MapDrawing, GridEdgesGoAroundNodesAndLabelsStayClear)
{
  std::string error;
  const std::string json = NetworkMap_LayoutJson(GridNetwork(), &error);
  ASSERT_FALSE(json.empty()) << error;
  const MapDrawingCheck check = MapDrawing_Check(json);
  EXPECT_EQ(check.nodes, kRows * kColumns);
  EXPECT_GE(check.edges, 150);
  EXPECT_GE(check.labels, 15);
  for (const std::string& problem : check.problems) ADD_FAILURE() << problem;
  // The SVG that the report embeds is the same drawing.
  EXPECT_NE(NetworkMap_Svg(GridNetwork(), &error).find("check_001_002"), std::string::npos) << error;
}

// The router on its own: a node right between the two ends of an edge is gone around, and
// edges of one pair keep apart.
TEST(MapDrawing, RouterGoesAroundANodeBetweenTheEnds)
{
  const std::vector<MapShape> shapes = {
      {{0, 0}, 40, 40, {}}, {{100, 0}, 40, 40, {{-20, -20}, {20, -20}, {20, 20}, {-20, 20}}}, {{200, 0}, 40, 40, {}}};
  const std::vector<MapEdgeIn> edges = {{0, 2, 6, 20, 10}, {0, 2, 0, 0, 0}, {0, 1, 0, 0, 0}};
  const std::vector<MapEdgePath> paths = MapRouting_Route(shapes, edges);
  ASSERT_EQ(paths.size(), 3u);
  for (size_t e = 0; e < 2; ++e) {
    EXPECT_TRUE(paths[e].clear);
    EXPECT_GT(paths[e].points.size(), 2u);
    for (size_t k = 1; k < paths[e].points.size(); ++k)
      for (int s = 0; s <= 100; ++s) {
        const MapPoint a = paths[e].points[k - 1], b = paths[e].points[k];
        EXPECT_FALSE(MapShape_Contains(shapes[1], {a.x + (b.x - a.x) * s / 100, a.y + (b.y - a.y) * s / 100}));
      }
  }
  // The arrowhead's tip on the head's outline, the path ending before it.
  ASSERT_TRUE(paths[0].hasTip);
  EXPECT_NEAR(std::hypot(paths[0].tip.x - 200, paths[0].tip.y), 20, 0.1);
  EXPECT_TRUE(paths[0].hasLabel);
  EXPECT_FALSE(paths[1].hasTip);
  EXPECT_NE(paths[0].points[1].y, paths[1].points[1].y);  // separate lanes
  EXPECT_EQ(paths[2].points.size(), 2u);                  // neighbours in a free line: straight
}

}  // namespace
