// Ping and version sweeps and the Maintain frame.
#include "health/sweeps.h"

#include <gmock/gmock.h>

#include "tests/health/maintenance_fixture.h"
#include "tests/health/results_recorder.h"

namespace {

class SweepsTest : public MaintenanceFixture {
 protected:
  void SetUp() override
  {
    MaintenanceFixture::SetUp();
    // Nodes are registered before Initialise, and the sweeps visit them in this order: later tests
    // rely on node 3 being the second frame and node 12 the last.
    SetNodes({2, 3, 5, 12});
    Initialise();
  }
  // Runs completions; every node in `answering` sends its VERSION report after its completion.
  void RunVersionSweep(const std::vector<uint8_t>& answering)
  {
    // Stops once no completion is pending, which is the case when the sweep is waiting on a timer
    // or has ended.
    while (!link.pending.empty()) {
      // The node is read before draining because the completion can send the next node's frame and
      // change sent.back().
      const uint8_t node = link.sent.back().nodeId;
      link.Drain(1);
      // The report comes after the completion, so an answering node moves the sweep on without a
      // wait.
      if (std::find(answering.begin(), answering.end(), node) != answering.end())
        NetworkHealth_VersionReportReceived(node, {3, 7, 16, 1, 2});
    }
  }
};

TEST_F(SweepsTest, PingSummaries)
{
  const struct {
    const char* name;
    std::vector<NodeId> failing;
    const char* summary;
  } cases[] = {
      {"AllAnswer", {}, "Ping Success - All Nodes answered"},
      {"TwoFail", {3, 12}, "Ping Failed - 003 012 "},
  };
  // Both cases run in one fixture, so each case marks the message log and clears the scripts to
  // keep the earlier case's failures out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MarkMessages();
    link.scripts.clear();
    for (uint8_t n : c.failing) link.scripts[n].txStatus = TRANSMIT_COMPLETE_NO_ACK;
    NetworkHealth_PingCommand();
    // TestBusy stays 1 while the sweep runs and drops back to 0 once the summary line is written.
    EXPECT_EQ(TestBusy.load(), 1);
    EXPECT_EQ(CountMessages("Ping Node - Start"), 1);
    link.Drain();
    EXPECT_EQ(CountMessages(c.summary), 1);
    EXPECT_EQ(CountMessages("Ping Node - End"), 1);
    // Node 012 is visited last, so its Done line shows each case's result.
    EXPECT_EQ(CountMessages("Ping Done - Node 012 - " + std::string(c.failing.empty() ? "SUCCESS" : "FAILED") +
                            " - Latency 30ms"),
              1);
    EXPECT_EQ(NetworkHealth_SweepFailedNodes(), c.failing);
    EXPECT_EQ(TestBusy.load(), 0);
    EXPECT_TRUE(NetworkHealth_SweepCompleted());
  }
  // 8 is four nodes times two cases: each node gets exactly one frame per sweep.
  EXPECT_EQ(link.sent.size(), 8u);
}

TEST_F(SweepsTest, PingStopsAtARefusedFrameAndRefusesWhileBusy)
{
  // Node 3's frame fails, and node 5 refuses its frame, so the sweep stops before node 12 is ever
  // sent to.
  link.scripts[5].refuse = true;
  link.scripts[3].txStatus = TRANSMIT_COMPLETE_FAIL;
  NetworkHealth_PingCommand();
  link.Drain();
  EXPECT_EQ(CountMessages("Ping Node - could not be started - stopping"), 1);
  EXPECT_EQ(CountMessages("Ping Failed - 003 "), 1);
  EXPECT_EQ(link.SentTo(12), 0u);
  EXPECT_EQ(TestBusy.load(), 0);

  // With a test already marked busy, both commands refuse and write the busy line once each.
  TestBusy = 1;
  MarkMessages();
  NetworkHealth_PingCommand();
  NetworkHealth_VersionCommand();
  EXPECT_EQ(CountMessages("A test is allready in progress"), 2);
  TestBusy = 0;
}

// A sweep cut short by a refused frame keeps its measured nodes and says how it ended.
TEST_F(SweepsTest, ARefusedFrameEndsTheSweepAsStoppedOrPortLost)
{
  const struct {
    const char* name;
    void (*command)();
    bool portGoes;  // the port goes away at the third frame; else node 5 refuses it
    const char* ending;
  } cases[] = {
      {"PingRefused", NetworkHealth_PingCommand, false, "stopped"},
      {"PingPortLost", NetworkHealth_PingCommand, true, "port lost"},
      {"VersionPortLost", NetworkHealth_VersionCommand, true, "port lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSweepRecorder sink;
    link.sent.clear();
    link.portLost = false;
    // Only one cause applies per case: either node 5 refuses, or the port is lost after two
    // frames, which is before node 5's frame.
    link.scripts[5].refuse = !c.portGoes;
    link.loseAfterFrames = c.portGoes ? 2 : -1;
    c.command();
    // Drains the ping sweep's completions as well; nodes 2 and 3 send the reports that the version
    // sweep needs to move on.
    RunVersionSweep({2, 3});
    EXPECT_FALSE(NetworkHealth_SweepActive());
    // A sweep cut short is neither active nor completed, but its recorder entry still holds what
    // it measured.
    EXPECT_FALSE(NetworkHealth_SweepCompleted());
    const std::vector<SweepResult> sweeps = sink.recorder->Sweeps();
    ASSERT_EQ(sweeps.size(), 1u);
    EXPECT_EQ(sweeps[0].ending, c.ending);
    ASSERT_EQ(sweeps[0].nodes.size(), 2u);  // nodes 2 and 3; 5 and 12 unmeasured
    EXPECT_EQ(sweeps[0].nodes[1].nodeId, 3);
  }
  // Undoes every fault the loop left behind, so the last ping runs all four nodes and ends as
  // completed.
  link.portLost = false;
  link.loseAfterFrames = -1;
  link.scripts[5].refuse = false;
  ScopedSweepRecorder sink;
  NetworkHealth_PingCommand();
  link.Drain();
  ASSERT_EQ(sink.recorder->Sweeps().size(), 1u);
  EXPECT_EQ(sink.recorder->Sweeps()[0].ending, "completed");
}

TEST_F(SweepsTest, VersionSweepMovesOnAtEachReportWithoutWaiting)
{
  ScopedSweepRecorder sink;
  NetworkHealth_VersionCommand();
  EXPECT_EQ(CountMessages("Get Version - Start"), 1);
  RunVersionSweep({2, 3, 5, 12});
  EXPECT_EQ(CountMessages("Get Version Success - All Nodes answered"), 1);
  EXPECT_EQ(CountMessages("Get Version Node - End"), 1);
  // The version wait timer would show up as a second pending entry.
  EXPECT_EQ(timers.Manager().PendingCount(), 1u);  // only the maintenance tick: no version wait left
  EXPECT_EQ(link.sent.size(), 4u);
  // The first frame goes to node 2: the VERSION_GET bytes, with no other payload.
  EXPECT_EQ(link.sent[0].data, (std::vector<uint8_t>{0x86, 0x11}));
  EXPECT_EQ(TestBusy.load(), 0);
  // Each node's report numbers are kept with the sweep.
  const auto sweeps = sink.recorder->Sweeps();
  ASSERT_EQ(sweeps.size(), 1u);
  ASSERT_FALSE(sweeps[0].nodes.empty());
  const SweepNodeResult last = sweeps[0].nodes.back();
  EXPECT_TRUE(last.versionReported);
  EXPECT_EQ(last.libraryType, 3);
  // Report bytes {3, 7, 16, 1, 2} give library type 3, then protocol 7 and 16 as "07.16", then
  // application 1 and 2 as "01.02", each part padded to two digits.
  EXPECT_EQ(last.protocolVersion, "07.16");
  EXPECT_EQ(last.applicationVersion, "01.02");
}

TEST_F(SweepsTest, VersionSweepWaitsForSilentNodesAndCountsOnlyUnacknowledgedOnes)
{
  // The trace below runs as follows: node 2 answers, node 3 is not acknowledged and gets the short
  // wait, node 5 is acknowledged but stays silent and gets the long wait, and node 12 answers to
  // finish the sweep.
  link.scripts[3].txStatus = TRANSMIT_COMPLETE_NO_ACK;
  NetworkHealth_VersionCommand();
  RunVersionSweep({2, 12});
  EXPECT_EQ(link.sent.size(), 2u);          // node 3 not acknowledged: a 4 s wait
  // Only a report from the node that is being waited on ends the wait.
  NetworkHealth_VersionReportReceived(12);  // another node's report leaves the sweep where it is
  timers.Advance(SWEEP_VERSION_WAIT_NACKED_S - 1);
  EXPECT_EQ(link.sent.size(), 2u);
  timers.Advance(1);
  ASSERT_EQ(link.sent.size(), 3u);
  RunVersionSweep({2, 12});
  timers.Advance(SWEEP_VERSION_WAIT_ACKED_S);  // node 5 acknowledged but silent: 8 s
  RunVersionSweep({2, 12});
  // Node 3, the only unacknowledged node, is listed on the failure line.
  EXPECT_EQ(CountMessages("Get Version - 003 "), 1);
  EXPECT_EQ(CountMessages("Get Version Node - End"), 1);
  EXPECT_FALSE(NetworkHealth_SweepActive());
}

struct SweepCountsCase {
  const char* name;
  bool version;
  std::vector<uint8_t> unacknowledged;  // their frame is not acknowledged
  std::vector<uint8_t> answering;       // version: these send their report
  const char* summary;                  // the one line of counts
  const char* outcome;                  // the sweep's own closing line
  bool allAnswered;                     // what --strict goes by
};

// Reuses the four-node fixture so each parameter row runs against nodes 2, 3, 5 and 12.
class SweepCountsTest : public SweepsTest, public ::testing::WithParamInterface<SweepCountsCase> {};

// A node counts as answered only when its answer came: an acknowledged VERSION_GET
// without a report is silent, not answered.
TEST_P(SweepCountsTest, SummaryCountsWhatEachNodeDid)
{
  const SweepCountsCase& c = GetParam();
  for (uint8_t n : c.unacknowledged) link.scripts[n].txStatus = TRANSMIT_COMPLETE_NO_ACK;
  if (c.version) {
    NetworkHealth_VersionCommand();
    // Each step drains completions and then advances by the longer (acknowledged) wait, which
    // covers both waits; 8 steps is more than four nodes can need.
    for (int step = 0; step < 8 && NetworkHealth_SweepActive(); ++step) {
      RunVersionSweep(c.answering);
      if (NetworkHealth_SweepActive()) timers.Advance(SWEEP_VERSION_WAIT_ACKED_S);
    }
  } else {
    NetworkHealth_PingCommand();
    link.Drain();
  }
  ASSERT_FALSE(NetworkHealth_SweepActive());
  ASSERT_TRUE(NetworkHealth_SweepCompleted());
  const SweepCounts counts = NetworkHealth_SweepCounts();
  EXPECT_EQ(NetworkHealth_SweepCountsLine(counts), c.summary);
  EXPECT_EQ(counts.AllAnswered(), c.allAnswered);
  EXPECT_EQ(CountMessages(c.outcome), 1);
  // A sweep with any silent or failed node must not also write the all-answered line.
  if (!c.allAnswered) EXPECT_EQ(CountMessages("All Nodes answered"), 0);
}

// The last row is acknowledged as failed on the outcome line but still counts as reported, so
// AllAnswered holds.
INSTANTIATE_TEST_SUITE_P(
    Sweeps, SweepCountsTest,
    ::testing::Values(SweepCountsCase{"PingAllAnswered",
                                      false,
                                      {},
                                      {},
                                      "Ping summary: 4 answered, 0 failed",
                                      "Ping Success - All Nodes answered",
                                      true},
                      SweepCountsCase{"PingFailedNode",
                                      false,
                                      {3},
                                      {},
                                      "Ping summary: 3 answered, 1 failed (003)",
                                      "Ping Failed - 003 ",
                                      false},
                      SweepCountsCase{"VersionAllReported",
                                      true,
                                      {},
                                      {2, 3, 5, 12},
                                      "Get Version summary: 4 reported, 0 sent but silent, 0 failed",
                                      "Get Version Success - All Nodes answered",
                                      true},
                      SweepCountsCase{"VersionSilentNode",
                                      true,
                                      {},
                                      {2, 3, 12},
                                      "Get Version summary: 3 reported, 1 sent but silent (005), 0 failed",
                                      "Get Version - no report from 005",
                                      false},
                      SweepCountsCase{"VersionFailedNode",
                                      true,
                                      {3},
                                      {2, 5, 12},
                                      "Get Version summary: 3 reported, 0 sent but silent, 1 failed (003)",
                                      "Get Version - 003 ",
                                      false},
                      SweepCountsCase{"VersionSilentAndFailed",
                                      true,
                                      {12},
                                      {2, 3},
                                      "Get Version summary: 2 reported, 1 sent but silent (005), 1 failed (012)",
                                      "Get Version - no report from 005",
                                      false},
                      // A report that comes although the frame was not acknowledged (the ACK was lost) counts.
                      SweepCountsCase{"VersionReportDespiteLostAck",
                                      true,
                                      {3},
                                      {2, 3, 5, 12},
                                      "Get Version summary: 4 reported, 0 sent but silent, 0 failed",
                                      "Get Version - 003 ",
                                      true}),
    [](const ::testing::TestParamInfo<SweepCountsCase>& info) { return std::string(info.param.name); });

TEST_F(SweepsTest, VersionReportOutsideASweepOrBeforeTheCompletion)
{
  // A report that arrives without a sweep logs nothing and starts nothing.
  NetworkHealth_VersionReportReceived(2);  // no sweep: nothing moves
  EXPECT_FALSE(NetworkHealth_SweepActive());
  EXPECT_EQ(CountMessages("Get Version"), 0);

  NetworkHealth_VersionCommand();
  // The report is stored before node 2's completion arrives; the completion then finds it and
  // sends node 3 at once.
  NetworkHealth_VersionReportReceived(2);  // overtakes the transmit completion
  link.Drain(1);
  ASSERT_EQ(link.sent.size(), 2u);  // moved on at once, no wait started
  EXPECT_EQ(link.sent[1].nodeId, 3);
  EXPECT_EQ(CountMessages("Get Version Done - Node 002 - SUCCESS"), 1);
  RunVersionSweep({3, 5, 12});
  EXPECT_EQ(CountMessages("Get Version Success - All Nodes answered"), 1);
  EXPECT_EQ(link.sent.size(), 4u);  // no node skipped, none asked twice
}

TEST_F(SweepsTest, MaintainFrameToggles)
{
  // The Maintain frame goes to CurrentNodeId, which is a global, so it is set to 1 again at the
  // end.
  CurrentNodeId = 5;
  const uint8_t before = NetworkHealth_MaintainValue();
  // The stored value alternates: starting from 0, the frames carry 0xFF and then 0x00; starting
  // from anything else, the order is reversed.
  for (uint8_t expected : {before == 0 ? 0xFF : 0x00, before == 0 ? 0x00 : 0xFF}) {
    EXPECT_EQ(NetworkHealth_MaintainCommand(), 1);
    link.Drain();
    EXPECT_EQ(link.sent.back().data, (std::vector<uint8_t>{0x20, 0x01, expected}));
  }
  const char* onLine = "Maintain  - Node 005 - BASIC SET  ON SUCCESS (30ms)";
  const char* offLine = "Maintain  - Node 005 - BASIC SET OFF SUCCESS (30ms)";
  EXPECT_EQ(CountMessages(onLine), 1);
  EXPECT_EQ(CountMessages(offLine), 1);
  // After two toggles the value is back where it began, so the refused frame carries the same ON
  // or OFF as the first one.
  link.scripts[5].refuse = true;
  NetworkHealth_MaintainCommand();
  EXPECT_EQ(CountMessages(before == 0 ? "Maintain  - Node 005 - BASIC SET  ON FALSE"
                                      : "Maintain  - Node 005 - BASIC SET OFF FALSE"),
            1);
  CurrentNodeId = 1;
}

}  // namespace
