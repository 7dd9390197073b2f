// The demo house on a module in 16-bit node-ID mode rates every node as the
// classic demo house does, and the module sees no request whose length does
// not fit its mode. --node-ids 8 switches such a module back and says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include <unistd.h>

#include "health/commands.h"
#include "health/engine.h"
#include "health/report.h"
#include "health/sweeps.h"
#include "health/sweeps_commands.h"
#include "link/serialapi.h"
#include "network/long_range.h"
#include "network/startup.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/sim_fixture.h"

namespace {

// Matches by substring, so a check passes on a message that merely contains the wanted text.
bool HasMessage(const std::vector<std::string>& messages, const std::string& part)
{
  return std::any_of(messages.begin(), messages.end(),
                     [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

struct ModeCase {
  const char* name;
  const char* network;
  bool wide;
};

// Lets gtest print a failing parameter by its name instead of raw bytes.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class NodeIdModeTest : public testing::TestWithParam<ModeCase> {
 protected:
  void SetUp() override
  {
    // The directory name carries the process id and case name, so concurrent runs and the two
    // cases never share report files. It is wiped first so each case starts empty.
    reportDir = std::filesystem::temp_directory_path() /
                ("kt_node_id_mode_" + std::to_string(::getpid()) + "_" + GetParam().name);
    std::filesystem::remove_all(reportDir);
    std::filesystem::create_directories(reportDir);
    NetworkHealth_SetReportDirectory(reportDir.string());
    NetworkHealth_InstallHooks();
  }
  void TearDown() override
  {
    // Teardown puts back every global the test touched: the link, long-range state, the Auto
    // node-ID choice, the health context and the report directory. This keeps the next test from
    // inheriting them.
    StopLink();
    NetworkManagement_ResetLongRange();
    NetworkManagement_SetNodeIdChoice(NodeIdChoice::Auto);
    NetworkHealth_SetContext(nullptr);
    NetworkHealth_SetReportDirectory("");
    std::filesystem::remove_all(reportDir);
  }
  std::filesystem::path reportDir;
};

TEST_P(NodeIdModeTest, FullTestRatesEveryNodeAsTheClassicHouseWithNoMalformedRequest)
{
  CSimFixture sim(GetParam().network);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CScopedRecordingWindow window;
  ASSERT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);
  // Only the 16-bit network file should leave the serial API in wide mode, and only then should
  // the start-up log announce it.
  EXPECT_EQ(TheSerialAPI().WideNodeIds(), GetParam().wide);
  EXPECT_EQ(HasMessage(window->Messages(), "Module uses 16-bit node IDs"), GetParam().wide);

  // Runs the whole health test. The ratings checked below come from the context it leaves behind.
  EXPECT_TRUE(HealthCommand_FullNetwork());
  const std::map<uint8_t, std::string>& expected = DEMO_HOUSE_CATEGORIES;
  NetworkHealthContext* context = NetworkHealth_Context();
  ASSERT_NE(context, nullptr);
  for (const auto& [node, category] : expected) {
    // Records are indexed by node id minus one, so node 1 sits in slot 0.
    const NodeHealthRecord& record = context->nodes[node - 1];
    EXPECT_EQ(record.nodeId, node);
    // A record without a rating string is compared as an empty string, so a missing rating fails
    // the check instead of dereferencing null.
    EXPECT_STREQ(record.nhs != nullptr ? record.nhs : "", category.c_str())
        << "node " << int(node) << " nh " << record.nh;
  }
  // On failure the simulator's status text is printed to show which request was malformed.
  EXPECT_EQ(sim.Simulator().MalformedRequests(), 0u) << sim.Control("status");
  EXPECT_EQ(TheSerialAPI().MalformedFrames(), 0u);
}

// The generator names each instance after its case name, such as
// DemoHouse/NodeIdModeTest.FullTest.../SixteenBit.
INSTANTIATE_TEST_SUITE_P(DemoHouse, NodeIdModeTest,
                         testing::Values(ModeCase{"Classic", "demo-house.json", false},
                                         ModeCase{"SixteenBit", "demo-house-16.json", true}),
                         [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST(NodeIdChoiceTest, EightBitChoiceSwitchesTheModuleBackAndSaysLongRangeNodesAreUnreachable)
{
  CSimFixture sim("demo-house-16.json");
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CScopedRecordingWindow window;
  // The Eight choice only needs to hold for this start-up. It is set back to Auto right after, so
  // no later code sees it.
  NetworkManagement_SetNodeIdChoice(NodeIdChoice::Eight);
  ASSERT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);
  NetworkManagement_SetNodeIdChoice(NodeIdChoice::Auto);
  const std::vector<std::string> messages = window->Messages();
  EXPECT_TRUE(HasMessage(messages, "Module region US_LR (09)"));
  EXPECT_TRUE(HasMessage(messages, "Module supports Z-Wave Long Range"));
  EXPECT_TRUE(HasMessage(messages, "Node IDs: switched to 8-bit (--node-ids 8)"));
  EXPECT_TRUE(HasMessage(messages, "Long Range nodes are not reachable with 8-bit node IDs"));
  EXPECT_FALSE(TheSerialAPI().WideNodeIds());
  EXPECT_FALSE(NetworkManagement_LongRange().wideNodeIds);
  EXPECT_TRUE(NetworkManagement_LongRange().supported);
  // The nodes were read again in the new mode: each row once.
  const auto rows = window->NodeRows();
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const NodeListRow& r) { return r.id == "002"; }), 1);
  EXPECT_EQ(sim.Simulator().MalformedRequests(), 0u) << sim.Control("status");
  // This test has no fixture teardown, so it stops the link and resets long-range state itself.
  StopLink();
  NetworkManagement_ResetLongRange();
}

struct FarmCase {
  const char* name;
  NodeIdChoice choice;
  size_t longRangeNodes;
  const char* line;  // a start-up line that must be there
};

void PrintTo(const FarmCase& c, std::ostream* out) { *out << c.name; }

class LongRangeFarmTest : public testing::TestWithParam<FarmCase> {
 protected:
  void TearDown() override
  {
    StopLink();
    NetworkManagement_ResetLongRange();
    NetworkManagement_SetNodeIdChoice(NodeIdChoice::Auto);
  }
};

TEST_P(LongRangeFarmTest, StartUpFindsTheLongRangeNodesInSixteenBitModeOnly)
{
  CSimFixture sim("lr-farm.json");
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CScopedRecordingWindow window;
  NetworkManagement_SetNodeIdChoice(GetParam().choice);
  ASSERT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);
  const LongRangeInfo info = NetworkManagement_LongRange();
  EXPECT_TRUE(info.supported);
  // Auto expects twelve long-range nodes and Eight expects none. ASSERT stops here so the loop
  // never indexes past a wrong-sized list.
  ASSERT_EQ(info.nodes.size(), GetParam().longRangeNodes);
  for (size_t i = 0; i < info.nodes.size(); ++i) {
    // Long-range ids run consecutively from 256. Only node 262 is expected to be non-listening.
    EXPECT_EQ(info.nodes[i].id, 256 + i);
    EXPECT_EQ(info.nodes[i].listening, info.nodes[i].id != 262) << info.nodes[i].id;
  }
  const std::vector<std::string> messages = window->Messages();
  EXPECT_TRUE(HasMessage(messages, GetParam().line)) << GetParam().line;
  // Long-range node rows use four-digit ids. The row for 256 appears only when long-range nodes
  // were found.
  EXPECT_EQ(HasMessage(messages, "Node 0256 TRUE  00"), GetParam().longRangeNodes > 0);
  EXPECT_EQ(sim.Simulator().MalformedRequests(), 0u) << sim.Control("status");
  EXPECT_EQ(TheSerialAPI().MalformedFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Choices, LongRangeFarmTest,
                         testing::Values(FarmCase{"AutoSwitchesTo16Bit", NodeIdChoice::Auto, 12,
                                                  "Node IDs: switched to 16-bit (--node-ids auto)"},
                                         FarmCase{"EightBitKeepsClassicOnly", NodeIdChoice::Eight, 0,
                                                  "Long Range nodes are not reachable with 8-bit node IDs"}),
                         [](const testing::TestParamInfo<FarmCase>& info) { return info.param.name; });

TEST(LongRangeSweepTest, PingAndVersionReachThePresentLongRangeNodesAndNameTheUnpluggedOne)
{
  CSimFixture sim("lr-farm.json");
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CScopedRecordingWindow window;
  NetworkHealth_InstallHooks();
  ASSERT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);
  // Both sweeps run in turn with a 30-second limit. ClearCalls empties the recorded calls before
  // each one, so the checks after a sweep see only that sweep's effects.
  for (bool (*sweep)(std::chrono::milliseconds) : {SweepCommand_PingAll, SweepCommand_VersionAll}) {
    window->ClearCalls();
    sweep(std::chrono::seconds(30));
    const std::vector<NodeId> failed = NetworkHealth_SweepFailedNodes();
    // One unplugged node of each kind must be listed as failed, while the listed healthy nodes
    // must not be.
    EXPECT_NE(std::find(failed.begin(), failed.end(), NodeId(258)), failed.end()) << "the unplugged LR node";
    EXPECT_NE(std::find(failed.begin(), failed.end(), NodeId(7)), failed.end()) << "the unplugged classic node";
    for (NodeId healthy : {256, 257, 259, 261, 263}) {
      EXPECT_EQ(std::find(failed.begin(), failed.end(), healthy), failed.end()) << healthy;
    }
    // The sweep covers the classic nodes under test plus 11 long-range ones. Those are the twelve
    // long-range nodes minus the non-listening 262.
    EXPECT_EQ(NetworkHealth_SweepNodeCount(), NetworkHealth_Context()->nodesUnderTestCount + 11u)
        << "every listening LR node after the classic ones (262 is a battery sensor)";
  }
  const std::vector<std::string> messages = window->Messages();
  EXPECT_TRUE(HasMessage(messages, "Get Version Done - Node 0256 - SUCCESS"));
  EXPECT_TRUE(HasMessage(messages, "Get Version Done - Node 0258 - FAILED"));
  // A "Z-Wave" text is expected somewhere in the log.
  EXPECT_TRUE(HasMessage(messages, "Z-Wave"));  // the LR node's VERSION report was decoded
  EXPECT_EQ(sim.Simulator().MalformedRequests(), 0u) << sim.Control("status");
  EXPECT_EQ(TheSerialAPI().MalformedFrames(), 0u);
  // Manual cleanup, as there is no fixture. The health context is cleared too because this test
  // installed the hooks.
  StopLink();
  NetworkManagement_ResetLongRange();
  NetworkHealth_SetContext(nullptr);
}

}  // namespace
