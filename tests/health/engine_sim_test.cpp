// A full health test of the demo house against the simulated module: every
// category lands where the network's design puts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <unistd.h>

#include "health/commands.h"
#include "health/engine.h"
#include "health/health_links.h"
#include "health/report.h"
#include "network/startup.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/sim_fixture.h"
#include "tests/health/results_recorder.h"

namespace {

TEST(EngineSimTest, DemoHouseFullTestRatesEveryNodeAsDesigned)
{
  CSimFixture sim("demo-house.json");
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CScopedRecordingWindow window;
  // One folder per process: other checkouts may run this test at the same time.
  const auto reportDir =
      std::filesystem::temp_directory_path() / ("kt_health_engine_sim_" + std::to_string(::getpid()));
  std::filesystem::remove_all(reportDir);
  std::filesystem::create_directories(reportDir);
  NetworkHealth_SetReportDirectory(reportDir.string());
  NetworkHealth_InstallHooks();
  ASSERT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);

  EXPECT_TRUE(HealthCommand_FullNetwork());
  EXPECT_FALSE(NetworkHealth_LastReportPath().empty());

  const std::map<uint8_t, std::string>& expected = DEMO_HOUSE_CATEGORIES;
  NetworkHealthContext* context = NetworkHealth_Context();
  ASSERT_NE(context, nullptr);
  for (const auto& [node, category] : expected) {
    const NodeHealthRecord& record = context->nodes[node - 1];
    EXPECT_EQ(record.nodeId, node);
    EXPECT_STREQ(record.nhs != nullptr ? record.nhs : "", category.c_str())
        << "node " << int(node) << " nh " << record.nh;
  }
  EXPECT_EQ(context->nodes[9 - 1].nhs, nullptr);  // battery sensor: not under test
  StopLink();
  NetworkHealth_SetContext(nullptr);
  NetworkHealth_SetReportDirectory("");
  std::filesystem::remove_all(reportDir);
}


// Every level holds; a stop pressed while the first node's link is searched at -3 dB.
class StopAtLevelProbe : public ILinkProbe {
 public:
  LinkProbeOutcome Send(uint8_t, uint8_t receiver, uint8_t level, int32_t frames) override
  {
    if (level == 3) NetworkHealth_StopTest();
    return {LinkProbeStatus::Measured, frames, receiver};
  }
};

class NodeRecorder : public CSweepRecorder {
 public:
  void HealthNodeTested(const HealthNodeResult& node) override
  {
    std::lock_guard<std::mutex> lock(nodesLock);
    nodes.push_back(node);
  }
  std::mutex nodesLock;
  std::vector<HealthNodeResult> nodes;
};

// With --links both, a stop during the search of the first node's link ends the test after
// that node: the level in progress is kept, the rest of the link is marked cut short, in
// the report and in what the store is given; the NH is the node's own.
TEST(EngineSimTest, StopDuringTheLinkSearchKeepsWhatWasMeasured)
{
  CSimFixture sim("demo-house.json");
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CScopedRecordingWindow window;
  const auto reportDir =
      std::filesystem::temp_directory_path() / ("kt_health_links_stop_" + std::to_string(::getpid()));
  std::filesystem::remove_all(reportDir);
  std::filesystem::create_directories(reportDir);
  NetworkHealth_SetReportDirectory(reportDir.string());
  NetworkHealth_InstallHooks();
  auto recorder = std::make_shared<NodeRecorder>();
  Results_SetSink(recorder);
  StopAtLevelProbe probe;
  NetworkHealth_SetLinkMarginProbe(&probe);
  NetworkHealth_SetLinksBoth(true);
  ASSERT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);

  HealthCommand_FullNetwork();
  EXPECT_EQ(NetworkHealth_LastEnd().reason, HEALTH_END_STOPPED);
  const HealthLinkMargins margins = NetworkHealth_LinkMargins(2);
  ASSERT_EQ(margins.hops.size(), 1u);
  EXPECT_TRUE(margins.CutShort());
  EXPECT_EQ(LinkMargin_DirectionLine(margins.hops[0].out),
            "Link 001->002: holds to -3 dB so far (10/10 at -3); lower levels not measured: stopped");
  EXPECT_EQ(LinkMargin_DirectionLine(margins.hops[0].back), "Link 002->001: not measured: stopped");
  {
    std::lock_guard<std::mutex> lock(recorder->nodesLock);
    ASSERT_EQ(recorder->nodes.size(), 1u);
    ASSERT_EQ(recorder->nodes[0].margins.size(), 2u);
    EXPECT_TRUE(recorder->nodes[0].margins[0].cutShort);
    EXPECT_FALSE(recorder->nodes[0].margins[0].known);
    EXPECT_STREQ(NetworkHealth_Context()->nodes[1].nhs, "GREEN");
  }
  std::ifstream in(NetworkHealth_LastReportPath());
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(text.find("Links of the route to node 002, both ways:\nLink 001->002: holds to -3 dB so far"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Node 003"), std::string::npos);

  NetworkHealth_SetLinksBoth(false);
  NetworkHealth_SetLinkMarginProbe(nullptr);
  Results_SetSink(nullptr);
  StopLink();
  NetworkHealth_ShutdownLinkMargins();
  NetworkHealth_SetContext(nullptr);
  NetworkHealth_SetReportDirectory("");
  std::filesystem::remove_all(reportDir);
}

}  // namespace
