// The Long Range star: every node placed once, on rings, with no two nodes (their labels
// are inside them) overlapping at any count; spokes coloured by the weaker direction;
// the SVG well formed with hostile text escaped; the switch of the HTML report; a
// classic-only network's map file unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "health/rating.h"
#include "report/html_report.h"
#include "report/long_range_map.h"
#include "report/network_map.h"
#include "tests/report/markup.h"

namespace {

// Builds a controller plus count Long Range nodes numbered from 256, all green with NH 10 and 25
// dB margins both ways. A count of 0 gives a classic-only network.
ReportNetwork WithLongRange(int count)
{
  ReportNetwork network;
  network.homeId = "C0FFEE01";
  network.controllerNodeId = 1;
  ReportNode controller;
  controller.nodeId = 1;
  controller.role = MAP_ROLE_CONTROLLER;
  network.nodes.push_back(controller);
  for (int i = 0; i < count; ++i) {
    ReportLongRangeNode node;
    node.nodeId = static_cast<NodeId>(256 + i);
    node.nh = 10;
    node.category = HEALTH_CATEGORY_GREEN;
    node.haveForward = node.haveReverse = true;
    node.forwardMarginDb = node.reverseMarginDb = 25;
    network.longRange.push_back(node);
  }
  return network;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// For each count, the layout must place every node once and in the report's order. Each node must
// sit exactly at its ring's radius, first ring plus ring times step, with room for both circles
// and a gap of 4 from the controller, and wholly inside the canvas.
TEST(LongRangeMap, EveryNodePlacedOnceOnRingsWithoutOverlap)
{
  for (int count : {1, 12, 13, 1000, 4000}) {
    SCOPED_TRACE(count);
    const ReportNetwork network = WithLongRange(count);
    const LongRangeStar star = LongRangeMap_Layout(network);
    ASSERT_EQ(star.nodes.size(), static_cast<size_t>(count));
    std::set<NodeId> ids;
    std::vector<int> perRing(star.rings, 0);
    for (size_t i = 0; i < star.nodes.size(); ++i) {
      const LongRangeStarNode& n = star.nodes[i];
      EXPECT_EQ(n.nodeId, network.longRange[i].nodeId);  // the report's order: worst innermost
      ids.insert(n.nodeId);
      ASSERT_GE(n.ring, 0);
      ASSERT_LT(n.ring, star.rings);
      ++perRing[n.ring];
      const double fromCentre = std::hypot(n.x - star.centreX, n.y - star.centreY);
      EXPECT_NEAR(fromCentre, LR_MAP_FIRST_RING + n.ring * LR_MAP_RING_STEP, 1e-6);
      EXPECT_GE(fromCentre, LR_MAP_CONTROLLER_RADIUS + LR_MAP_NODE_RADIUS + 4);
      EXPECT_GE(n.x - LR_MAP_NODE_RADIUS, 0);
      EXPECT_GE(n.y - LR_MAP_NODE_RADIUS, 0);
      EXPECT_LE(n.x + LR_MAP_NODE_RADIUS, star.width);
      EXPECT_LE(n.y + LR_MAP_NODE_RADIUS, star.height);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(count));
    // Only the last ring may be partly filled, so every ring before it must hold exactly
    // LongRangeMap_RingCapacity(ring) nodes.
    for (int ring = 0; ring + 1 < star.rings; ++ring) EXPECT_EQ(perRing[ring], LongRangeMap_RingCapacity(ring));
    double closest = 1e9;
    // Checks every pair of nodes; at 4000 nodes that is about eight million distances.
    for (size_t i = 0; i < star.nodes.size(); ++i)
      for (size_t j = i + 1; j < star.nodes.size(); ++j)
        closest = std::min(closest, std::hypot(star.nodes[i].x - star.nodes[j].x, star.nodes[i].y - star.nodes[j].y));
    // A single node has no pair and closest stays 1e9, so the distance bound is only checked from
    // two nodes up.
    if (count > 1) EXPECT_GE(closest, 2 * LR_MAP_NODE_RADIUS + 4);
  }
}

TEST(LongRangeMap, SpokeColouredByTheWeakerDirection)
{
  struct Case {
    bool forward, reverse;
    int forwardDb, reverseDb;
    const char* category;
    const char* spokeClass;
    std::string color;
  };
  // Each case gives which directions were measured, their margins and the category. The spoke
  // follows the weaker measured direction: 21/8 dB reads weak in either order, 30/12 reads
  // marginal, forward 25 alone reads good, reverse 5 alone reads weak, and no direction reads
  // unknown. A failed node's spoke gets class "failed" and a fixed colour.
  const Case cases[] = {
      {true, true, 21, 8, HEALTH_CATEGORY_YELLOW, "signal-weak", MapSignalColor(SIGNAL_VERDICT_WEAK)},
      {true, true, 8, 21, HEALTH_CATEGORY_YELLOW, "signal-weak", MapSignalColor(SIGNAL_VERDICT_WEAK)},
      {true, true, 30, 12, HEALTH_CATEGORY_GREEN, "signal-marginal", MapSignalColor(SIGNAL_VERDICT_MARGINAL)},
      {true, false, 25, 0, HEALTH_CATEGORY_GREEN, "signal-good", MapSignalColor(SIGNAL_VERDICT_GOOD)},
      {false, true, 0, 5, HEALTH_CATEGORY_YELLOW, "signal-weak", MapSignalColor(SIGNAL_VERDICT_WEAK)},
      {false, false, 0, 0, HEALTH_CATEGORY_GREEN, "signal-unknown", MapSignalColor(SIGNAL_VERDICT_UNKNOWN)},
      {false, false, 0, 0, HEALTH_CATEGORY_FAILED, "failed", "#757575"},
  };
  // Seven nodes are generated and then overwritten case by case.
  ReportNetwork network = WithLongRange(static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    ReportLongRangeNode& node = network.longRange[i];
    node.haveForward = cases[i].forward;
    node.haveReverse = cases[i].reverse;
    node.forwardMarginDb = cases[i].forwardDb;
    node.reverseMarginDb = cases[i].reverseDb;
    node.category = cases[i].category;
  }
  const ParsedMarkup svg = ParseSvg(LongRangeMap_Svg(network));
  ASSERT_TRUE(svg.ok);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const std::string id = FormatNodeId(network.longRange[i].nodeId);
    const MarkupElement* spoke = svg.ById("spoke_" + id);
    ASSERT_NE(spoke, nullptr);
    EXPECT_EQ(spoke->attributes.at("class"), std::string("edge spoke ") + cases[i].spokeClass);
    const MarkupElement* node = svg.ById("lr_" + id);
    ASSERT_NE(node, nullptr);
    EXPECT_NE(node->attributes.at("class").find(std::string("cat_") + cases[i].category), std::string::npos);
  }
  // The line of each spoke carries its colour.
  const std::vector<const MarkupElement*> lines = svg.ByName("line");
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i]->attributes.at("stroke"), cases[i].color);
}

TEST(LongRangeMap, HostileTextEscapedAndCombinedDocumentWellFormed)
{
  ReportNetwork network = WithLongRange(3);
  // The hostile text goes into node 257's explanation and category, and the SVG must keep it as
  // text, not as elements.
  network.longRange[1].explanation = "</title><script>alert(1)</script>&\"'";
  network.longRange[1].category = "<b>";
  const std::string star = LongRangeMap_Svg(network);
  const ParsedMarkup parsed = ParseSvg(star);
  ASSERT_TRUE(parsed.ok) << (parsed.errors.empty() ? "" : parsed.errors.front());
  EXPECT_TRUE(parsed.ByName("script").empty());
  // Star ids use four digits (257 becomes lr_0257), while the link to the report row uses the
  // plain number, as #lr-256.
  const MarkupElement* node = parsed.ById("lr_0257");
  ASSERT_NE(node, nullptr);
  EXPECT_NE(node->text.find("</title><script>alert(1)</script>&\"'"), std::string::npos);
  ASSERT_FALSE(parsed.ByName("a").empty());
  EXPECT_EQ(parsed.ByName("a")[0]->attributes.at("href"), "#lr-256");

  const std::string classic = NetworkMap_Svg(network);
  ASSERT_FALSE(classic.empty());
  // Combining wraps the two drawings under classic_map and long_range_map and keeps the ids of
  // both.
  const ParsedMarkup both = ParseSvg(NetworkMap_Combine(classic, star));
  ASSERT_TRUE(both.ok) << (both.errors.empty() ? "" : both.errors.front());
  EXPECT_NE(both.ById("classic_map"), nullptr);
  EXPECT_NE(both.ById("long_range_map"), nullptr);
  EXPECT_NE(both.ById("node_001"), nullptr);
  EXPECT_NE(both.ById("lr_0258"), nullptr);
  // An empty star leaves the classic SVG unchanged, and a network without Long Range nodes draws
  // an empty star.
  EXPECT_EQ(NetworkMap_Combine(classic, ""), classic);
  EXPECT_TRUE(LongRangeMap_Svg(WithLongRange(0)).empty());
}

TEST(LongRangeMap, MapFileAndReportSwitchOnlyWithLongRangeNodes)
{
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kt_long_range_map_test";
  std::filesystem::create_directories(dir);
  std::string error;
  const ReportNetwork classicOnly = WithLongRange(0);
  // Without Long Range nodes, the written file must equal NetworkMap_Svg and the HTML must have no
  // map-view switch.
  ASSERT_TRUE(NetworkMap_WriteSvg(classicOnly, (dir / "classic.svg").string(), error)) << error;
  EXPECT_EQ(ReadFile(dir / "classic.svg"), NetworkMap_Svg(classicOnly));
  const std::string classicHtml = HtmlReport_Build(classicOnly, NetworkMap_Svg(classicOnly), nullptr);
  EXPECT_EQ(classicHtml.find("map-view"), std::string::npos);

  const ReportNetwork withStar = WithLongRange(5);
  // With five Long Range nodes, the written file holds both drawings: node 260 of the star and the
  // controller of the classic map.
  ASSERT_TRUE(NetworkMap_WriteSvg(withStar, (dir / "both.svg").string(), error)) << error;
  const ParsedMarkup file = ParseSvg(ReadFile(dir / "both.svg"));
  ASSERT_TRUE(file.ok);
  EXPECT_NE(file.ById("lr_0260"), nullptr);
  EXPECT_NE(file.ById("node_001"), nullptr);
  std::filesystem::remove_all(dir);

  // The report is built in memory, so it does not need the directory removed above.
  const ParsedMarkup html = ParseHtml(HtmlReport_Build(withStar, NetworkMap_Svg(withStar), nullptr));
  ASSERT_TRUE(html.ok) << (html.errors.empty() ? "" : html.errors.front());
  // Three views without script: radio buttons, both checked first; the two drawings inside .map.
  for (const char* id : {"map-view-both", "map-view-classic", "map-view-lr"}) {
    const MarkupElement* radio = html.ById(id);
    ASSERT_NE(radio, nullptr) << id;
    EXPECT_EQ(radio->attributes.at("type"), "radio");
    // Only the "both" view carries a checked attribute, so it is the one shown first.
    EXPECT_EQ(radio->attributes.count("checked"), std::string(id) == "map-view-both" ? 1u : 0u);
  }
  EXPECT_NE(html.ById("lr_0256"), nullptr);
  EXPECT_NE(html.ById("node_001"), nullptr);
  EXPECT_NE(html.ById("lr-256"), nullptr);  // the table row a star node links to
}

}  // namespace
