// Network rediscovery passes, its stop and time-out, and the flagged rediscovery.
#include "health/rediscovery.h"

#include <gmock/gmock.h>

#include "health/rediscovery_update.h"
#include "tests/health/maintenance_fixture.h"
#include "tests/health/results_recorder.h"

namespace {

std::vector<uint8_t> completions;
void RecordCompletion(uint8_t status) { completions.push_back(status); }

class RediscoveryTest : public MaintenanceFixture {
 protected:
  void SetUp() override
  {
    MaintenanceFixture::SetUp();
    completions.clear();
    SetNodes({2, 3, 4});
    Initialise();
  }
};

struct PassCase {
  const char* name;
  std::map<uint8_t, std::deque<int>> finals;
  bool notAcknowledged;
  std::vector<uint8_t> requests;
  const char* result;
  uint8_t completion;
};

class RediscoveryPassTest : public RediscoveryTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(RediscoveryPassTest, PassesRepeatOnlyTheFailedNodes)
{
  const PassCase& c = GetParam();
  rediscovery.finals = c.finals;
  rediscovery.notAcknowledged = c.notAcknowledged;
  NetworkHealth_RediscoveryCommand();
  EXPECT_EQ(CountMessages("Starting Network Rediscovery"), 1);
  DrainAll();
  EXPECT_EQ(rediscovery.requests, c.requests);
  EXPECT_EQ(CountMessages(c.result), 1);
  EXPECT_EQ(CountMessages("Network Rediscovery stopped - Status " + std::to_string(c.completion)), 1);
  EXPECT_EQ(TestBusy.load(), 0);
  EXPECT_FALSE(NetworkHealth_RediscoveryActive());
  EXPECT_EQ(context->running.load(), 0);
}

constexpr int FAIL = REQUEST_NEIGHBOR_UPDATE_FAILED;
constexpr int DONE = REQUEST_NEIGHBOR_UPDATE_DONE;

INSTANTIATE_TEST_SUITE_P(
    Passes, RediscoveryPassTest,
    ::testing::Values(PassCase{"AllSucceed", {}, false, {2, 3, 4}, "NetworkManagement ReDiscovery Done - SUCCESS", 1},
                      PassCase{"OneAlwaysFails",
                               {{3, {FAIL}}},
                               false,
                               {2, 3, 4, 3, 3, 3, 3},
                               "NetworkManagement ReDiscovery Done - FAILED",
                               0},
                      PassCase{"OneFailsThenSucceeds",
                               {{3, {FAIL, DONE}}},
                               false,
                               {2, 3, 4, 3},
                               "NetworkManagement ReDiscovery Done - SUCCESS",
                               1},
                      // The module acknowledges nothing: each failure is reported inside the request.
                      PassCase{"NothingAcknowledged",
                               {},
                               true,
                               {2, 3, 4, 2, 3, 4, 2, 3, 4, 2, 3, 4, 2, 3, 4},
                               "NetworkManagement ReDiscovery Done - FAILED",
                               0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RediscoveryTest, LogsEachNodeOfEachPass)
{
  rediscovery.finals[3] = {FAIL, DONE};
  NetworkHealth_RediscoveryCommand();
  DrainAll();
  for (const char* line :
       {"Rediscovery Round 0, Node 2 (21)", "Rediscovery Round 0, Node 2 Rediscovered",
        "Rediscovery Round 0, Node 3 failed Rediscovery", "Rediscovery Round 1, Node 3 Rediscovered"})
    EXPECT_EQ(CountMessages(line), 1) << line;
}

TEST_F(RediscoveryTest, SecondPressStopsAfterTheNodeInProgress)
{
  NetworkHealth_RediscoveryCommand();
  NetworkHealth_RediscoveryCommand();
  EXPECT_EQ(CountMessages("Stopping Network Rediscovery"), 1);
  EXPECT_EQ(TestBusy.load(), 0);
  DrainAll();
  EXPECT_EQ(rediscovery.requests, std::vector<uint8_t>{2});
  EXPECT_EQ(CountMessages("NetworkManagement ReDiscovery Stopping"), 1);
  EXPECT_FALSE(NetworkHealth_RediscoveryActive());
}

TEST_F(RediscoveryTest, MissingFinalReportTimesOutAsAFailure)
{
  rediscovery.finals[3] = {CFakeRediscoveryLink::SILENT, DONE};
  ASSERT_EQ(NetworkManagement_ReDiscovery_Start(RecordCompletion), 1);
  DrainAll();
  EXPECT_EQ(rediscovery.requests, (std::vector<uint8_t>{2, 3}));
  timers.Advance(REDISCOVERY_UPDATE_TIMEOUT_S - 1);
  EXPECT_EQ(rediscovery.requests.size(), 2u);  // the interim report restarted the wait
  timers.Advance(1);
  EXPECT_EQ(CountMessages("Rediscovery of Node 003 timed out after 60 s - counted as failed"), 1);
  EXPECT_EQ(rediscovery.abandoned, 1) << "its late reports must not reach the next request";
  EXPECT_EQ(CountMessages("Rediscovery Round 0, Node 3 failed Rediscovery"), 1);
  DrainAll();
  EXPECT_EQ(rediscovery.requests, (std::vector<uint8_t>{2, 3, 4, 3}));
  EXPECT_EQ(completions, std::vector<uint8_t>{1});
  // A report nobody waits for any more is dropped.
  MarkMessages();
  NetworkManagement_ReDiscovery_NodeDone(DONE);
  EXPECT_EQ(CountMessages("NetworkManagement ReDiscovery not running"), 1);
  EXPECT_EQ(completions.size(), 1u);
}

TEST_F(RediscoveryTest, EmptyListDoesNotStart)
{
  context->nodesUnderTestCount = 0;
  EXPECT_EQ(NetworkManagement_ReDiscovery_Start(RecordCompletion), 0);
  NetworkHealth_RediscoveryCommand();
  EXPECT_EQ(CountMessages("Could not start Network Rediscovery"), 1);
  EXPECT_TRUE(rediscovery.requests.empty());
}

TEST_F(RediscoveryTest, FlaggedRediscoveryVisitsOnlyFlaggedNodes)
{
  ScopedSweepRecorder sink;
  NetworkHealth_SetInList(context->needsRediscovery, 2, true);
  NetworkHealth_SetInList(context->needsRediscovery, 4, true);
  Record(2).rcLifetime = 3;
  Record(4).rcLifetime = 2;
  rediscovery.finals[4] = {FAIL};
  context->flaggedRediscoveryRunning = 1;
  ASSERT_EQ(NetworkHealth_RediscoverFlagged(), 1);
  EXPECT_EQ(CountMessages("Node 002 needs to be Rediscovered - Initiated"), 1);
  DrainAll();
  EXPECT_EQ(rediscovery.requests, (std::vector<uint8_t>{2, 4}));
  EXPECT_FALSE(NetworkHealth_InList(context->needsRediscovery, 2));
  EXPECT_EQ(Record(2).rcLifetime, 0);
  EXPECT_EQ(CountMessages("Node 004, Rediscovery failed"), 1);
  EXPECT_TRUE(NetworkHealth_InList(context->needsRediscovery, 4));  // tried again at the next trigger
  EXPECT_EQ(Record(4).rcLifetime, 2);
  EXPECT_EQ(context->flaggedRediscoveryRunning, 0);
  EXPECT_EQ(context->maintenanceIndex, 0);
  EXPECT_FALSE(NetworkHealth_RediscoveryActive());

  // The pass is published once, with each visited node's outcome.
  const std::vector<SweepResult> sweeps = sink.recorder->Sweeps();
  ASSERT_EQ(sweeps.size(), 1u);
  EXPECT_EQ(sweeps[0].kind, "flagged-rediscovery");
  EXPECT_EQ(sweeps[0].ending, "completed");
  ASSERT_EQ(sweeps[0].nodes.size(), 2u);
  EXPECT_EQ(sweeps[0].nodes[0].nodeId, 2);
  EXPECT_EQ(sweeps[0].nodes[0].outcome, "ok");
  EXPECT_EQ(sweeps[0].nodes[1].nodeId, 4);
  EXPECT_EQ(sweeps[0].nodes[1].outcome, "failed");
}

}  // namespace
