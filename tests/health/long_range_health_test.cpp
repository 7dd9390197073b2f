// Long Range nodes in the health test: the farm's full test rates the classic nodes as
// the demo house and each LR node by its own rule (frame loss, latency, the weaker
// direction's margin), and the extended status the rule reads is taken with care.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "health/commands.h"
#include "health/engine.h"
#include "health/long_range_health.h"
#include "health/maintenance.h"
#include "health/maintenance_state.h"
#include "health/rating_long_range.h"
#include "health/report.h"
#include "health/summary.h"
#include "health/sweeps.h"
#include "health/sweeps_commands.h"
#include "link/serialapi.h"
#include "network/long_range.h"
#include "network/startup.h"
#include "ui/window_ops.h"
#include "services/alert_sink.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/sim_fixture.h"

namespace {

// An extended status of a direct Long Range frame: the bytes after the transmit status.
std::vector<uint8_t> LongRangeReport(uint8_t ackRssi, uint8_t noise, bool reverseFields, uint8_t nodeRssi = 0xA8,
                                     uint8_t nodeNoise = 0x9C)
{
  std::vector<uint8_t> r = {0x00, 0x01,  // ticks
                            0x00, ackRssi, 0x7F, 0x7F, 0x7F, 0x7F, 0x03, 0x03, 0x01, 0,
                            0,    0,       0,    0x04, 0x01, 0,    0,    0x00, noise};
  if (reverseFields) r.insert(r.end(), {0x0E, nodeRssi, nodeNoise});
  return r;
}

NodeHealthRecord Measured(const std::vector<std::vector<uint8_t>>& reports)
{
  NodeHealthRecord record{};
  record.nodeId = 260;
  for (const auto& bytes : reports)
    NetworkHealth_AddLongRangeReport(&record, DecodeTxStatusReport(bytes.data(), bytes.size()));
  return record;
}

TEST(LongRangeFiguresTest, BothDirectionsAreTakenAndBadReportsAreCountedNotUsed)
{
  // -80 dBm over -100: forward 20 dB; the node hears us at -88 over -100: reverse 12 dB.
  NodeHealthRecord both = Measured({LongRangeReport(0xB0, 0x9C, true)});
  LongRangeMargins m = NetworkHealth_LongRangeMargins(both.longRange);
  EXPECT_TRUE(m.haveForward && m.haveReverse);
  EXPECT_EQ(m.forwardDb, 20);
  EXPECT_EQ(m.reverseDb, 12);
  EXPECT_EQ(both.longRange.nodeTxPower, 14);

  // Without the destination's fields: rated from the forward figures, "no reverse figures".
  NodeHealthRecord forwardOnly = Measured({LongRangeReport(0xB0, 0x9C, false), LongRangeReport(0xB0, 0x9C, false)});
  m = NetworkHealth_LongRangeMargins(forwardOnly.longRange);
  EXPECT_TRUE(m.haveForward);
  EXPECT_FALSE(m.haveReverse);
  EXPECT_EQ(forwardOnly.longRange.withoutReverse, 2);
  EXPECT_EQ(NetworkHealth_LongRangeMarginText(m), "forward margin 20 dB, no reverse figures");

  // An RSSI no receiver reports (+50 dBm) and a noise floor of +60 dBm: flagged, not used.
  NodeHealthRecord impossible = Measured({LongRangeReport(0x32, 0x9C, true), LongRangeReport(0xB0, 0x3C, true),
                                          LongRangeReport(0xB0, 0x9C, true, 0xA8, 0x3C)});
  EXPECT_EQ(impossible.longRange.reports, 3);
  EXPECT_EQ(impossible.longRange.unusable, 3);
  m = NetworkHealth_LongRangeMargins(impossible.longRange);
  EXPECT_FALSE(m.haveForward || m.haveReverse);
  EXPECT_EQ(NetworkHealth_LongRangeMarginText(m), "no radio figures");
}

TEST(LongRangeRatingTest, WeakerDirectionCapsAsAFailedPowerLevelCheckAndRoutesNeverLower)
{
  struct Case {
    int32_t per, latencySteps;
    LongRangeMargins margins;
    int32_t nh;
    uint8_t check;
  };
  const LongRangeMargins strong{true, 21, true, 18, true};
  const LongRangeMargins weakReverse{true, 21, true, 8, true};
  const LongRangeMargins weakForward{true, 9, false, 0, false};
  const LongRangeMargins none{};
  const Case cases[] = {
      {0, 0, strong, 10, HEALTH_MARGIN_CHECK_PASSED},          // no neighbours needed for 10
      {0, 1, strong, 9, HEALTH_MARGIN_CHECK_PASSED},           // a latency step as classic
      {0, 0, weakReverse, 7, HEALTH_MARGIN_CHECK_WEAK},        // 10 -> 7
      {0, 1, weakForward, 7, HEALTH_MARGIN_CHECK_WEAK},        // 9 -> 7
      {0, 0, none, 10, HEALTH_MARGIN_CHECK_UNKNOWN},           // nothing measured: not capped
      {2, 0, weakReverse, 2, HEALTH_MARGIN_CHECK_NOT_NEEDED},  // frame loss rules below 8
      {10, 0, strong, 0, HEALTH_MARGIN_CHECK_NOT_NEEDED},      // every frame lost
  };
  for (const Case& c : cases) {
    uint8_t check = HEALTH_MARGIN_CHECK_NONE;
    const int32_t nh = LongRangeMarginStep(LongRangeRoundRating(c.per, c.latencySteps, 10), c.margins, check);
    EXPECT_EQ(nh, c.nh) << c.per << "/" << c.latencySteps;
    EXPECT_EQ(check, c.check) << c.per << "/" << c.latencySteps;
  }
  // A margin of exactly the bound is not weak.
  uint8_t check = 0;
  EXPECT_EQ(LongRangeMarginStep(10, {true, HEALTH_LR_WEAK_MARGIN_DB, true, HEALTH_LR_WEAK_MARGIN_DB, true}, check),
            10);
}

class LongRangeHealthTest : public testing::Test {
 protected:
  void SetUp() override
  {
    reportDir = std::filesystem::temp_directory_path() / ("kt_lr_health_" + std::to_string(::getpid()));
    std::filesystem::remove_all(reportDir);
    std::filesystem::create_directories(reportDir);
    NetworkHealth_SetReportDirectory(reportDir.string());
    NetworkHealth_InstallHooks();
  }
  void TearDown() override
  {
    StopLink();
    NetworkManagement_ResetLongRange();
    NetworkHealth_SetContext(nullptr);
    NetworkHealth_SetReportDirectory("");
    std::filesystem::remove_all(reportDir);
  }
  // NH of every classic node after a full test of `network`.
  std::map<int, int32_t> FullTest(const char* network)
  {
    CSimFixture sim(network);
    EXPECT_TRUE(sim.Ok()) << sim.Error();
    CScopedRecordingWindow window;
    EXPECT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);
    EXPECT_TRUE(HealthCommand_FullNetwork());
    std::map<int, int32_t> nh;
    NetworkHealthContext* context = NetworkHealth_Context();
    for (int i = 0; context != nullptr && i < context->nodesUnderTestCount; ++i)
      nh[context->nodesUnderTest[i]] = context->nodes[context->nodesUnderTest[i] - 1].nh;
    messages = window->Messages();
    EXPECT_EQ(sim.Simulator().MalformedRequests(), 0u) << sim.Control("status");
    return nh;
  }
  std::filesystem::path reportDir;
  std::vector<std::string> messages;
};

TEST_F(LongRangeHealthTest, FarmFullTestRatesClassicNodesAsTheHouseAndEachLongRangeNodeByItsRule)
{
  const std::map<int, int32_t> house = FullTest("demo-house.json");
  StopLink();
  NetworkHealth_SetContext(nullptr);
  const std::map<int, int32_t> farm = FullTest("lr-farm.json");
  EXPECT_EQ(farm, house);

  struct Expect {
    NodeId id;
    int32_t nh;
    const char* category;
  };
  for (const Expect& e : {Expect{256, 10, "GREEN"}, Expect{257, 10, "GREEN"}, Expect{258, 0, "FAILED"},
                          Expect{260, 7, "YELLOW"}, Expect{267, 10, "GREEN"}}) {
    const NodeHealthRecord* record = NetworkHealth_Record(e.id);
    ASSERT_NE(record, nullptr) << e.id;
    EXPECT_EQ(record->nh, e.nh) << e.id;
    EXPECT_STREQ(record->nhs, e.category) << e.id;
  }
  const NodeHealthRecord* lossy = NetworkHealth_Record(265);
  ASSERT_NE(lossy, nullptr);
  EXPECT_LT(lossy->nh, 8) << "lowered by its lost frames";
  EXPECT_GT(lossy->nh, 0);
  EXPECT_EQ(NetworkHealth_Record(262), nullptr) << "a battery sensor is not under test";

  EXPECT_EQ(
      NetworkHealth_LongRangeExplanation(*NetworkHealth_Record(260)),
      "LR node 0260: no frame lost; forward margin 21 dB, reverse 8 dB (the node hears us weakly): capped at 7");
  EXPECT_NE(NetworkHealth_LongRangeExplanation(*lossy).find(" frames lost; forward margin 26 dB, reverse 26 dB: NH "),
            std::string::npos);
  // Direct frames: no last working route, no route lines for LR nodes.
  for (const std::string& m : messages) EXPECT_EQ(m.find("Node 0256 LWR"), std::string::npos) << m;

  // The reports: the LR block after the classic nodes, JSON entries with both directions.
  const std::string text = NetworkHealth_LastReportPath();
  std::ifstream in(text);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t lrBlock = body.find("Long Range (LR) nodes");
  ASSERT_NE(lrBlock, std::string::npos);
  EXPECT_GT(lrBlock, body.find("Z-Wave Network Health for Node 012"));
  EXPECT_NE(body.find("Z-Wave Network Health for LR node 0260", lrBlock), std::string::npos);
  std::ifstream jsonIn(text.substr(0, text.size() - 4) + ".json");
  const nlohmann::json report = nlohmann::json::parse(jsonIn);
  int longRange = 0;
  for (const nlohmann::json& node : report["nodes"]) {
    if (!node.value("longRange", false)) continue;
    ++longRange;
    if (node["nodeId"] == 260) {
      EXPECT_EQ(node["signal"]["forward"]["marginDb"], 21);
      EXPECT_EQ(node["signal"]["reverse"]["marginDb"], 8);
      EXPECT_EQ(node["signal"]["reverse"]["nodeTxPowerDbm"], 14);
      EXPECT_EQ(node["nh"], 7);
    }
  }
  EXPECT_EQ(longRange, 11);

  // The closing summary counts them (and --strict sees the unplugged one).
  const HealthTestSummary summary = NetworkHealth_TestSummary();
  EXPECT_EQ(summary.tested, int(house.size()) + 11);
  const std::vector<std::string> lines = NetworkHealth_SummaryLines(summary);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Summary: Node 0258 NH 00 FAILED"), lines.end());
}

// The farm with node 259's extended status cut before the node's own fields.
std::string WithoutReverseFigures(const std::string& text)
{
  std::string edited = text;
  const std::string node = "\"name\": \"Garage door\",";
  edited.replace(edited.find(node), node.size(), node + " \"reverseFigures\": false,");
  return edited;
}

TEST_F(LongRangeHealthTest, SingleNodeTestRatesOnlyTheLongRangeNodeAskedFromWhatItsStatusHolds)
{
  CSimFixture sim("lr-farm.json", 1, WithoutReverseFigures);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CScopedRecordingWindow window;
  ASSERT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);
  EXPECT_TRUE(HealthCommand_CurrentNode(259));
  const NodeHealthRecord* record = NetworkHealth_Record(259);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->nh, 10);
  EXPECT_EQ(record->longRange.withoutReverse, 60);
  EXPECT_EQ(NetworkHealth_LongRangeExplanation(*record),
            "LR node 0259: no frame lost; forward margin 26 dB, no reverse figures: NH 10");
  EXPECT_EQ(NetworkHealth_Record(256)->roundResults[0].measured, 0) << "only the node asked for";
  EXPECT_FALSE(HealthCommand_CurrentNode(300)) << "not in the network";
}

}  // namespace

// Defined by maintenance beside its second tick; the test moves the counter itself.
void Maintenance_AdvanceSecond();

namespace {

// Alerts as the core publishes them.
class CCapturedAlerts : public IAlertSink {
 public:
  void Publish(const AlertEvent& event) override
  {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  std::vector<AlertEvent> Taken()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  std::mutex mutex;
  std::vector<AlertEvent> events;
};

}  // namespace

// Maintenance walks the Long Range nodes after the classic ones: an LR node unplugged
// while it watches is sampled, re-tested, found FAILED and named with its four digits in
// the alert, the maintenance log and the alert sent; an LR node is never flagged for
// rediscovery (a star has no routes).
TEST_F(LongRangeHealthTest, MaintenanceNoticesALongRangeNodeUnpluggedWhileItWatches)
{
  CSimFixture sim("lr-farm.json");
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CScopedRecordingWindow window;
  ASSERT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);
  NetworkHealthContext* context = NetworkHealth_Context();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(context->longRangeUnderTest.size(), 11u);
  auto alerts = std::make_shared<CCapturedAlerts>();
  Alerts_SetSink(alerts);
  NetworkHealth_SetMaintenanceAutoConfirm(true);
  EXPECT_EQ(sim.Control("unplug 257"), "node 257 unplugged");

  context->samplePeriod = 1;
  ASSERT_EQ(NetworkHealth_MaintenanceStart(), 1);
  // Walks classic nodes then LR nodes: 257 is the second LR node.
  context->maintenanceIndex = uint16_t(context->nodesUnderTestCount + 1);
  // One period: the sample goes out. Its failure flags the node, whose health test starts
  // at once; the test's end brings the alert. Each completion wakes the next step.
  NodeHealthRecord* record = NetworkHealth_Record(257);
  ASSERT_NE(record, nullptr);
  Maintenance_AdvanceSecond();
  NetworkHealth_MaintenanceStep();
  ASSERT_TRUE(Maintenance_WaitForEvent(std::chrono::seconds(10))) << "the sample's completion";
  NetworkHealth_MaintenanceStep();
  EXPECT_EQ(context->testMode.load(), HEALTH_TEST_MODE_SINGLE);
  ASSERT_TRUE(Maintenance_WaitForEvent(std::chrono::seconds(60))) << "the end of the node's test";
  NetworkHealth_MaintenanceStep();
  NetworkHealth_MaintenanceStop();
  NetworkHealth_MaintenanceReset();
  Alerts_SetSink(nullptr);
  NetworkHealth_SetMaintenanceAutoConfirm(false);

  EXPECT_EQ(record->nh, 0);
  EXPECT_STREQ(record->nhs, "FAILED");
  EXPECT_EQ(record->maintenanceState, MAINTENANCE_STATE_NH_RUN_NODE_N_FAILED);
  EXPECT_EQ(context->longRangeNeedsHealthTest.count(257), 1u) << "tested again at its next sample";
  for (int i = 0; i < HEALTH_MAX_NODES; ++i) {
    EXPECT_EQ(context->needsRediscovery[i], 0) << "node " << i + 1;
    EXPECT_EQ(context->needsHealthTest[i], 0) << "node " << i + 1 << ": no classic node flagged in its place";
  }
  const std::vector<std::string> lines = window->Messages();
  auto said = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(said("Maintenance samples the classic nodes, then the 11 Long Range nodes"));
  EXPECT_TRUE(said("Maintenance: Sample - Node 0257, NH 00, NB 0"));
  EXPECT_TRUE(said("NMSNF - Node 0257 flaged in 'needing Network Health Test' list"));
  EXPECT_TRUE(said("Maintenance Network Health Update needed for Node 0257 - Initiated"));
  EXPECT_TRUE(said("** ALERT ** NODE 0257 NEEDS POWER and MANUAL OPERATION CHECK"));
  EXPECT_FALSE(said("TRICKERED FULL NETWORK REDISCOVERY"));
  EXPECT_FALSE(said("'needing Rediscovery'"));

  // The alert sent names the node; its category change says it with four digits.
  const std::vector<AlertEvent> events = alerts->Taken();
  auto sent = [&](const char* kind, const std::string& text) {
    return std::any_of(events.begin(), events.end(), [&](const AlertEvent& e) {
      return e.kind == kind && e.node == 257 && e.text.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(sent(ALERT_MAINTENANCE, "POWER and MANUAL OPERATION CHECK"));
  EXPECT_TRUE(sent(ALERT_NODE_FAILED, "node 0257 FAILED"));
}

// The maintenance frame reaches a Long Range node direct, its 16-bit ID in the request;
// the unplugged LR node fails as the unplugged classic node does.
TEST_F(LongRangeHealthTest, MaintainFrameGoesDirectToALongRangeNodeAndFailsAsClassicAtAnUnpluggedOne)
{
  CSimFixture sim("lr-farm.json");
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CScopedRecordingWindow window;
  ASSERT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);
  const NodeId before = CurrentNodeId.load();
  const struct {
    NodeId node;
    const char* outcome;
  } cases[] = {{7, "FAILED"}, {256, "SUCCESS"}, {258, "FAILED"}};
  for (const auto& c : cases) {
    CurrentNodeId = c.node;
    sim.Simulator().SetRecordHostFrames(true);
    EXPECT_TRUE(SweepCommand_MaintainFrame()) << c.node << ": no completion";
    const std::vector<std::vector<uint8_t>> frames = sim.Simulator().TakeHostFrames();
    sim.Simulator().SetRecordHostFrames(false);
    const uint8_t value = NetworkHealth_MaintainValue();
    // Length, type, send data, the node ID in two bytes, BASIC SET, the options.
    const std::vector<uint8_t> request = {0x00, 0x13, uint8_t(c.node >> 8), uint8_t(c.node), 0x03, 0x20, 0x01, value};
    const bool sent = std::any_of(frames.begin(), frames.end(), [&](const std::vector<uint8_t>& f) {
      return f.size() > request.size() + 1 && std::equal(request.begin(), request.end(), f.begin() + 1) &&
             f[request.size() + 1] == (IsLongRangeNodeId(c.node) ? HEALTH_LR_TX_OPTIONS : HEALTH_TX_OPTIONS);
    });
    EXPECT_TRUE(sent) << c.node;
    const std::string line = "Maintain  - Node " + FormatNodeId(c.node) + " - BASIC SET " +
                             (value == 0xFF ? " ON " : "OFF ") + c.outcome + " (";
    const std::vector<std::string> lines = window->Messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(line) != std::string::npos;
    })) << line;
  }
  EXPECT_EQ(sim.Simulator().MalformedRequests(), 0u);
  CurrentNodeId = before;
}
