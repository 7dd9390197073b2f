// GET /metrics: the text the formatter makes from plain values, and the served text after a
// full test of the demo house, each checked by Prometheus' own promtool.
#include "tests/web/web_fixture.h"
#include "ui/web/web_metrics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto METRICS_WAIT = 120s;  // bound of every wait for the program (the demo house's full test)

// promtool from PATH; empty when it is not installed.
std::string Promtool()
{
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / "promtool";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// `promtool check metrics` on `text`: its exit status, and what it said in `said`.
int PromtoolCheck(const std::string& promtool, const std::string& text, std::string& said)
{
  const fs::path dir = fs::temp_directory_path() / ("kt_metrics_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "metrics.txt", std::ios::binary) << text;
  const std::string command = "'" + promtool + "' check metrics < '" + (dir / "metrics.txt").string() + "' > '" +
                              (dir / "said.txt").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(dir / "said.txt");
  said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#define REQUIRE_PROMTOOL(name)         \
  const std::string name = Promtool(); \
  if (name.empty()) GTEST_SKIP() << "promtool not found in PATH (Debian package prometheus): not checked"

TEST(MetricsText, LabelValuesEscaped)
{
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"C0FFEE05", "C0FFEE05"},      {"a\\b", "a\\\\b"},        {"say \"hi\"", "say \\\"hi\\\""},
               {"two\nlines", "two\\nlines"}, {"\\\"\n", "\\\\\\\"\\n"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(Metrics_EscapeLabel(c.in), c.out) << c.in;
}

// Each rated node gets its series, a node not rated only its count; latency only when measured.
TEST(MetricsText, SeriesOfRatedNodesAndCounts)
{
  MetricsSnapshot snapshot;
  snapshot.homeId = "C0FFEE05";
  snapshot.nodes = {{1, "", -1, 0, 0, false, 0, 0},
                    {2, "GREEN", 10, 10, 0, true, 25, 1700000000},
                    {6, "RED", 3, 10, 4, true, 180.5, 1700000100},
                    {7, "FAILED", 0, 10, 10, false, 0, 1700000200}};
  snapshot.haveStore = true;
  snapshot.storeWaiting = 3;
  const std::string text = Metrics_Text(snapshot);
  for (const char* line : {
           "kt_node_health{network=\"C0FFEE05\",node=\"6\"} 3\n",
           "kt_node_health{network=\"C0FFEE05\",node=\"7\"} 0\n",
           "kt_node_category{network=\"C0FFEE05\",node=\"6\",category=\"RED\"} 1\n",
           "kt_node_category{network=\"C0FFEE05\",node=\"6\",category=\"GREEN\"} 0\n",
           "kt_node_packet_error_ratio{network=\"C0FFEE05\",node=\"6\"} 0.4\n",
           "kt_node_packet_error_ratio{network=\"C0FFEE05\",node=\"7\"} 1\n",
           "kt_node_latency_seconds{network=\"C0FFEE05\",node=\"6\"} 0.1805\n",
           "kt_node_last_test_timestamp_seconds{network=\"C0FFEE05\",node=\"2\"} 1700000000\n",
           "kt_network_nodes{network=\"C0FFEE05\",category=\"GREEN\"} 1\n",
           "kt_network_nodes{network=\"C0FFEE05\",category=\"YELLOW\"} 0\n",
           "kt_network_nodes{network=\"C0FFEE05\",category=\"NONE\"} 1\n",
           "kt_link_port_lost{network=\"C0FFEE05\"} 0\n",
           "kt_store_waiting_results{network=\"C0FFEE05\"} 3\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  EXPECT_EQ(text.find("node=\"1\""), std::string::npos) << "the controller is not rated";
  EXPECT_EQ(text.find("kt_node_latency_seconds{network=\"C0FFEE05\",node=\"7\"}"), std::string::npos);

  // Nothing rated, no store: every family still well formed.
  const std::string empty = Metrics_Text(MetricsSnapshot{});
  EXPECT_EQ(empty.find("kt_store_"), std::string::npos);
  REQUIRE_PROMTOOL(promtool);
  std::string said;
  EXPECT_EQ(PromtoolCheck(promtool, text, said), 0) << said << text;
  EXPECT_EQ(PromtoolCheck(promtool, empty, said), 0) << said << empty;
  // A label value with every character that needs escaping still parses.
  snapshot.homeId = "a\\b\"c\nd";
  EXPECT_EQ(PromtoolCheck(promtool, Metrics_Text(snapshot), said), 0) << said;
}

// After a full test of the demo house the served text passes promtool and carries node 6's NH
// as the dashboard shows it.
TEST(MetricsServed, DemoHouseAfterAFullTest)
{
  REQUIRE_PROMTOOL(promtool);
  CServedTool tool({"--simulate"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  auto client = tool.Client();
  CEventReader events(tool.Port());
  ASSERT_TRUE(events.WaitFor("status", "portLost", METRICS_WAIT));
  auto started = client->Post("/api/commands", {{"Authorization", "Bearer " + tool.Token()}},
                              R"({"command":"health-full"})", "application/json");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 202) << started->body;
  ASSERT_TRUE(events.WaitFor("command", R"("state":"done")", METRICS_WAIT));

  int nh6 = -1;
  const json nodes = json::parse(client->Get("/api/nodes")->body);
  for (const json& node : nodes["nodes"])
    if (node["id"] == 6 && node["nh"].is_number()) nh6 = node["nh"];
  ASSERT_GE(nh6, 0) << "node 6 not rated: " << nodes;

  auto res = client->Get("/metrics");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), METRICS_CONTENT_TYPE);
  const std::string& text = res->body;
  std::string line6;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("kt_node_health{", 0) == 0 && line.find(",node=\"6\"}") != std::string::npos) line6 = line;
  ASSERT_FALSE(line6.empty()) << text;
  EXPECT_EQ(line6.substr(line6.find("} ") + 2), std::to_string(nh6)) << text;
  EXPECT_NE(text.find("kt_node_category{network=\""), std::string::npos) << text;
  EXPECT_NE(text.find("kt_network_nodes{network=\""), std::string::npos) << text;
  // The link's frame layer: the module acknowledged the test's frames; the demo line loses none.
  std::string acks;
  for (std::istringstream again(text); std::getline(again, acks);)
    if (acks.rfind("kt_link_frames_answered_total{", 0) == 0 && acks.find("answer=\"ack\"") != std::string::npos)
      break;
  ASSERT_NE(acks.find("} "), std::string::npos) << text;
  EXPECT_GT(std::stod(acks.substr(acks.find("} ") + 2)), 100) << acks;
  EXPECT_NE(text.find("kt_link_ack_timeouts_total{"), std::string::npos) << text;
  // The demo module answers the background noise request at the test's start.
  EXPECT_NE(text.find("kt_network_background_noise_dbm{network=\"C0FFEE01\",channel=\"0\"} -"), std::string::npos)
      << text;
  std::string said;
  EXPECT_EQ(PromtoolCheck(promtool, text, said), 0) << said << text;
}

}  // namespace
