// A full health test of the demo house against the simulated module: every
// category lands where the network's design puts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <unistd.h>

#include "health/commands.h"
#include "health/engine.h"
#include "health/report.h"
#include "network/startup.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/sim_fixture.h"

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

}  // namespace
