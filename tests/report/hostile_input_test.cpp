// Names and texts that come from the network or a file reach the map and the
// HTML report as text, never as markup; a network without neighbour data and a
// report that cannot be written say so.
#include <gtest/gtest.h>

#include <filesystem>

#include "health/rating.h"
#include "report/html_report.h"
#include "report/network_map.h"
#include "tests/report/markup.h"

namespace {

// Names with script and b tags, ampersands, quotes, multi-byte UTF-8, backslash sequences, and
// CDATA or comment terminators next to an entity. Each must come back byte for byte as text once
// the output is parsed.
const char* const HOSTILE_NAMES[] = {
    "<script>alert(\"x\")</script>",
    "Tom & Jerry's \"den\" <b>",
    "K\xC3\xBC"
    "che \xE2\x98\x95 \xE2\x80\x94 Flur",
    "back\\slash \\N \\G",
    "]]> --> <!-- &amp;",
};

// A controller plus one tested, red node per hostile name, with ids counting up from 2. Each name
// is also put into that node's summary, and the title carries markup characters. neighborDataKnown
// is left unset, so both the map and the report must say they show no neighbour links.
ReportNetwork HostileNetwork()
{
  ReportNetwork network;
  network.homeId = "C0FFEE01";
  network.controllerNodeId = 1;
  network.title = "Z-Wave Network Health_<x>&\"";
  ReportNode controller;
  controller.nodeId = 1;
  controller.name = "Controller";
  controller.role = MAP_ROLE_CONTROLLER;
  network.nodes.push_back(controller);
  uint8_t id = 2;
  for (const char* name : HOSTILE_NAMES) {
    ReportNode node;
    node.nodeId = id++;
    node.name = name;
    node.tested = true;
    node.nh = 2;
    node.category = HEALTH_CATEGORY_RED;
    node.tries = 10;
    node.per = 3;
    node.hasRoute = true;
    node.route = {{0, 0, 0, 0}, 3};
    node.explanation.nodeId = node.nodeId;
    node.explanation.summary = std::string("3 of 10 frames lost near ") + name;
    network.nodes.push_back(node);
  }
  return network;  // no neighbour data at all
}

// The SVG must parse and contain no script or b element. Every name must appear verbatim in some
// xlink:title after the parser has undone the escaping, and the first element's text must explain
// the missing links.
TEST(HostileInputTest, MapKeepsNamesAsText)
{
  const ReportNetwork network = HostileNetwork();
  std::string error;
  const std::string svg = NetworkMap_Svg(network, &error);
  const ParsedMarkup parsed = ParseSvg(svg);
  ASSERT_TRUE(parsed.ok) << error << (parsed.errors.empty() ? "" : parsed.errors[0]);
  EXPECT_TRUE(parsed.ByName("script").empty());
  EXPECT_TRUE(parsed.ByName("b").empty());
  std::string titles;
  for (const MarkupElement& e : parsed.elements)
    if (e.attributes.count("xlink:title")) titles += e.attributes.at("xlink:title") + "\n";
  for (const char* name : HOSTILE_NAMES) EXPECT_NE(titles.find(name), std::string::npos) << name;
  // The map says why it has no links.
  EXPECT_NE(parsed.elements[0].text.find("No neighbour links"), std::string::npos);
}

// No history is passed. A script element the page itself carries is allowed, but none may hold the
// injected alert. Each name must be the whole text of some table cell, and the page title must
// equal the raw network title once unescaped.
TEST(HostileInputTest, HtmlReportKeepsNamesAsText)
{
  const ReportNetwork network = HostileNetwork();
  const std::string html = HtmlReport_Build(network, NetworkMap_Svg(network), nullptr);
  const ParsedMarkup parsed = ParseHtml(html);
  ASSERT_TRUE(parsed.ok) << (parsed.errors.empty() ? "no document" : parsed.errors[0]);
  EXPECT_TRUE(parsed.ByName("b").empty());
  std::vector<const MarkupElement*> scripts = parsed.ByName("script");
  for (const MarkupElement* script : scripts) EXPECT_EQ(script->text.find("alert(\"x\")"), std::string::npos);
  const std::vector<const MarkupElement*> cells = parsed.ByName("td");
  for (const char* name : HOSTILE_NAMES) {
    bool found = false;
    for (const MarkupElement* cell : cells) found = found || cell->text == name;
    EXPECT_TRUE(found) << name;
  }
  ASSERT_FALSE(parsed.ByName("title").empty());
  EXPECT_EQ(parsed.ByName("title")[0]->text, network.title);
  EXPECT_NE(html.find("No neighbour links are shown"), std::string::npos);
}

TEST(HostileInputTest, UnwritableReportIsNamed)
{
  const ReportNetwork network = HostileNetwork();
  // The directory under the temporary path is never created, so both writers must fail.
  const std::string path = (std::filesystem::temp_directory_path() / "kt_no_such_dir" / "r.html").string();
  std::string error;
  EXPECT_FALSE(HtmlReport_Write(network, nullptr, path, error));
  // The HTML writer's error names the path; the SVG writer's error carries the system's "No such
  // file" reason.
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_FALSE(NetworkMap_WriteSvg(network, path, error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace

namespace {

TEST(HtmlHistoryTest, EarlierTestsShowWhatChangedWithTheNhOverTime)
{
  // History for node 2 ends at GREEN 9 while this test rates it RED 2, so node 2 is listed as
  // worse. Node 3's last entry already matches RED 2, so it is left out. Node 4 has no history and
  // reads as new.
  ReportNetwork network = HostileNetwork();
  ReportHistory history;
  history.previousTestWhen = "2026-12-01 10:15";
  history.nodes[2] = {{"2026-11-01 09:00", 10, "GREEN"}, {"2026-12-01 10:15", 9, "GREEN"}};
  history.nodes[3] = {{"2026-12-01 10:15", 2, "RED"}};  // unchanged: not listed
  const std::string html = HtmlReport_Build(network, NetworkMap_Svg(network), &history);
  const ParsedMarkup parsed = ParseHtml(html);
  ASSERT_TRUE(parsed.ok) << (parsed.errors.empty() ? "no document" : parsed.errors[0]);
  const MarkupElement* changes = parsed.ById("changes");
  ASSERT_NE(changes, nullptr);
  EXPECT_NE(changes->text.find("Since the last test (2026-12-01 10:15)"), std::string::npos);
  // The expected strings run cell texts together because the parsed element's text joins its
  // children's texts with nothing between them.
  EXPECT_NE(changes->text.find("Node 002GREEN 9worseRED 2"), std::string::npos) << changes->text;
  EXPECT_EQ(changes->text.find("Node 003"), std::string::npos) << changes->text;
  EXPECT_NE(changes->text.find("Node 004new in this test"), std::string::npos) << changes->text;
  // The chart of node 2: two earlier tests and this one.
  bool chart = false;
  // The chart's title lists the earlier entries in order and ends with this test's NH.
  for (const MarkupElement* title : parsed.ByName("title"))
    chart = chart || title->text == "NH over time: 2026-11-01 09:00 10; 2026-12-01 10:15 9; this test 2";
  EXPECT_TRUE(chart);
  // Without history there is no such section.
  EXPECT_EQ(ParseHtml(HtmlReport_Build(network, "", nullptr)).ById("changes"), nullptr);
}

}  // namespace
