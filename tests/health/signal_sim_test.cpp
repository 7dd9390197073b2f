// The demo house with the radio figures on (a modern stick) and off (an old
// module): the ratings are the same; only the modern stick adds figures, and
// the RED node's weakest link shows the lowest margin of the house.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "health/commands.h"
#include "health/engine.h"
#include "health/report.h"
#include "health/signal.h"
#include "network/startup.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/sim_fixture.h"

namespace {

std::string OldModule(const std::string& text)
{
  std::string s = text;
  const std::string on = "\"signalReports\": true";
  s.replace(s.find(on), on.size(), "\"signalReports\": false");
  return s;
}

std::string Joined(const CScopedRecordingWindow& window)
{
  std::string all;
  for (const std::string& line : window->Messages()) all += line + "\n";
  return all;
}

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct HouseCase {
  const char* name;
  bool figures;
};

class SignalDemoHouse : public testing::TestWithParam<HouseCase> {
 protected:
  void SetUp() override
  {
    reportDir = std::filesystem::temp_directory_path() /
                ("kt_signal_sim_" + std::to_string(::getpid()) + "_" + GetParam().name);
    std::filesystem::remove_all(reportDir);
    std::filesystem::create_directories(reportDir);
    NetworkHealth_SetReportDirectory(reportDir.string());
    NetworkHealth_InstallHooks();
    NetworkHealth_ResetSignalState();
  }
  void TearDown() override
  {
    StopLink();
    NetworkHealth_SetContext(nullptr);
    NetworkHealth_SetReportDirectory("");
    std::filesystem::remove_all(reportDir);
  }
  std::filesystem::path reportDir;
};

TEST_P(SignalDemoHouse, FullTest)
{
  CSimFixture sim("demo-house.json", 1, GetParam().figures ? nullptr : OldModule);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CScopedRecordingWindow window;
  ASSERT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);
  ASSERT_TRUE(HealthCommand_FullNetwork());

  NetworkHealthContext* context = NetworkHealth_Context();
  ASSERT_NE(context, nullptr);
  const std::map<uint8_t, std::string>& expected = DEMO_HOUSE_CATEGORIES;
  for (const auto& [node, category] : expected)
    EXPECT_STREQ(context->nodes[node - 1].nhs != nullptr ? context->nodes[node - 1].nhs : "", category.c_str())
        << "node " << int(node);

  const std::string text = ReadFile(NetworkHealth_LastReportPath());
  const std::string jsonPath =
      NetworkHealth_LastReportPath().substr(0, NetworkHealth_LastReportPath().size() - 4) + ".json";
  const std::string json = ReadFile(jsonPath);
  const std::string log = Joined(window);
  if (!GetParam().figures) {
    EXPECT_EQ(text.find("Signal"), std::string::npos);
    EXPECT_EQ(text.find("Background RSSI"), std::string::npos);
    EXPECT_EQ(json.find("\"signal\""), std::string::npos);
    EXPECT_EQ(json.find("backgroundRssiDbm"), std::string::npos);
    EXPECT_NE(log.find("Transmit status reports not supported by the module"), std::string::npos);
    return;
  }
  EXPECT_NE(log.find("Transmit status reports enabled"), std::string::npos);
  // The lowest margin of the house, in either direction.
  int lowest = 1000;
  uint8_t lowestNode = 0;
  for (const auto& [node, category] : expected) {
    const NodeSignalFigures& f = context->nodes[node - 1].signal;
    for (int i = 0; i < f.linkCount; ++i) {
      const SignalLinkSummary s = NetworkHealth_SummariseLink(f.links[i]);
      if (s.verdict != SIGNAL_VERDICT_UNKNOWN && s.worstMarginDb < lowest) {
        lowest = s.worstMarginDb;
        lowestNode = node;
      }
    }
  }
  EXPECT_EQ(lowestNode, 6) << "the RED node's weakest link has the lowest margin (" << lowest << " dB)";
  const NodeSignalFigures& red = context->nodes[6 - 1].signal;
  ASSERT_EQ(red.linkCount, 1);
  EXPECT_EQ(NetworkHealth_SummariseLink(red.links[0]).verdict, SIGNAL_VERDICT_WEAK);
  const NodeSignalFigures& routed = context->nodes[11 - 1].signal;
  ASSERT_EQ(routed.linkCount, 2) << "node 11 through repeater 10: one figure per hop";
  EXPECT_EQ(routed.links[1].nearNode, 10);

  // Lines after each node block, the noise floor and margins in both reports.
  const size_t block = text.find("Z-Wave Network Health for Node 006");
  const size_t nhs = text.find("NHS = RED", block);
  const size_t lines = text.find("Signal link 001-006: ACK RSSI median", block);
  ASSERT_NE(lines, std::string::npos) << text;
  EXPECT_LT(nhs, lines);
  EXPECT_NE(text.find("noise floor -86 dBm, margin 7 dB; signal weak", lines), std::string::npos);
  EXPECT_NE(text.find("Background RSSI at test start: ch0 -100 dBm, ch1 -99 dBm, ch2 -101 dBm"), std::string::npos);
  EXPECT_NE(json.find("\"reverseMarginDb\": 7"), std::string::npos);
  EXPECT_NE(json.find("\"backgroundRssiDbm\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Module, SignalDemoHouse,
                         testing::Values(HouseCase{"ModernStick", true}, HouseCase{"OldModule", false}),
                         [](const testing::TestParamInfo<HouseCase>& i) { return std::string(i.param.name); });

// The module restarts in the middle of a test: the frame it forgot counts as
// failed at once, the reports are switched on again, and the test goes on to
// its report.
TEST(SignalModuleRestart, InTheMiddleOfANodeTest)
{
  NetworkHealth_InstallHooks();
  CSimFixture sim("demo-house.json");
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CScopedRecordingWindow window;
  const auto reportDir = std::filesystem::temp_directory_path() / ("kt_signal_restart_" + std::to_string(::getpid()));
  std::filesystem::create_directories(reportDir);
  NetworkHealth_SetReportDirectory(reportDir.string());
  ASSERT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);
  sim.Control("fault restart 1");
  ASSERT_TRUE(HealthCommand_CurrentNode(2));
  const NodeHealthRecord& record = NetworkHealth_Context()->nodes[2 - 1];
  const std::string log = Joined(window);
  EXPECT_NE(log.find("Serial API started - wake-up reason watchdog reset (03)"), std::string::npos) << log;
  const size_t first = log.find("Transmit status reports enabled");
  EXPECT_NE(log.find("Transmit status reports enabled", first + 1), std::string::npos) << "enabled again";
  EXPECT_EQ(record.signal.reports, 59) << "the forgotten frame has no figures";
  EXPECT_FALSE(NetworkHealth_LastReportPath().empty());
  StopLink();
  NetworkHealth_SetContext(nullptr);
  NetworkHealth_SetReportDirectory("");
  std::filesystem::remove_all(reportDir);
}

}  // namespace
