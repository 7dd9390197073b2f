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

// The digest of every bit of the routed paths of a jittered grid of boxes and ellipses
// (`spacing` apart) with long edges, pairs with several lanes, arrows and labels.
struct RoutedGrid {
  uint64_t digest = 1469598103934665603ull;
  size_t bends = 0, notClear = 0;
};

RoutedGrid RouteJitteredGrid(double spacingX, double spacingY, int side = 9)
{
  std::vector<MapShape> shapes;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) & 0x7fff);
  };
  for (int row = 0; row < side; ++row)
    for (int column = 0; column < side; ++column) {
      MapShape shape;
      shape.centre = {column * spacingX + next() % 31 - 15, row * spacingY + next() % 27 - 13};
      shape.width = 30 + next() % 25;
      shape.height = 24 + next() % 17;
      if (next() % 2)
        shape.polygon = {{-shape.width / 2, -shape.height / 2},
                         {shape.width / 2, -shape.height / 2},
                         {shape.width / 2, shape.height / 2},
                         {-shape.width / 2, shape.height / 2}};
      shapes.push_back(shape);
    }
  std::vector<MapEdgeIn> edges;
  const int count = static_cast<int>(shapes.size());
  for (int i = 0; i < 140; ++i) {
    const int tail = next() % count;
    int head = next() % count;
    if (head == tail) head = (head + 1 + next() % (count - 1)) % count;
    MapEdgeIn edge{tail, head, i % 3 == 0 ? 6.0 : 0.0, 0, 0};
    if (i % 4 == 0) {
      edge.labelWidth = 20 + next() % 20;
      edge.labelHeight = 10;
    }
    edges.push_back(edge);
    if (i % 9 == 0) edges.push_back({head, tail, 0, 0, 0});  // a second lane of the pair
  }
  const std::vector<MapEdgePath> paths = MapRouting_Route(shapes, edges);
  RoutedGrid result;
  EXPECT_EQ(paths.size(), edges.size());
  auto mix = [&result](const void* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      result.digest ^= static_cast<const unsigned char*>(data)[i];
      result.digest *= 1099511628211ull;
    }
  };
  for (const MapEdgePath& path : paths) {
    const size_t points = path.points.size();
    mix(&points, sizeof points);
    for (const MapPoint& p : path.points) {
      mix(&p.x, sizeof p.x);
      mix(&p.y, sizeof p.y);
    }
    const bool flags[3] = {path.hasTip, path.hasLabel, path.clear};
    mix(flags, sizeof flags);
    if (path.hasTip) mix(&path.tip, sizeof path.tip);
    if (path.hasLabel) mix(&path.label, sizeof path.label);
    result.bends += points > 2 ? 1 : 0;
    result.notClear += path.clear ? 0 : 1;
  }
  return result;
}

// Every bit of the routed paths is kept in a digest, so that a faster search cannot change
// the drawing unnoticed. The spread layout's digest was taken from the plain search (every
// corner against every other, each sight line against every box); the crowded one, whose
// boxes close pockets around many edges' ends, from the search before it skipped the
// corridor passes of a closed pocket.
TEST(MapDrawing, RouterOutputOfALargeLayoutIsUnchanged)
{
  const RoutedGrid spread = RouteJitteredGrid(90, 80);
  EXPECT_GT(spread.bends, 60u);  // the layout makes the search work
  EXPECT_EQ(spread.notClear, 0u);
  EXPECT_EQ(spread.digest, 0xaef34fad4f56cf13ull) << std::hex << spread.digest;

  const RoutedGrid crowded = RouteJitteredGrid(40, 34);
  EXPECT_GT(crowded.notClear, 40u);  // pockets closed around starts and ends
  EXPECT_GT(crowded.bends, 60u);
  EXPECT_EQ(crowded.digest, 0xca43693e6a3f8e05ull) << std::hex << crowded.digest;

  // More nodes than a classic network has: the router keeps no answers between box corners
  // for such a layout and tests every line itself. Digest from the search before it kept them.
  const RoutedGrid large = RouteJitteredGrid(40, 34, 16);
  EXPECT_GT(large.bends, 30u);
  EXPECT_EQ(large.digest, 0x5eb1fda64b454492ull) << std::hex << large.digest;
}

}  // namespace
