// A stop that meets the full test at each of its steps: the node in progress (if any) is
// finished, no further node is started and the report says the test was stopped.
#include <fstream>
#include <functional>
#include <sstream>

#include "health/engine.h"
#include "health/results.h"
#include "tests/health/engine_fixture.h"

namespace {

// Calls the test's hook when a run begins and when a node has been rated.
class CStepSink : public IResultsSink {
 public:
  std::function<void()> onRunBegan;
  std::function<void(uint8_t)> onNodeTested;
  std::vector<int32_t> modes;        // of each run begun
  std::vector<std::string> endings;  // of each run ended

  void HealthRunBegan(const HealthRunStart& start) override
  {
    modes.push_back(start.mode);
    if (onRunBegan) onRunBegan();
  }
  void HealthNodeTested(const HealthNodeResult& node) override
  {
    if (onNodeTested) onNodeTested(node.nodeId);
  }
  void HealthRunEnded(const std::string& ending, std::time_t) override { endings.push_back(ending); }
  void SweepFinished(const SweepResult&) override {}
  void MaintenanceStarted(const ResultsNetwork&, std::time_t, const std::string&) override {}
  void MaintenanceSampled(const MaintenanceSample&) override {}
  void MaintenanceNoted(const MaintenanceNote&) override {}
  void MaintenanceEnded(std::time_t) override {}
  void NodeListRead(const ResultsNetwork&, const std::vector<NodeListEntry>&, std::time_t) override {}
  ResultsDrift DriftNote(const ResultsNetwork&, NodeId, std::time_t) override { return {}; }
};

enum class StopAt {
  RunBegins,             // the node tests are about to start (no node-information phase)
  NodeInformationEnds,   // the last node information came in; the node tests are about to start
  NodeInformationAsked,  // the phase has moved on to the next node's request
  FirstFrame,            // the first frame of the node goes out
  NodeRated,             // the node has been rated; the next one is about to start
};

struct StopCase {
  const char* name;
  StopAt at;
  uint8_t node;                 // the node the step belongs to (0: none)
  std::vector<uint8_t> bare;    // nodes without command classes: node-information phase
  std::vector<uint8_t> tested;  // nodes that must have been measured in full
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class EngineStopTest : public HealthEngineFixture, public ::testing::WithParamInterface<StopCase> {
 protected:
  void SetUp() override
  {
    HealthEngineFixture::SetUp();
    SetNodes({2, 3, 4});
    for (uint8_t n : {2, 3, 4}) {
      link.allNeighbors[n] = {1, 2, 3, 4};
      link.repeaterNeighbors[n] = {1, 2, 3, 4};
    }
    Results_SetSink(sink);
  }
  void TearDown() override
  {
    Results_SetSink(nullptr);
    link.onSend = nullptr;
    link.onNodeInfoRequest = nullptr;
    HealthEngineFixture::TearDown();
  }
  void StopOnce()
  {
    if (stops++ == 0) NetworkHealth_StopTest();
  }

  std::shared_ptr<CStepSink> sink = std::make_shared<CStepSink>();
  int stops = 0;
};

TEST_P(EngineStopTest, EndsAfterTheNodeInProgressAndReportsTheStop)
{
  const StopCase& c = GetParam();
  for (uint8_t n : c.bare) ClearCommandClasses(n);
  switch (c.at) {
    case StopAt::RunBegins:
    case StopAt::NodeInformationEnds: sink->onRunBegan = [&] { StopOnce(); }; break;
    case StopAt::NodeInformationAsked:
      link.onNodeInfoRequest = [&](uint8_t n) {
        if (n == c.node) StopOnce();
      };
      break;
    case StopAt::FirstFrame:
      link.onSend = [&](uint8_t n) {
        if (n == c.node && link.SentTo(n) == 1) StopOnce();
      };
      break;
    case StopAt::NodeRated:
      sink->onNodeTested = [&](uint8_t n) {
        if (n == c.node) StopOnce();
      };
      break;
  }

  NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL);
  // Each node information asked for comes in, each frame is answered.
  size_t answered = 0;
  for (int step = 0; step < 100 && NetworkHealth_TestActive(); ++step) {
    if (answered < link.nodeInfoRequests.size()) {
      ++answered;
      NetworkHealth_NodeInformationReceived(link.nodeInfoRequests[answered - 1]);
    }
    link.Drain();
  }

  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(NetworkHealth_TestActive());
  EXPECT_EQ(TestBusy.load(), 0);
  EXPECT_EQ(NetworkHealth_LastEnd().reason, HEALTH_END_STOPPED);
  const std::string report = ReadReport();
  EXPECT_NE(report.find("Test ended: stopped"), std::string::npos) << report;
  // The history gets the run too, also when it ended before its node tests: once, full, stopped.
  EXPECT_EQ(sink->modes, std::vector<int32_t>{HEALTH_TEST_MODE_FULL});
  EXPECT_EQ(sink->endings, std::vector<std::string>{"stopped"});
  for (uint8_t n : {2, 3, 4}) {
    SCOPED_TRACE("node " + std::to_string(n));
    const bool tested = std::find(c.tested.begin(), c.tested.end(), n) != c.tested.end();
    EXPECT_EQ(link.SentTo(n), tested ? 60u : 0u);
    EXPECT_EQ(Record(n).nh, tested ? 10 : 0);
    char label[16];
    std::snprintf(label, sizeof label, "Node %03u", n);
    EXPECT_EQ(report.find(label) != std::string::npos, tested) << report;
  }
  // Nothing of the stopped run moves on later: no node is asked for, no frame goes out.
  const size_t sent = link.sent.size();
  const size_t asked = link.nodeInfoRequests.size();
  timers.Advance(20);
  link.Drain();
  EXPECT_EQ(link.sent.size(), sent);
  EXPECT_EQ(link.nodeInfoRequests.size(), asked);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, EngineStopTest,
    ::testing::Values(StopCase{"RunBegins", StopAt::RunBegins, 0, {}, {}},
                      StopCase{"LastNodeInformationIn", StopAt::NodeInformationEnds, 0, {3}, {}},
                      StopCase{"NextNodeInformationAsked", StopAt::NodeInformationAsked, 3, {2, 3}, {}},
                      StopCase{"FirstNodesFirstFrame", StopAt::FirstFrame, 2, {}, {2}},
                      StopCase{"FirstNodeRated", StopAt::NodeRated, 2, {}, {2}},
                      StopCase{"SecondNodesFirstFrame", StopAt::FirstFrame, 3, {3}, {2, 3}},
                      StopCase{"SecondNodeRated", StopAt::NodeRated, 3, {}, {2, 3}},
                      StopCase{"LastNodeRated", StopAt::NodeRated, 4, {}, {2, 3, 4}}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
