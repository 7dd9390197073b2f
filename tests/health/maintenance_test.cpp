// Maintenance mode: the start, the checks and state transitions, the
// recalculation of the window, the step's sampling and the settings commands.
#include <gmock/gmock.h>

#include "health/maintenance.h"
#include "health/rediscovery.h"
#include "tests/health/maintenance_fixture.h"

namespace {

using ::testing::HasSubstr;

// ---- Automatic sample period ------------------------------------------------

struct PeriodCase {
  const char* name;
  int nodes;
  int32_t samplePeriod;
  uint32_t expected;
};

class MaintenancePeriodTest : public MaintenanceFixture, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(MaintenancePeriodTest, StartPutsThePeriodInForce)
{
  std::vector<uint8_t> nodes;
  for (int i = 0; i < GetParam().nodes; ++i) nodes.push_back(static_cast<uint8_t>(i + 1));
  SetNodes(nodes);
  Initialise();
  context->samplePeriod = GetParam().samplePeriod;
  ASSERT_EQ(NetworkHealth_MaintenanceStart(), 1);
  EXPECT_EQ(NetworkHealth_MaintenancePeriodInForce(), GetParam().expected);
  EXPECT_EQ(CountMessages("sample period " + std::to_string(GetParam().expected) + " seconds"), 1);
  EXPECT_EQ(context->testMode.load(), HEALTH_TEST_MODE_MAINTENANCE);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, MaintenancePeriodTest,
    ::testing::Values(PeriodCase{"TenNodesAutomatic", 10, 0, 360}, PeriodCase{"AllNodesAutomatic", 232, 0, 15},
                      PeriodCase{"SevenNodesAutomaticRoundsDown", 7, 0, 514}, PeriodCase{"SetPeriod", 10, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Start and stop refusals ------------------------------------------------

TEST_F(MaintenanceFixture, StartAndStopFollowTheTestMode)
{
  const struct {
    int32_t mode;
    uint8_t startResult;
    const char* startLine;
    int32_t modeAfterStart;
  } cases[] = {
      {HEALTH_TEST_MODE_SINGLE, 0, "Maintenance not possible Network Health are in SINGLE testmode ", 1},
      {HEALTH_TEST_MODE_FULL, 0, "Maintenance not possible Network Health are in FULL testmode ", 2},
      {7, 0, "Network Health in undefined testmode 7, Reset to IDLE", 0},
      {HEALTH_TEST_MODE_MAINTENANCE, 1, "Maintenance restart...", 3},
      {HEALTH_TEST_MODE_IDLE, 1, "Maintenance initiated", 3},
  };
  Initialise();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startLine);
    MarkMessages();
    context->testMode = c.mode;
    EXPECT_EQ(NetworkHealth_MaintenanceStart(), c.startResult);
    EXPECT_EQ(CountMessages(c.startLine), 1);
    EXPECT_EQ(context->testMode.load(), c.modeAfterStart);
  }
  const struct {
    int32_t mode;
    uint8_t result;
    const char* line;
  } stops[] = {
      {HEALTH_TEST_MODE_IDLE, 0, "Not in Network Health Maintenance Mode - IDLE"},
      {HEALTH_TEST_MODE_SINGLE, 0, "Not in Network Health Maintenance Mode - SINGLE"},
      {HEALTH_TEST_MODE_FULL, 0, "Not in Network Health Maintenance Mode - FULL"},
      {9, 0, "Not in Network Health Maintenance Mode - Undefined mode 9, Reset to IDLE"},
      {HEALTH_TEST_MODE_MAINTENANCE, 1, "Network Health Maintenance Mode stopped"},
  };
  for (const auto& s : stops) {
    SCOPED_TRACE(s.line);
    MarkMessages();
    context->testMode = s.mode;
    EXPECT_EQ(NetworkHealth_MaintenanceStop(), s.result);
    EXPECT_EQ(CountMessages(s.line), 1);
    if (s.mode != HEALTH_TEST_MODE_SINGLE && s.mode != HEALTH_TEST_MODE_FULL)
      EXPECT_EQ(context->testMode.load(), HEALTH_TEST_MODE_IDLE);
  }
  context->nodesUnderTestCount = 0;
  EXPECT_EQ(NetworkHealth_MaintenanceStart(), 0);
}

// ---- The check and the state transitions (one table) -----------------------

enum TransitionEvent { EVENT_CHECK, EVENT_TEST_DONE };

struct TransitionCase {
  const char* name;
  TransitionEvent event;
  int32_t stateBefore;
  int32_t per;
  int32_t nh;  // test result (EVENT_TEST_DONE)
  int32_t rcLifetime;
  int32_t neighbors;
  bool awaitingRediscovery;
  int key;  // answer to an alert; 0 = no confirmation
  std::vector<int32_t> statesEntered;
  bool needsTest;
  bool needsRediscovery;
  bool fullRequested;
  const char* line;  // a line the transition logs ("" = none checked)
  int32_t rcLifetimeAfter;
};

class MaintenanceTransitionTest : public MaintenanceFixture, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(MaintenanceTransitionTest, EntersTheStatesOfTheTable)
{
  const TransitionCase& c = GetParam();
  Initialise();
  ASSERT_EQ(NetworkHealth_MaintenanceStart(), 1);
  const uint8_t node = 3;
  context->maintenanceIndex = 1;  // node 3
  NodeHealthRecord& record = Record(node);
  record.nodeId = node;
  record.maintenanceState = c.stateBefore;
  record.per = c.per;
  record.nh = c.nh;
  record.rcLifetime = c.rcLifetime;
  record.neighborCount = c.neighbors;
  NetworkHealth_SetInList(context->needsRediscovery, node, c.awaitingRediscovery);
  if (c.key != 0) window->ScriptKey(c.key);
  MarkMessages();
  const int32_t countBefore = record.maintenanceStateCount[MAINTENANCE_STATE_NH_RUN_NODE_N_FAILED];

  if (c.event == EVENT_CHECK) {
    NetworkHealth_MaintenanceCheck(&record);
  } else {
    context->testMode = HEALTH_TEST_MODE_SINGLE;
    NetworkHealth_MaintenanceTestDone(1);
    NetworkHealth_MaintenanceStep();  // handles the completion on this thread
    EXPECT_EQ(context->testMode.load(), HEALTH_TEST_MODE_MAINTENANCE);
    EXPECT_EQ(context->maintenanceIndex, 0);  // past node 3, the last of the list
  }

  // The history holds the states before the current one, newest last.
  std::vector<int32_t> entered;
  const int n = static_cast<int>(c.statesEntered.size());
  for (int i = MAINTENANCE_HISTORY_LEN - n + 1; i < MAINTENANCE_HISTORY_LEN; ++i)
    entered.push_back(record.maintenanceStateHistory[i]);
  if (n > 0) entered.push_back(record.maintenanceState);
  if (n > 0) {
    std::vector<int32_t> expected = c.statesEntered;
    EXPECT_EQ(record.maintenanceStateHistory[MAINTENANCE_HISTORY_LEN - n], c.stateBefore);
    EXPECT_EQ(entered, expected);
  } else {
    EXPECT_EQ(record.maintenanceState, c.stateBefore);
  }
  EXPECT_EQ(NetworkHealth_InList(context->needsHealthTest, node), c.needsTest);
  EXPECT_EQ(NetworkHealth_InList(context->needsRediscovery, node), c.needsRediscovery);
  EXPECT_EQ(context->fullRediscoveryRequested != 0, c.fullRequested);
  EXPECT_EQ(record.rcLifetime, c.rcLifetimeAfter);
  if (*c.line != 0) EXPECT_EQ(CountMessages(c.line), 1) << c.line;
  const bool alerted = std::find(c.statesEntered.begin(), c.statesEntered.end(), 7) != c.statesEntered.end() ||
                       std::find(c.statesEntered.begin(), c.statesEntered.end(), 11) != c.statesEntered.end();
  EXPECT_EQ(CountMessages("** ALERT **"), alerted ? 1 : 0);
  if (alerted && c.key == 0) EXPECT_EQ(CountMessages("No confirmation given"), 1);
  if (std::find(c.statesEntered.begin(), c.statesEntered.end(), 9) != c.statesEntered.end() && c.stateBefore != 9)
    EXPECT_EQ(record.maintenanceStateCount[MAINTENANCE_STATE_NH_RUN_NODE_N_FAILED], countBefore + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Transitions, MaintenanceTransitionTest,
    ::testing::Values(
        TransitionCase{"CheckThreeFailedSamples",
                       EVENT_CHECK,
                       0,
                       3,
                       0,
                       0,
                       5,
                       false,
                       0,
                       {4},
                       true,
                       false,
                       false,
                       "NMSNF - Node 003 flaged reason: PER 3 inside '10 > PER > 0'",
                       0},
        TransitionCase{"CheckRouteChangesAgainstFewNeighbours",
                       EVENT_CHECK,
                       0,
                       0,
                       0,
                       2,
                       3,
                       false,
                       0,
                       {4},
                       true,
                       false,
                       false,
                       "NMSNF - Node 003 flaged reason: RCLifetime && (RCLiftime 2+2 > 3 NB)",
                       1},
        TransitionCase{"CheckRouteChangesWithEnoughNeighbours",
                       EVENT_CHECK,
                       0,
                       0,
                       0,
                       1,
                       3,
                       false,
                       0,
                       {},
                       false,
                       false,
                       false,
                       "",
                       1},
        TransitionCase{"CheckAllSamplesFailed",
                       EVENT_CHECK,
                       0,
                       10,
                       0,
                       0,
                       5,
                       false,
                       '\r',
                       {7, 8, 9},
                       true,
                       false,
                       false,
                       "NMSF - Node 003 flaged in 'needing Network Health Test' list ",
                       0},
        TransitionCase{"CheckAllFailedWithoutConfirmation",
                       EVENT_CHECK,
                       0,
                       10,
                       0,
                       0,
                       5,
                       false,
                       0,
                       {7},
                       false,
                       false,
                       false,
                       "Press key when POWER and MANUAL OPERATION CHECK has been executed",
                       0},
        TransitionCase{"CheckAwaitingRediscovery",
                       EVENT_CHECK,
                       0,
                       3,
                       0,
                       0,
                       5,
                       true,
                       0,
                       {},
                       false,
                       true,
                       false,
                       "",
                       0},
        TransitionCase{"CheckCleanWindow", EVENT_CHECK, 0, 0, 0, 0, 5, false, 0, {}, false, false, false, "", 0},
        TransitionCase{"TestGood", EVENT_TEST_DONE, 4, 0, 9, 0, 5, false, 0, {0}, false, false, false, "", 0},
        TransitionCase{"TestMediocreFlagsRediscovery",
                       EVENT_TEST_DONE,
                       9,
                       1,
                       5,
                       0,
                       5,
                       false,
                       0,
                       {6, 0},
                       false,
                       true,
                       false,
                       "Node 003 flagged in 'needing Rediscovery' list",
                       0},
        TransitionCase{"TestFewFailuresAfterIntermittent",
                       EVENT_TEST_DONE,
                       4,
                       2,
                       2,
                       0,
                       5,
                       false,
                       0,
                       {6, 0},
                       false,
                       true,
                       false,
                       "",
                       0},
        TransitionCase{"TestFailedAfterUserCheckAsksFullRediscovery",
                       EVENT_TEST_DONE,
                       9,
                       10,
                       0,
                       0,
                       5,
                       false,
                       'y',
                       {11},
                       false,
                       false,
                       true,
                       "NMC - Node 003 trickered 'full network Rediscovery'",
                       0},
        TransitionCase{"TestManyFailuresAfterIntermittent",
                       EVENT_TEST_DONE,
                       4,
                       3,
                       1,
                       0,
                       5,
                       false,
                       '\r',
                       {7, 8, 9},
                       true,
                       false,
                       false,
                       "NMC - Node 003 flaged in 'needing Network Health Test' list ",
                       0},
        TransitionCase{"TestFailedFullRediscoveryNotConfirmed",
                       EVENT_TEST_DONE,
                       9,
                       10,
                       0,
                       0,
                       5,
                       false,
                       0,
                       {11},
                       false,
                       false,
                       false,
                       "** ALERT ** NODE 003 TRICKERED FULL NETWORK REDISCOVERY",
                       0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MaintenanceFixture, StateNamesAndTheStateLog)
{
  EXPECT_STREQ(MaintenanceStateName(0), "IDLE");
  EXPECT_STREQ(MaintenanceStateName(9), "MAINTENANCE_STATE_NH_RUN_NODE_N_FAILED");
  EXPECT_STREQ(MaintenanceStateName(15), "MAINTENANCE_STATE_UNDEFINED");
  EXPECT_STREQ(MaintenanceStateName(16), "UNKNOWN MAINTENANCE STATE");
  EXPECT_STREQ(MaintenanceStateName(-1), "UNKNOWN MAINTENANCE STATE");
  NodeHealthRecord record = {};
  record.nodeId = 4;
  // Re-entering the same state does not count; the eleventh change drops the oldest.
  for (int32_t state : {4, 4, 6, 0, 4, 15, 7, 8, 9, 0, 4}) NetworkHealth_SetMaintenanceState(&record, state);
  EXPECT_EQ(record.maintenanceStateCount[4], 3);
  EXPECT_EQ(record.maintenanceStateCount[15], 0);
  EXPECT_EQ(record.maintenanceState, 4);
  const int32_t history[MAINTENANCE_HISTORY_LEN] = {4, 4, 6, 0, 4, 15, 7, 8, 9, 0};
  EXPECT_TRUE(std::equal(history, history + MAINTENANCE_HISTORY_LEN, record.maintenanceStateHistory));
}

// ---- Recalculation over the window -----------------------------------------

TEST_F(MaintenanceFixture, RecalcRatesTheTenSlotWindow)
{
  Initialise();
  context->testMode = HEALTH_TEST_MODE_MAINTENANCE;
  NodeHealthRecord& record = Record(2);
  record.nodeId = 2;
  record.neighborCount = 5;
  record.sampleTaken = 1;
  record.nh = 10;
  for (int i = 0; i < 6; ++i) record.nhRound[i] = i;
  for (TestFrameResult& f : record.frames) f = {30, {{0, 0, 0, 0}, 3}, 0, 0, 1, 0};
  for (int slot : {2, 5, 8}) record.frames[slot].failed = 1;
  NetworkHealth_MaintenanceRecalc(2);
  EXPECT_EQ(record.per, 3);
  EXPECT_EQ(record.tries, HEALTH_FRAMES_PER_ROUND);  // never tested: rated against the 10 slots
  EXPECT_EQ(record.nh, 1);
  EXPECT_EQ(record.sampleTaken, 0);
  const int32_t slid[HEALTH_ROUNDS_PER_TEST] = {1, 2, 3, 4, 5, 10};
  EXPECT_TRUE(std::equal(slid, slid + HEALTH_ROUNDS_PER_TEST, record.nhRound));
  EXPECT_EQ(CountMessages("Network Health Maintenance - NH was 10, now 1"), 1);
  EXPECT_TRUE(NetworkHealth_InList(context->needsHealthTest, 2));

  // A new route in the newest slot counts towards RClifetime.
  MarkMessages();
  for (TestFrameResult& f : record.frames) f.failed = 0;
  record.frames[9].lwr.repeaters[0] = 4;
  NetworkHealth_MaintenanceRecalc(2);
  EXPECT_EQ(record.rcLifetime, 1);
  EXPECT_EQ(CountMessages("Network Health Maintenance - Route Change in Node 002, RClifetime 1"), 1);
  EXPECT_EQ(record.nh, 9);
}

TEST_F(MaintenanceFixture, NodeNeverTestedRatesItsFirstSampleAgainstTheWindow)
{
  Initialise();
  NodeHealthRecord& record = Record(3);
  record.nodeId = 3;
  record.neighborCount = 4;
  record.frames[9] = {20, {{0, 0, 0, 0}, 3}, 0, 0, 1, 0};  // one good sample after empty slots
  NetworkHealth_MaintenanceRecalc(3);
  EXPECT_EQ(record.per, 0);
  EXPECT_GE(record.nh, 8);          // not 0 as "PER equals tries" would give
  EXPECT_EQ(record.rcLifetime, 0);  // the empty slot before it is no route
  EXPECT_EQ(NetworkHealth_Record(0), nullptr);
  NetworkHealth_MaintenanceRecalc(9);  // a record never prepared is left alone
  EXPECT_EQ(Record(9).nodeId, 0);
}

// ---- The step: sampling one node per period ---------------------------------

TEST_F(MaintenanceFixture, StepSamplesOneNodePerPeriodAndWaitsForTheCompletion)
{
  Initialise();
  context->samplePeriod = 2;
  ASSERT_EQ(NetworkHealth_MaintenanceStart(), 1);
  Tick();
  EXPECT_TRUE(link.sent.empty());  // one second of a two-second period
  Tick();
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].nodeId, 2);
  EXPECT_EQ(link.sent[0].data, std::vector<uint8_t>(HEALTH_TEST_FRAME_LEN, 0));
  EXPECT_EQ(link.sent[0].txOptions, 0x25);
  Tick();
  Tick();
  EXPECT_EQ(link.sent.size(), 1u);  // the completion has not come: nothing more goes out
  link.Drain();
  Tick();  // handles the completion: node 2 recalculated, the index moves on
  EXPECT_EQ(Record(2).sampleTaken, 0);
  EXPECT_EQ(context->maintenanceIndex, 1);
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(link.sent[1].nodeId, 3);
  EXPECT_EQ(CountMessages("Maintenance: Sample - Node 003, NH 00, NB 0"), 1);

  // A refused sample leaves the index: the same node is sampled one period later.
  link.Drain();
  link.scripts[2].refuse = true;
  Tick();
  Tick();
  Tick();
  Tick();
  EXPECT_EQ(link.SentTo(2), 3u);
  EXPECT_EQ(context->maintenanceIndex, 0);
}

TEST_F(MaintenanceFixture, LossySampleRunsASingleNodeTestAndReturnsToMaintenance)
{
  Initialise();
  context->samplePeriod = 1;
  ASSERT_EQ(NetworkHealth_MaintenanceStart(), 1);
  link.scripts[2].txStatus = TRANSMIT_COMPLETE_NO_ACK;
  Tick();
  link.Drain();
  Tick();
  EXPECT_EQ(CountMessages("NMSNF - Node 002 flaged reason: PER 1 inside '10 > PER > 0'"), 1);
  EXPECT_EQ(CountMessages("Maintenance Network Health Update needed for Node 002 - Initiated"), 1);
  EXPECT_EQ(context->testMode.load(), HEALTH_TEST_MODE_SINGLE);
  EXPECT_FALSE(NetworkHealth_InList(context->needsHealthTest, 2));
  Tick();  // no sampling while the test runs
  link.scripts[2].txStatus = TRANSMIT_COMPLETE_OK;
  link.Drain();
  EXPECT_EQ(ReportFiles().size(), 1u);
  Tick();
  EXPECT_EQ(context->testMode.load(), HEALTH_TEST_MODE_MAINTENANCE);
  EXPECT_EQ(Record(2).maintenanceState, MAINTENANCE_STATE_IDLE);
  EXPECT_EQ(context->maintenanceIndex, 1);
}

TEST_F(MaintenanceFixture, FlaggedNodesAreRediscoveredAfterTheRounds)
{
  Initialise();
  context->samplePeriod = 1;
  context->roundsBeforeRediscovery = 2;
  ASSERT_EQ(NetworkHealth_MaintenanceStart(), 1);
  NetworkHealth_SetInList(context->needsRediscovery, 3, true);
  Record(3).rcLifetime = 4;
  Tick();
  EXPECT_EQ(context->maintenanceRound, 1);
  EXPECT_TRUE(rediscovery.requests.empty());
  Tick();
  EXPECT_EQ(CountMessages("Maintenance: Rediscovery of flagged nodes trickered"), 1);
  ASSERT_EQ(rediscovery.requests, std::vector<uint8_t>{3});
  EXPECT_EQ(context->flaggedRediscoveryRunning, 1);
  EXPECT_TRUE(link.sent.empty());  // no samples while flagged nodes wait
  rediscovery.Drain();
  EXPECT_EQ(CountMessages("Node 003 now removed from 'needing Rediscovery' list"), 1);
  EXPECT_FALSE(NetworkHealth_InList(context->needsRediscovery, 3));
  EXPECT_EQ(Record(3).rcLifetime, 0);
  EXPECT_EQ(context->flaggedRediscoveryRunning, 0);
  EXPECT_EQ(context->maintenanceIndex, 0);
  Tick();
  EXPECT_EQ(link.SentTo(2), 1u);  // sampling goes on
}

TEST_F(MaintenanceFixture, FullRediscoveryRequestedRunsAtTheNextPeriod)
{
  Initialise();
  context->samplePeriod = 1;
  ASSERT_EQ(NetworkHealth_MaintenanceStart(), 1);
  context->fullRediscoveryRequested = 1;
  Tick();
  EXPECT_EQ(CountMessages("Maintenance: Full network rediscovery - Current Node 002"), 1);
  EXPECT_EQ(context->fullRediscoveryRunning, 1);
  Tick();
  EXPECT_TRUE(link.sent.empty());  // sampling waits for the rediscovery
  DrainAll();
  EXPECT_EQ(CountMessages("Maintenance Network Full Rediscovery stopped - Status 1"), 1);
  EXPECT_EQ(context->fullRediscoveryRunning, 0);
  EXPECT_EQ(context->fullRediscoveryRequested, 0);
}

TEST_F(MaintenanceFixture, LoopRunsUntilItsEndAndRestoresTheControls)
{
  Initialise();
  context->samplePeriod = 1;
  link.inlineCompletions = true;
  std::atomic<bool> interrupted{false};
  int pumps = 0;
  // Each pump moves the clock one second; the fourth interrupts the run.
  window->OnPumpMessages([&] {
    timers.Advance(1);
    if (++pumps == 4) interrupted = true;
  });
  EXPECT_TRUE(NetworkHealth_MaintenanceRun(std::chrono::seconds(0), &interrupted));
  EXPECT_GE(link.sent.size(), 2u);
  EXPECT_EQ(CountMessages("Network Health Maintenance Mode started "), 1);
  EXPECT_EQ(CountMessages("Network Health Maintenance Mode stopped"), 1);
  EXPECT_EQ(window->ButtonText(CONTROL_ID_MAINTENANCE), "Maintenance Mode");
  EXPECT_FALSE(window->ProgressVisible());
  EXPECT_EQ(context->testMode.load(), HEALTH_TEST_MODE_IDLE);

  // Refused start while a test runs: its line, and the controls are back at once.
  context->testMode = HEALTH_TEST_MODE_FULL;
  TestBusy = 1;
  EXPECT_FALSE(NetworkHealth_MaintenanceRun(std::chrono::seconds(1), nullptr));
  EXPECT_EQ(CountMessages("Network Health Maintenance Mode could not be started"), 1);
  EXPECT_EQ(window->ButtonText(CONTROL_ID_MAINTENANCE), "Maintenance Mode");
}

// Maintenance right after a health test, without a restart: the network is
// read again first (the test left its mode behind), the settings made since stay.
TEST_F(MaintenanceFixture, StartAfterAnEndedHealthTestReadsTheNetworkFirst)
{
  const struct {
    const char* name;
    int32_t mode;
  } cases[] = {{"full", HEALTH_TEST_MODE_FULL}, {"single", HEALTH_TEST_MODE_SINGLE}};
  Initialise();
  link.inlineCompletions = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CurrentNodeId.store(3);
    NetworkHealth_TestCommand(c.mode);
    ASSERT_FALSE(NetworkHealth_TestActive());
    ASSERT_EQ(context->testMode.load(), c.mode);
    context->samplePeriod = 1;
    MarkMessages();
    std::atomic<bool> interrupted{false};
    int pumps = 0;
    window->OnPumpMessages([&] {
      timers.Advance(1);
      if (++pumps == 3) interrupted = true;
    });
    const size_t sentBefore = link.sent.size();
    EXPECT_TRUE(NetworkHealth_MaintenanceRun(std::chrono::seconds(0), &interrupted));
    EXPECT_EQ(CountMessages("Network Health test has ended - reading the network again before maintenance"), 1);
    EXPECT_EQ(CountMessages("Maintenance not possible"), 0);
    EXPECT_EQ(CountMessages("sample period 1 seconds"), 1);
    EXPECT_EQ(CountMessages("Network Health Maintenance Mode stopped"), 1);
    EXPECT_GT(link.sent.size(), sentBefore);  // samples went out
    EXPECT_EQ(context->testMode.load(), HEALTH_TEST_MODE_IDLE);
  }
}

TEST_F(MaintenanceFixture, SecondPressStopsTheLoop)
{
  Initialise();
  window->OnPumpMessages([] { NetworkHealth_MaintenanceCommand(); });
  NetworkHealth_MaintenanceCommand();
  EXPECT_FALSE(NetworkHealth_MaintenanceLoopRunning());
  EXPECT_EQ(CountMessages("Network Health Maintenance Mode stopped"), 1);
  EXPECT_EQ(context->testMode.load(), HEALTH_TEST_MODE_IDLE);
}

// ---- Settings ---------------------------------------------------------------

TEST_F(MaintenanceFixture, SettingsReadTheInputbox)
{
  Initialise();
  const struct {
    const char* entry;  // nullptr: Cancel
    int32_t period;
  } cases[] = {{"12", 12}, {nullptr, 12}, {"abc", 0}, {"-5", 0}, {"987654321", 9876543}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry ? c.entry : "Cancel");
    window->ScriptDialog([&](InputDialogRequest& r) {
      EXPECT_EQ(r.templateId, 141);
      if (c.entry == nullptr) return static_cast<int>(DIALOG_RESULT_CANCEL);
      r.fields[0].text = c.entry;
      return static_cast<int>(DIALOG_RESULT_OK);
    });
    NetworkHealth_SetMaintenancePeriodCommand();
    EXPECT_EQ(context->samplePeriod, c.period);
  }
  EXPECT_EQ(CountMessages("Maintenance Sample Period in seconds changed to 12"), 2);
  window->ScriptDialog([](InputDialogRequest& r) {
    r.fields[0].text = "3";
    return static_cast<int>(DIALOG_RESULT_OK);
  });
  NetworkHealth_SetMaintenanceRoundsCommand();
  EXPECT_EQ(context->roundsBeforeRediscovery, 3);
  EXPECT_EQ(CountMessages("Default its 5, currently its 5"), 1);
  Initialise();  // every initialisation puts both back
  EXPECT_EQ(context->samplePeriod, 0);
  EXPECT_EQ(context->roundsBeforeRediscovery, 5);
}

}  // namespace
