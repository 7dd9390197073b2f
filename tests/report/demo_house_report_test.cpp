// A full health test of the demo house through the simulated module, with the
// report hooks the program installs: the JSON explanations agree with the
// ratings they explain, the map holds every node, the routes and the link
// checks, and the HTML report parses and holds every node.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

#include "health/commands.h"
#include "health/engine.h"
#include "health/report.h"
#include "network/startup.h"
#include "report/html_report.h"
#include "report/network_map.h"
#include "report/network_view.h"
#include "report/report_hooks.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/sim_fixture.h"
#include "tests/report/map_geometry.h"
#include "tests/report/markup.h"

namespace {

std::string ReadFile(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DemoHouseReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    dir_ = std::filesystem::temp_directory_path() / ("kt_report_demo_house_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    CSimFixture sim("demo-house.json");
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    CScopedRecordingWindow window;
    NetworkHealth_SetReportDirectory(dir_.string());
    NetworkHealth_InstallHooks();
    Report_InstallHooks();
    ASSERT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);
    ASSERT_TRUE(HealthCommand_FullNetwork());
    const std::string text = NetworkHealth_LastReportPath();
    ASSERT_FALSE(text.empty());
    const std::string base = text.substr(0, text.size() - 4);
    json_ = new nlohmann::json(nlohmann::json::parse(ReadFile(base + ".json")));
    html_ = new std::string(ReadFile(base + ".html"));
    network_ = new ReportNetwork(ReportNetwork_FromProgram(*NetworkHealth_Context(), nullptr, 0));
    StopLink();
    NetworkHealth_SetContext(nullptr);
    NetworkHealth_SetReportDirectory("");
  }
  static void TearDownTestSuite()
  {
    delete json_;
    delete html_;
    delete network_;
    json_ = nullptr;
    html_ = nullptr;
    network_ = nullptr;
    std::filesystem::remove_all(dir_);
  }
  void SetUp() override
  {
    if (json_ == nullptr || html_ == nullptr || network_ == nullptr)
      GTEST_SKIP() << "the demo house test did not run";
  }

  static inline std::filesystem::path dir_;
  static inline nlohmann::json* json_ = nullptr;
  static inline std::string* html_ = nullptr;
  static inline ReportNetwork* network_ = nullptr;
};

// One full test feeds every check below (CTest runs each test in its own process).
void EveryExplanationAgreesWithTheValueItExplains(const nlohmann::json* json_)
{
  const nlohmann::json& nodes = (*json_)["nodes"];
  ASSERT_EQ(nodes.size(), 10u);
  for (const nlohmann::json& node : nodes) {
    SCOPED_TRACE("node " + node["nodeId"].dump());
    // The fields the report had before stay as they were.
    for (const char* field : {"nodeId", "neighbors", "neighborPercent", "neighborOutOf", "controllerAdded", "tries",
                              "per", "rc", "uniqueLwr", "averageLatencyMs", "minLatencyMs", "maxLatencyMs", "frames",
                              "linkResults", "rounds", "nh", "nhBeforePowerTest", "category"})
      EXPECT_TRUE(node.contains(field)) << field;
    const nlohmann::json& why = node["explanation"];
    EXPECT_EQ(why["nh"], node["nh"]);
    EXPECT_EQ(why["measuredRounds"], 6);
    ASSERT_EQ(why["rounds"].size(), node["rounds"].size());
    for (size_t i = 0; i < why["rounds"].size(); ++i) {
      const nlohmann::json& round = why["rounds"][i];
      EXPECT_EQ(round["nh"], node["rounds"][i]["nh"]) << round["text"];
      EXPECT_EQ(round["ratedNh"], node["rounds"][i]["nhBeforePowerTest"]) << round["text"];
      const std::string text = round["text"];
      const std::string tail = "-> " + round["nh"].dump();
      const bool unchanged = round["nh"] == round["ratedNh"];
      // The text ends with the value it explains; a lowered value names the check that lowered it.
      if (unchanged)
        EXPECT_NE(text.find(tail), std::string::npos) << text;
      else
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    }
    const std::string average = why["average"];
    EXPECT_NE(average.find("= " + node["nh"].dump()), std::string::npos) << average;
  }
}

void ExplanationsSayWhyInPlainWords(const nlohmann::json* json_)
{
  std::map<int, std::string> summary;
  for (const nlohmann::json& node : (*json_)["nodes"]) summary[node["nodeId"]] = node["explanation"]["summary"];
  EXPECT_NE(summary[6].find("frames lost in rounds"), std::string::npos) << summary[6];
  EXPECT_NE(summary[5].find("the link 001-005 of its route failed the power-level check"), std::string::npos)
      << summary[5];
  EXPECT_EQ(summary[7], "no frame reached it");
  EXPECT_EQ(summary[2], "");

  // The signal verdict per link beside the rating: node 6's weakest link is weak, node 2's good.
  std::map<int, nlohmann::json> signal;
  for (const nlohmann::json& node : (*json_)["nodes"])
    if (node["explanation"].contains("signal")) signal[node["nodeId"]] = node["explanation"]["signal"];
  ASSERT_TRUE(signal.count(6) && signal.count(2));
  int weakest = 1000;
  std::string weakestVerdict, weakestText;
  for (const nlohmann::json& link : signal[6]) {
    if (link.contains("marginDb") && link["marginDb"].get<int>() < weakest) {
      weakest = link["marginDb"];
      weakestVerdict = link["verdict"];
      weakestText = link["text"];
    }
  }
  EXPECT_LT(weakest, HEALTH_SIGNAL_WEAK_MARGIN_DB);
  EXPECT_EQ(weakestVerdict, "weak");
  EXPECT_NE(weakestText.find("add a repeater or move the node"), std::string::npos) << weakestText;
  for (const nlohmann::json& link : signal[2]) EXPECT_EQ(link["verdict"], "good") << link["text"];
}

void MapHoldsEveryNodeTheRoutesAndTheLinkChecks(const ReportNetwork* network_)
{
  std::string error;
  const ParsedMarkup svg = ParseSvg(NetworkMap_Svg(*network_, &error));
  ASSERT_TRUE(svg.ok) << error << (svg.errors.empty() ? "" : svg.errors[0]);
  for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
    EXPECT_NE(svg.ById("node_" + NodeIdText(static_cast<uint8_t>(id))), nullptr) << id;
  EXPECT_EQ(svg.ById("node_013"), nullptr);  // not included yet

  // Each tested node's last working route, hop by hop (node 11 through repeater 10).
  int routes = 0;
  for (const ReportNode& node : network_->nodes) {
    const std::vector<uint8_t> chain = NetworkMap_RouteChain(*network_, node);
    for (size_t i = 1; i < chain.size(); ++i) {
      const MarkupElement* hop = svg.ById("route_" + NodeIdText(chain[i - 1]) + "_" + NodeIdText(chain[i]));
      ASSERT_NE(hop, nullptr) << int(node.nodeId);
      EXPECT_NE(hop->attributes.at("class").find("route"), std::string::npos);
      ++routes;
    }
  }
  EXPECT_GE(routes, 9);
  EXPECT_NE(svg.ById("route_010_011"), nullptr);

  // The failed power-level check of node 5's only link, with its acknowledged count. (The RED node
  // loses frames in every round, and a round that loses frames runs no check.)
  const MarkupElement* failed = svg.ById("check_001_005");
  ASSERT_NE(failed, nullptr);
  EXPECT_NE(failed->attributes.at("class").find("fail"), std::string::npos);
  EXPECT_NE(failed->text.find("/10"), std::string::npos) << failed->text;
  const MarkupElement* passed = svg.ById("check_001_002");
  ASSERT_NE(passed, nullptr);
  EXPECT_NE(passed->attributes.at("class").find("pass"), std::string::npos);
  EXPECT_NE(passed->text.find("10/10"), std::string::npos);

  // The RED node, and the unplugged node marked unreachable.
  EXPECT_NE(svg.ById("node_006")->attributes.at("class").find("cat_RED"), std::string::npos);
  EXPECT_NE(svg.ById("node_007")->attributes.at("class").find("unreachable"), std::string::npos);
  EXPECT_NE(svg.ById("node_008")->attributes.at("class").find("role_flirs"), std::string::npos);
  EXPECT_NE(svg.ById("node_009")->attributes.at("class").find("role_battery"), std::string::npos);
  EXPECT_NE(svg.ById("nb_002_003"), nullptr);

  // Route hops are coloured by the lowest margin measured on them: the RED node's link is weak,
  // and the legend says what the colours mean.
  for (const ReportNode& node : network_->nodes) {
    if (node.nodeId != 6) continue;
    const std::vector<uint8_t> chain = NetworkMap_RouteChain(*network_, node);
    ASSERT_GE(chain.size(), 2u);
    const MarkupElement* last = svg.ById("route_" + NodeIdText(chain[chain.size() - 2]) + "_006");
    ASSERT_NE(last, nullptr);
    EXPECT_NE(last->attributes.at("class").find("signal-weak"), std::string::npos) << last->attributes.at("class");
  }
  int coloured = 0;
  for (const MapHop& hop : NetworkMap_RouteHops(*network_)) {
    const MarkupElement* edge = svg.ById("route_" + NodeIdText(hop.from) + "_" + NodeIdText(hop.to));
    ASSERT_NE(edge, nullptr);
    if (hop.verdict == SIGNAL_VERDICT_UNKNOWN) continue;
    ++coloured;
    EXPECT_NE(edge->attributes.at("class").find(std::string("signal-") + SignalVerdictText(hop.verdict)),
              std::string::npos);
  }
  EXPECT_GE(coloured, 9);  // the demo house's stick reports every hop
}

// As drawn: no edge runs through a node it does not join (001->006 straight would cross 009),
// and no node covers a label (node 005's failed check "0/10").
void MapDrawsNoEdgeThroughANodeAndNoLabelUnderOne(const ReportNetwork* network_)
{
  std::string error;
  const std::string json = NetworkMap_LayoutJson(*network_, &error);
  ASSERT_FALSE(json.empty()) << error;
  const MapDrawingCheck check = MapDrawing_Check(json);
  EXPECT_EQ(check.nodes, 12);
  EXPECT_GE(check.edges, 20);
  EXPECT_GE(check.labels, 2);
  for (const std::string& problem : check.problems) ADD_FAILURE() << problem;
}

void HtmlReportParsesAndHoldsEveryNode(const std::string* html_)
{
  const ParsedMarkup html = ParseHtml(*html_);
  ASSERT_TRUE(html.ok) << (html.errors.empty() ? "no document" : html.errors[0]);
  // External resources would break a report read offline.
  for (const MarkupElement& e : html.elements) {
    EXPECT_EQ(e.attributes.count("src"), 0u) << e.name;
    if (e.name == "link") ADD_FAILURE() << "link element";
  }
  std::string table;
  for (const MarkupElement* section : html.ByName("section"))
    if (section->attributes.count("id") && section->attributes.at("id") == "all-nodes") table = section->text;
  for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
    EXPECT_NE(table.find("Node " + NodeIdText(static_cast<uint8_t>(id))), std::string::npos) << id;
  for (int id : {2, 3, 4, 5, 6, 7, 8, 10, 11, 12})
    EXPECT_NE(html.ById("node-" + NodeIdText(static_cast<uint8_t>(id))), nullptr) << id;

  // The summary comes first and names what needs attention with its reason.
  const std::vector<const MarkupElement*> sections = html.ByName("section");
  ASSERT_FALSE(sections.empty());
  EXPECT_EQ(sections[0]->attributes.at("id"), "summary");
  const std::string& summary = sections[0]->text;
  EXPECT_NE(summary.find("Node 006 RED"), std::string::npos) << summary;
  EXPECT_NE(summary.find("frames lost in rounds"), std::string::npos);
  EXPECT_NE(summary.find("Node 005 YELLOW"), std::string::npos);
  EXPECT_NE(summary.find("Node 007 FAILED"), std::string::npos);
  EXPECT_LT(summary.find("Node 007"), summary.find("Node 006"));  // worst first
  EXPECT_NE(html.ById("network-map"), nullptr);
}

TEST_F(DemoHouseReport, ExplainedRatingsMapAndHtmlReport)
{
  {
    SCOPED_TRACE("explanations agree with the values they explain");
    EveryExplanationAgreesWithTheValueItExplains(json_);
  }
  {
    SCOPED_TRACE("explanations say why in plain words");
    ExplanationsSayWhyInPlainWords(json_);
  }
  {
    SCOPED_TRACE("the map holds every node, the routes and the link checks");
    MapHoldsEveryNodeTheRoutesAndTheLinkChecks(network_);
  }
  {
    SCOPED_TRACE("the map draws no edge through a node and no label under one");
    MapDrawsNoEdgeThroughANodeAndNoLabelUnderOne(network_);
  }
  {
    SCOPED_TRACE("the HTML report parses and holds every node");
    HtmlReportParsesAndHoldsEveryNode(html_);
  }
}

}  // namespace
