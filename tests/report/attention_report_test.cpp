// The HTML report's "What needs attention" gives nodes that share a cause one entry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "health/powerlevel.h"
#include "health/rating.h"
#include "report/html_report.h"

namespace {

// Builds a classic node marked tested, named "Node <id>", with 10 tries, the given rating and link
// checks, and its explanation's nodeId set to match.
ReportNode Tested(uint8_t id, int32_t nh, const char* category, std::vector<PowerLevelTestResult> checks = {})
{
  ReportNode node;
  node.nodeId = id;
  node.name = "Node " + std::to_string(id);
  node.tested = true;
  node.nh = nh;
  node.category = category;
  node.tries = 10;
  node.linkChecks = std::move(checks);
  node.explanation.nodeId = id;
  return node;
}

// Returns the attention list from its opening tag up to, not including, the first "</ol>" after
// it; a page without that list gives an empty string.
std::string Attention(const std::string& html)
{
  const size_t from = html.find("<ol class=\"attention\">");
  const size_t to = html.find("</ol>", from);
  return from == std::string::npos ? "" : html.substr(from, to - from);
}

// Counts every match, overlapping ones included, because each search restarts one character past
// the last hit: Count("aaa", "aa") is 2.
size_t Count(const std::string& text, const std::string& what)
{
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(AttentionReport, NodesBehindOneFailedLinkAreOneEntry)
{
  // One failed power-level result, attached below to nodes 90, 91 and 92, which the report is
  // expected to name as the link 001-088.
  const PowerLevelTestResult failed{POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_FAILED, 1, 88, 6, 0, 10};
  ReportNetwork network;
  network.homeId = "C0FFEE01";
  network.controllerNodeId = 1;
  // The controller is not marked tested, so it adds nothing to the tested count or the attention
  // list.
  ReportNode controller;
  controller.nodeId = 1;
  controller.role = MAP_ROLE_CONTROLLER;
  network.nodes.push_back(controller);
  network.nodes.push_back(Tested(7, 0, HEALTH_CATEGORY_FAILED));
  // Node 88 is GREEN, so it gets no entry of its own.
  network.nodes.push_back(Tested(88, 10, HEALTH_CATEGORY_GREEN));
  for (uint8_t id : {90, 92}) network.nodes.push_back(Tested(id, 7, HEALTH_CATEGORY_YELLOW, {failed}));
  network.nodes.push_back(Tested(91, 2, HEALTH_CATEGORY_RED, {failed}));

  const std::string attention = Attention(HtmlReport_Build(network, "", nullptr));
  ASSERT_FALSE(attention.empty());
  EXPECT_EQ(Count(attention, "<li"), 2u) << attention;  // node 7, then the three behind 001-088
  // The lone FAILED node's entry comes before the shared one.
  EXPECT_LT(attention.find("#node-007"), attention.find("class=\"shared\"")) << attention;
  EXPECT_NE(attention.find("3 nodes share a cause: the link 001-088 failed the power-level check."),
            std::string::npos)
      << attention;
  // The shared entry lists its nodes worst first.
  EXPECT_LT(attention.find("#node-091"), attention.find("#node-090")) << attention;
  EXPECT_LT(attention.find("#node-090"), attention.find("#node-092")) << attention;

  // The dashboard's copy: the same entries in the same order.
  const nlohmann::json groups = nlohmann::json::parse(Report_AttentionJson(network));
  // Five tested nodes: 7, 88, 90, 92 and 91.
  EXPECT_EQ(groups["tested"], 5);
  ASSERT_EQ(groups["groups"].size(), 2u) << groups;
  // An entry without a shared cause carries an empty cause string.
  EXPECT_EQ(groups["groups"][0]["cause"], "");
  EXPECT_EQ(groups["groups"][0]["nodes"][0]["node"], 7);
  EXPECT_EQ(groups["groups"][1]["cause"], "the link 001-088 failed the power-level check");
  // The group is rated RED, node 91's rating, although 90 and 92 are YELLOW.
  EXPECT_EQ(groups["groups"][1]["category"], "RED");
  std::vector<int> shared;
  for (const auto& node : groups["groups"][1]["nodes"]) shared.push_back(node["node"]);
  // 91 (RED) leads although it was added last; the two YELLOW nodes keep 90 before 92.
  EXPECT_EQ(shared, (std::vector<int>{91, 90, 92}));
  EXPECT_FALSE(groups["groups"][1]["advice"].get<std::string>().empty());
}

}  // namespace

// Long Range nodes: a section of their own with both margins, and the ones not GREEN listed
// for attention after the classic nodes, in the order given (worst first).
TEST(AttentionReport, LongRangeNodesHaveTheirOwnTableAndAttentionList)
{
  ReportNetwork network;
  network.homeId = "C0FFEE01";
  network.controllerNodeId = 1;
  network.nodes.push_back(Tested(7, 0, HEALTH_CATEGORY_FAILED));
  // Every LR node built here has a forward margin and 60 tries; a negative reverse argument means
  // no reverse figure, so -1 stands for none.
  auto lr = [](NodeId id, int32_t nh, const char* category, int forward, int reverse, const char* why) {
    ReportLongRangeNode node;
    node.nodeId = id;
    node.nh = nh;
    node.category = category;
    node.tries = 60;
    node.haveForward = true;
    node.forwardMarginDb = forward;
    node.haveReverse = reverse >= 0;
    node.reverseMarginDb = reverse;
    node.explanation = why;
    return node;
  };
  // One YELLOW node with both margins and one GREEN node without a reverse margin.
  network.longRange = {lr(260, 7, HEALTH_CATEGORY_YELLOW, 21, 8, "capped <at> 7"),
                       lr(256, 10, HEALTH_CATEGORY_GREEN, 26, -1, "no reverse figures")};
  const std::string html = HtmlReport_Build(network, "", nullptr);
  const size_t table = html.find("<section id=\"long-range\">");
  ASSERT_NE(table, std::string::npos);
  // The LR section follows the all-nodes section.
  EXPECT_GT(table, html.find("<section id=\"all-nodes\">"));
  EXPECT_NE(html.find("<td class=\"num\" data-v=\"21\">21 dB</td><td class=\"num\" data-v=\"8\">8 dB</td>", table),
            std::string::npos);
  // A missing margin sorts below every measured one.
  EXPECT_NE(
      html.find("<td class=\"num\" data-v=\"26\">26 dB</td><td class=\"num\" data-v=\"-1000\">none</td>", table),
      std::string::npos);
  // The explanation's angle brackets come out as entities.
  EXPECT_NE(html.find("capped &lt;at&gt; 7"), std::string::npos) << "escaped";
  const size_t list = html.find("Long Range nodes that need attention");
  ASSERT_NE(list, std::string::npos);
  // The LR attention list follows the classic entry for node 7.
  EXPECT_GT(list, html.find("#node-007"));
  const std::string attention = html.substr(list, html.find("</ol>", list) - list);
  EXPECT_EQ(Count(attention, "<li"), 1u) << "the GREEN one is not listed";
  // The entry links to the node's lr- anchor and shows its id as four digits with "LR".
  EXPECT_NE(attention.find("href=\"#lr-260\">0260 LR</a>"), std::string::npos) << attention;

  // The dashboard's copy: an unplugged LR node, worst first, after the classic entries; the
  // GREEN one counted as tested, not listed.
  network.longRange.insert(network.longRange.begin(), lr(258, 0, HEALTH_CATEGORY_FAILED, 0, -1, "every frame lost"));
  // Node 258 now has neither margin measured.
  network.longRange[0].haveForward = false;
  network.longRange[0].name = "Binary Switch";
  const nlohmann::json groups = nlohmann::json::parse(Report_AttentionJson(network));
  // Four tested: classic node 7 plus LR nodes 258, 260 and 256; the GREEN 256 is counted but gets
  // no group.
  EXPECT_EQ(groups["tested"], 4);
  // Three groups: node 7, then the FAILED LR node 258, then the YELLOW LR node 260.
  ASSERT_EQ(groups["groups"].size(), 3u) << groups;
  EXPECT_EQ(groups["groups"][0]["nodes"][0]["node"], 7);
  EXPECT_FALSE(groups["groups"][0]["nodes"][0].contains("longRange"));
  const nlohmann::json& failed = groups["groups"][1];
  EXPECT_EQ(failed["category"], "FAILED");
  // With neither margin measured, weakDirections is an empty array, and the LR entry carries its
  // name and a longRange flag.
  EXPECT_EQ(failed["nodes"][0], nlohmann::json({{"node", 258},
                                                {"category", "FAILED"},
                                                {"nh", 0},
                                                {"name", "Binary Switch"},
                                                {"why", "every frame lost"},
                                                {"weakDirections", nlohmann::json::array()},
                                                {"longRange", true}}));
  // A FAILED group's advice names the Remove Fail Node action.
  EXPECT_NE(failed["advice"].get<std::string>().find("Remove Fail Node"), std::string::npos);
  // Only node 260's reverse margin of 8 dB is called weak; its 21 dB forward margin is not listed.
  EXPECT_EQ(groups["groups"][2]["nodes"][0]["weakDirections"],
            nlohmann::json::array({"reverse margin 8 dB (the node hears us weakly)"}));

  // Every classic node GREEN is no longer "nothing needs attention" while an LR node is FAILED.
  network.nodes = {Tested(5, 10, HEALTH_CATEGORY_GREEN)};
  const std::string summary = HtmlReport_Build(network, "", nullptr);
  EXPECT_EQ(summary.find("nothing needs attention"), std::string::npos);
  EXPECT_NE(summary.find("Every tested classic node is GREEN."), std::string::npos);
  // The summary links to the FAILED LR node instead.
  EXPECT_NE(summary.find("href=\"#lr-258\">0258 LR</a>"), std::string::npos);
}
