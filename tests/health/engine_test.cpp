// The health test engine over a scripted link: frame sequence, rounds, nodes,
// the node-information phase, start/stop and measured frames.
#include <fstream>
#include <sstream>

#include "health/commands.h"
#include "health/rating.h"
#include "tests/health/engine_fixture.h"

namespace {

class EngineTest : public HealthEngineFixture {
 protected:
  // Each node under test gets the same neighbour list in both routing tables, so GetRoutingInfo
  // sets bits 0 to 3 of the first mask byte whether or not non-repeaters are removed.
  void SetUp() override
  {
    HealthEngineFixture::SetUp();
    // Three repeating neighbours each: a clean round rates 10.
    for (uint8_t n : {2, 3, 4}) {
      link.allNeighbors[n] = {1, 2, 3, 4};
      link.repeaterNeighbors[n] = {1, 2, 3, 4};
    }
  }
};

TEST_F(EngineTest, FullTestSendsSixRoundsOfTenFramesPerNodeAndReportsOnce)
{
  // The fixture's nodes are 2 and 3; completions wait in the link's queue, so the test is still
  // busy after the command returns.
  NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL);
  EXPECT_EQ(TestBusy.load(), 1);
  // Each completion makes the engine send the next frame, whose completion is queued again, so one
  // Drain runs both nodes to the end.
  link.Drain();

  EXPECT_EQ(link.SentTo(2), 60u);
  EXPECT_EQ(link.SentTo(3), 60u);
  // Every frame of both nodes carries the same options and ten zero bytes.
  for (const auto& frame : link.sent) {
    EXPECT_EQ(frame.txOptions, 0x25);
    EXPECT_EQ(frame.data, std::vector<uint8_t>(10, 0));
  }
  // One last-working-route read per frame: 60 frames give 60 reads for node 2.
  EXPECT_EQ(link.lwrReads[2], 60);
  EXPECT_EQ(CountMessages("Done with Z-Wave Network Health"), 1);
  EXPECT_EQ(CountMessages("Network Health stopped - Status 1"), 1);
  EXPECT_EQ(CountMessages("Network Health Test Mode change from 0 to 2"), 1);
  EXPECT_EQ(TestBusy.load(), 0);
  EXPECT_FALSE(NetworkHealth_TestActive());

  for (uint8_t n : {2, 3}) {
    EXPECT_EQ(Record(n).nh, 10) << int(n);
    EXPECT_STREQ(Record(n).nhs, "GREEN");
    EXPECT_EQ(Record(n).frames[9].latency, 30);  // module's transmit time, 10 ms units
  }
  const auto calls = window->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "NodeList_SetHealthIcon(1, 3)"), calls.end());

  // ReadReport gives "" unless exactly one text report exists, so these finds also check that only
  // one was written.
  const std::string report = ReadReport();
  EXPECT_NE(report.find("\nZ-Wave Network Health for Node 002\n"), std::string::npos);
  EXPECT_NE(report.find("\nZ-Wave Network Health for Node 003\n"), std::string::npos);
  EXPECT_EQ(ReportFiles(".json").size(), 1u);
  const HealthTestEnding ending = NetworkHealth_LastEnd();
  EXPECT_EQ(ending.reason, HEALTH_END_COMPLETED);
  EXPECT_NE(ending.startedAt, std::chrono::system_clock::time_point{});
  EXPECT_GE(ending.endedAt, ending.startedAt);
}

// A frame that was never sent is no measurement: it is offered again, and a node
// whose frame is still not taken ends unrated; a lost port ends the whole test.
TEST_F(EngineTest, RefusedFramesAreNeverCountedAsFailures)
{
  struct Case {
    const char* name;
    bool refuseNode2;
    int loseAfterFrames;  // the port goes away after this many frames (-1: never)
    std::vector<uint8_t> completed;
    uint8_t inProgress;  // the node the test was on when it could not go on
    size_t sentTo2;
    int node2Rounds;
    HealthTestEnd ending;
  };
  // SentTo also counts refused and lost frames, because the fake records a frame before it refuses
  // it. With a loss after 25 frames, node 2 has 20 answered frames (two full rounds), five in
  // round three, and the 26th frame that took the port down.
  const Case cases[] = {
      {"module refuses node 2", true, -1, {3}, 2, HEALTH_REFUSED_FRAME_TRIES, 0, HEALTH_END_COMPLETED},
      {"port lost in node 2's third round", false, 25, {}, 2, 26, 2, HEALTH_END_PORT_LOST},
      {"port lost at node 3's first frame", false, 60, {2}, 3, 60, 6, HEALTH_END_PORT_LOST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkMessages();
    // loseAfterFrames is compared with sent.size(), so the frame list is cleared for each case to
    // count only this run's frames.
    link.sent.clear();
    link.portLost = false;
    link.scripts[2].refuse = c.refuseNode2;
    link.loseAfterFrames = c.loseAfterFrames;
    // The cases share one report folder, so a new file is counted against those before, and the
    // report is read through LastReportPath rather than ReadReport.
    const size_t reportsBefore = ReportFiles().size();
    NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL);
    link.Drain();

    EXPECT_FALSE(NetworkHealth_TestActive());
    EXPECT_EQ(TestBusy.load(), 0);
    EXPECT_EQ(link.SentTo(2), c.sentTo2);
    EXPECT_EQ(CountMessages("counted as failed"), 0);
    EXPECT_EQ(NetworkHealth_LastEnd().reason, c.ending);
    for (uint8_t n : {2, 3}) {
      const bool completed = std::find(c.completed.begin(), c.completed.end(), n) != c.completed.end();
      EXPECT_EQ(NetworkHealth_Completed(n), completed) << int(n);
      EXPECT_EQ(CountMessages("Z-Wave Network Health for nodeID 00" + std::to_string(n) + " completed"),
                completed ? 1 : 0);
    }
    // Node 2's finished rounds are kept; nothing else of it is rated.
    if (c.inProgress == 2) {
      EXPECT_EQ(Record(2).round, c.node2Rounds);
      EXPECT_EQ(Record(2).nhs, nullptr);
      // Rounds after the finished ones stay at 0.
      for (int r = 0; r < HEALTH_ROUNDS_PER_TEST; ++r) EXPECT_EQ(Record(2).nhRound[r], r < c.node2Rounds ? 10 : 0);
    }
    for (uint8_t n : {2, 3}) EXPECT_EQ(NetworkHealth_NotCompleted(n), n == c.inProgress) << int(n);
    EXPECT_EQ(CountMessages("Done with Z-Wave Network Health"), 1);

    ASSERT_EQ(ReportFiles().size(), reportsBefore + 1);
    std::ifstream in(NetworkHealth_LastReportPath());
    std::stringstream text;
    text << in.rdbuf();
    const std::string report = text.str();
    for (uint8_t n : {2, 3}) {
      const bool completed = std::find(c.completed.begin(), c.completed.end(), n) != c.completed.end();
      EXPECT_EQ(report.find("\nZ-Wave Network Health for Node 00" + std::to_string(n) + "\n") != std::string::npos,
                completed)
          << int(n);
    }
    const std::string ended = std::string("\nTest ended: ") + HealthTestEndText(c.ending) + " at ";
    EXPECT_NE(report.find(ended), std::string::npos) << report;
    // Only the port-lost-in-the-third-round case has a partial count (2 of 6) here; the refused
    // case has none, and in the third case node 2 finished all six.
    if (c.node2Rounds > 0 && c.node2Rounds < HEALTH_ROUNDS_PER_TEST) {
      EXPECT_NE(report.find("\nZ-Wave Network Health for Node 002 not completed\nRounds completed 2 of 6 "
                            "[10(10),10(10)]\n"),
                std::string::npos)
          << report;
    }
  }
}

// The port goes away while a frame waits for its completion: the test ends at
// once; the completion that comes late changes nothing.
TEST_F(EngineTest, PortLostWhileAFrameIsOutstandingEndsTheTestAtOnce)
{
  NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL);
  // Fifteen completions answer round 1 and half of round 2; the sixteenth frame is the single
  // completion still queued.
  link.Drain(15);  // node 2: round 1 done, round 2 under way
  ASSERT_EQ(link.pending.size(), 1u);
  link.portLost = true;
  // The engine is told at once rather than finding out on its next send, so the test ends while
  // that completion is still queued.
  NetworkHealth_PortLost();
  EXPECT_FALSE(NetworkHealth_TestActive());
  EXPECT_EQ(TestBusy.load(), 0);
  EXPECT_EQ(NetworkHealth_LastEnd().reason, HEALTH_END_PORT_LOST);
  EXPECT_NE(NetworkHealth_LastEnd().endedAt, std::chrono::system_clock::time_point{});
  EXPECT_EQ(CountMessages("Z-Wave Network Health for nodeID 002 not completed - 1 of 6 rounds done"), 1);
  const int triesBefore = Record(2).tries;
  // The late completion must leave the try count alone and start nothing for node 3.
  link.Drain();  // the late completion
  EXPECT_EQ(Record(2).tries, triesBefore);
  EXPECT_EQ(link.SentTo(3), 0u);
  EXPECT_EQ(CountMessages("Done with Z-Wave Network Health"), 1);
  EXPECT_EQ(ReportFiles().size(), 1u);
  // A second port-lost call finds no test running and must not write another report.
  NetworkHealth_PortLost();  // nothing runs any more
  EXPECT_EQ(ReportFiles().size(), 1u);
}

TEST_F(EngineTest, LatencyComesFromTheClockWhenTheModuleGivesNoTransmitTime)
{
  // A transmit time of 0 makes the engine take the latency from its own clock; with NO_ACK every
  // frame of the window counts as failed.
  link.scripts[2].txTime = 0;
  link.scripts[2].txStatus = 0x01;  // NO_ACK
  CurrentNodeId = 2;
  // Single mode tests only CurrentNodeId, so node 3 gets no frames.
  NetworkHealth_TestCommand(HEALTH_TEST_MODE_SINGLE);
  link.Drain();
  const NodeHealthRecord& record = Record(2);
  EXPECT_EQ(record.per, 10);
  for (const TestFrameResult& frame : record.frames) {
    EXPECT_EQ(frame.failed, 1);
    EXPECT_GE(frame.latency, 0);
    EXPECT_LT(frame.latency, 5000);
  }
  EXPECT_EQ(link.SentTo(3), 0u);
  EXPECT_EQ(CountMessages("Network Health stopped - Status 1"), 1);
}

TEST_F(EngineTest, StartRefusalsAreReported)
{
  struct Case {
    const char* name;
    std::vector<uint8_t> nodes;
    int32_t mode;
    uint8_t currentNode;
    std::vector<std::string> lines;
    uint8_t testBusy;
  };
  // Neither case sends a frame or leaves the test busy; node 9 is not in the list {2, 3}.
  const Case cases[] = {
      {"empty list",
       {},
       HEALTH_TEST_MODE_FULL,
       1,
       {"No Nodes in network eligible for establishing Z-Wave Network Health"},
       0},
      {"single node not under test",
       {2, 3},
       HEALTH_TEST_MODE_SINGLE,
       9,
       {"Could not start Z-Wave Network Health for Node 009 - Not a member of the Nodes Under Test",
        "Could not start Z-Wave Network Health\n", "Network Health stopped - Status 1"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkMessages();
    SetNodes(c.nodes);
    CurrentNodeId = c.currentNode;
    NetworkHealth_TestCommand(c.mode);
    link.Drain();
    for (const std::string& line : c.lines) EXPECT_EQ(CountMessages(line), 1) << line;
    EXPECT_EQ(TestBusy.load(), c.testBusy);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_FALSE(NetworkHealth_TestActive());
  }
}

TEST_F(EngineTest, StopLetsTheNodeInProgressFinishAndRefusesANewStartMeanwhile)
{
  NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL);
  // Five frames of node 2 are answered, so its test is under way when the same command is given
  // again.
  link.Drain(5);
  NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL);  // second press: stop
  EXPECT_EQ(CountMessages("Stopping Z-Wave Network Health Test"), 1);
  EXPECT_EQ(CountMessages("Network Health Test Mode change from 2 to 0"), 1);
  // TestBusy drops at the stop, although node 2 still has frames to send.
  EXPECT_EQ(TestBusy.load(), 0);

  NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL);  // third press while node 2 still sends
  EXPECT_EQ(CountMessages("still being tested"), 1);
  EXPECT_EQ(NetworkHealth_LastEnd().reason, HEALTH_END_STOPPED);
  // The end time stays unset until node 2's last frame is answered.
  EXPECT_EQ(NetworkHealth_LastEnd().endedAt, std::chrono::system_clock::time_point{});  // node 2 still runs

  link.Drain();
  EXPECT_EQ(link.SentTo(2), 60u);
  EXPECT_EQ(link.SentTo(3), 0u);
  EXPECT_EQ(CountMessages("Done with Z-Wave Network Health"), 1);
  // The report of a stopped full test holds the node it tested.
  const std::string report = ReadReport();
  EXPECT_NE(report.find("Node 002"), std::string::npos);
  EXPECT_EQ(report.find("Node 003"), std::string::npos);
  EXPECT_FALSE(NetworkHealth_TestActive());
  EXPECT_EQ(NetworkHealth_LastEnd().reason, HEALTH_END_STOPPED);
  EXPECT_NE(NetworkHealth_LastEnd().endedAt, std::chrono::system_clock::time_point{});
}

TEST_F(EngineTest, NodeInformationWaitEndsByTimerOrByTheFrameButContinuesOnce)
{
  enum class Ending { TimerOnly, FrameFirst, TimerThenLateFrame };
  // Each case clears node 3's command classes again, so only node 3 is asked for its node
  // information.
  for (Ending ending : {Ending::TimerOnly, Ending::FrameFirst, Ending::TimerThenLateFrame}) {
    SCOPED_TRACE(static_cast<int>(ending));
    MarkMessages();
    link.sent.clear();
    link.nodeInfoRequests.clear();
    ClearCommandClasses(3);
    NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL);
    ASSERT_EQ(link.nodeInfoRequests, std::vector<uint8_t>{3});
    EXPECT_EQ(CountMessages("ZW_RequestNodeInfo has been initiated for node 3"), 1);
    EXPECT_TRUE(link.sent.empty());

    if (ending == Ending::FrameFirst) {
      NetworkHealth_NodeInformationReceived(3);
    } else {
      // The wait is not over after 7 units of the manual clock and ends at 8, when node 2's first
      // frame goes out.
      timers.Advance(7);
      EXPECT_TRUE(link.sent.empty());
      timers.Advance(1);
    }
    EXPECT_EQ(link.SentTo(2), 1u);
    if (ending == Ending::TimerThenLateFrame) NetworkHealth_NodeInformationReceived(3);
    // After the frame arrives first, the timer must be cancelled; after the timer fires, the late
    // frame must be ignored. Either way node 2 starts only once.
    timers.Advance(10);  // a cancelled or claimed timer must not start a second test
    link.Drain();
    EXPECT_EQ(CountMessages("Starting Z-Wave Network Health for Node 002"), 1);
    EXPECT_EQ(link.SentTo(2), 60u);
    EXPECT_EQ(CountMessages("Done with Z-Wave Network Health"), 1);
  }
}

TEST_F(EngineTest, StopDuringTheNodeInformationPhaseEndsTheTest)
{
  ClearCommandClasses(2);
  NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL);
  EXPECT_TRUE(NetworkHealth_TestActive());
  // A second command during the phase ends the test at once; the timer advanced below must not ask
  // node 3 or start node 2.
  NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL);
  EXPECT_FALSE(NetworkHealth_TestActive());
  EXPECT_EQ(TestBusy.load(), 0);
  timers.Advance(20);
  link.Drain();
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(link.nodeInfoRequests, std::vector<uint8_t>{2});
}

TEST_F(EngineTest, RefusedNodeInformationRequestWaitsForTheTimer)
{
  link.nodeInfoAccepted = false;
  ClearCommandClasses(2);
  ClearCommandClasses(3);
  // A refused request still waits out the full timer: node 3 is asked at 8 units and node 2's
  // first frame goes out at 16.
  NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL);
  EXPECT_EQ(CountMessages("ZW_RequestNodeInfo could not be initiated for node 2"), 1);
  EXPECT_EQ(CountMessages("Timeout callback function will initiate and try with next node"), 1);
  timers.Advance(8);
  EXPECT_EQ(link.nodeInfoRequests, (std::vector<uint8_t>{2, 3}));
  timers.Advance(8);
  EXPECT_EQ(link.SentTo(2), 1u);
  link.Drain();
  EXPECT_EQ(CountMessages("Done with Z-Wave Network Health"), 1);
}

TEST_F(EngineTest, MeasuredFramesAreTrackedOnlyForAnIdleNodeUnderTest)
{
  // Initialise is called directly, so the records exist without a test running.
  Initialise();
  NodeHealthRecord& record = Record(2);
  record.frames[1].latency = 11;
  const uint8_t ping[10] = {};

  // Node 0 is neither sent nor tracked; the call answers 0.
  EXPECT_EQ(NetworkHealth_SendMeasuredFrame(0, ping, 10, nullptr), 0);
  EXPECT_TRUE(link.sent.empty());

  // A node outside the list is sent but leaves no sample.
  EXPECT_EQ(NetworkHealth_SendMeasuredFrame(7, ping, 10, nullptr), 1);  // not under test
  link.Drain();
  EXPECT_EQ(record.sampleTaken, 0);

  EXPECT_EQ(NetworkHealth_SendMeasuredFrame(2, ping, 10, nullptr), 1);
  // The frame window slides when the frame is sent, not when it completes: the latency 11 set at
  // frames[1] is now at frames[0].
  EXPECT_EQ(record.frames[0].latency, 11);  // window slid by one
  // Another measured frame while the first is outstanding is sent but not tracked.
  EXPECT_EQ(NetworkHealth_SendMeasuredFrame(3, ping, 10, nullptr), 1);
  link.Drain();
  EXPECT_EQ(record.sampleTaken, 1);
  // The completion fills the newest slot with the scripted transmit time of 3 as 30.
  EXPECT_EQ(record.frames[9].latency, 30);
  EXPECT_EQ(Record(3).sampleTaken, 0);
  EXPECT_EQ(NetworkHealth_CurrentRecord(), nullptr);
}

TEST_F(EngineTest, WaitForTheEndGivesUpWhenNothingMoves)
{
  NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL);
  // The completions are held in the queue, so nothing moves and the wait gives up after 20 ms.
  EXPECT_FALSE(NetworkHealth_WaitTestEnd(std::chrono::milliseconds(20)));  // completions held back
  link.Drain();
  EXPECT_TRUE(NetworkHealth_WaitTestEnd(std::chrono::milliseconds(20)));
}

TEST_F(EngineTest, EssentialFunctionsDecideTheInitialisationVerdict)
{
  struct Case {
    std::vector<uint8_t> functions;
    uint8_t essential;
    uint8_t powerLevel;
  };
  const Case cases[] = {
      {{0x13, 0x48, 0x56, 0x60, 0x80, 0x92}, 1, 0},
      {{0x13, 0x48, 0x56, 0x60, 0x80, 0x92, 0x17, 0xBA, 0xBE}, 1, 1},
      {{0x13, 0x48, 0x56, 0x60, 0x80}, 0, 0},
      {{0x17, 0xBA}, 0, 0},
  };
  for (const Case& c : cases) {
    // Initialise sets bit (f - 1) % 8 of byte 8 + (f - 1) / 8 for each function; for 0x13 (19)
    // that is bit 2 of byte 10.
    supportedFunctions = c.functions;
    // Dropping 0x92 from the six functions, or giving only 0x17 and 0xBA, makes the verdict 0;
    // power level is reported only in the case that has the six functions plus 0x17, 0xBA and
    // 0xBE.
    EXPECT_EQ(Initialise(), c.essential);
    EXPECT_EQ(context->powerLevelSupported, c.powerLevel);
  }
  EXPECT_EQ(SerialApiFunctionsSupported(nullptr, 0), 1);
  // The controller id and the first home-id byte come from the fake's MemoryGetID.
  EXPECT_EQ(context->controllerNodeId, 1);
  EXPECT_EQ(context->homeId[0], 0xC0);
}

TEST_F(EngineTest, HeadlessCommandReturnsOnceTheReportIsWritten)
{
  // Completions from inside the send: each one overtakes the call that sent its frame.
  link.inlineCompletions = true;
  // With inline completions the whole run finishes inside the command's own sends, so it returns
  // true once the single report is written.
  EXPECT_TRUE(HealthCommand_FullNetwork(std::chrono::milliseconds(50)));
  EXPECT_EQ(link.SentTo(2), 60u);
  EXPECT_EQ(link.SentTo(3), 60u);
  EXPECT_EQ(ReportFiles().size(), 1u);
  EXPECT_EQ(Record(3).nh, 10);
  // Node 9 is not under test, so the command returns false and writes no second report.
  EXPECT_FALSE(HealthCommand_CurrentNode(9, std::chrono::milliseconds(50)));  // not under test: no report
}

}  // namespace
