// The HTML report's "What needs attention" gives nodes that share a cause one entry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "health/powerlevel.h"
#include "health/rating.h"
#include "report/html_report.h"

namespace {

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

std::string Attention(const std::string& html)
{
  const size_t from = html.find("<ol class=\"attention\">");
  const size_t to = html.find("</ol>", from);
  return from == std::string::npos ? "" : html.substr(from, to - from);
}

size_t Count(const std::string& text, const std::string& what)
{
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(AttentionReport, NodesBehindOneFailedLinkAreOneEntry)
{
  const PowerLevelTestResult failed{POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_FAILED, 1, 88, 6, 0, 10};
  ReportNetwork network;
  network.homeId = "C0FFEE01";
  network.controllerNodeId = 1;
  ReportNode controller;
  controller.nodeId = 1;
  controller.role = MAP_ROLE_CONTROLLER;
  network.nodes.push_back(controller);
  network.nodes.push_back(Tested(7, 0, HEALTH_CATEGORY_FAILED));
  network.nodes.push_back(Tested(88, 10, HEALTH_CATEGORY_GREEN));
  for (uint8_t id : {90, 92}) network.nodes.push_back(Tested(id, 7, HEALTH_CATEGORY_YELLOW, {failed}));
  network.nodes.push_back(Tested(91, 2, HEALTH_CATEGORY_RED, {failed}));

  const std::string attention = Attention(HtmlReport_Build(network, "", nullptr));
  ASSERT_FALSE(attention.empty());
  EXPECT_EQ(Count(attention, "<li"), 2u) << attention;  // node 7, then the three behind 001-088
  EXPECT_LT(attention.find("#node-007"), attention.find("class=\"shared\"")) << attention;
  EXPECT_NE(attention.find("3 nodes share a cause: the link 001-088 failed the power-level check."),
            std::string::npos)
      << attention;
  // The shared entry lists its nodes worst first.
  EXPECT_LT(attention.find("#node-091"), attention.find("#node-090")) << attention;
  EXPECT_LT(attention.find("#node-090"), attention.find("#node-092")) << attention;

  // The dashboard's copy: the same entries in the same order.
  const nlohmann::json groups = nlohmann::json::parse(Report_AttentionJson(network));
  EXPECT_EQ(groups["tested"], 5);
  ASSERT_EQ(groups["groups"].size(), 2u) << groups;
  EXPECT_EQ(groups["groups"][0]["cause"], "");
  EXPECT_EQ(groups["groups"][0]["nodes"][0]["node"], 7);
  EXPECT_EQ(groups["groups"][1]["cause"], "the link 001-088 failed the power-level check");
  EXPECT_EQ(groups["groups"][1]["category"], "RED");
  std::vector<int> shared;
  for (const auto& node : groups["groups"][1]["nodes"]) shared.push_back(node["node"]);
  EXPECT_EQ(shared, (std::vector<int>{91, 90, 92}));
  EXPECT_FALSE(groups["groups"][1]["advice"].get<std::string>().empty());
}

}  // namespace
