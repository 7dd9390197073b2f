// A rediscovery pass (network or flagged) kept in the store with how it ended: the
// nodes it measured and nothing of the node in progress when it was ended at once.
#include <thread>

#include "health/engine.h"
#include "tests/health/maintenance_fixture.h"
#include "tests/store/store_fixture.h"

namespace {

// The store's database (a file, or a database on the server).
struct StoreTarget : StoreFolder {
  void TestBody() override {}
};

enum RediscoveryForm { FLAGGED, NETWORK };

struct EndingCase {
  const char* name;
  RediscoveryForm form;
  std::function<void()> end;  // while node 3 is in progress
  const char* ending;
  std::vector<std::pair<int, std::string>> stored;  // node, outcome
  std::vector<uint8_t> requests;
};

class StoreRediscovery : public MaintenanceFixture {
 protected:
  void SetUp() override
  {
    MaintenanceFixture::SetUp();
    target.SetUp();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    std::string message;
    ASSERT_TRUE(store->Open(target.Db(), message)) << message;
    Results_SetSink(store);
    SetNodes({2, 3, 4});
    Initialise();
  }
  void TearDown() override
  {
    MaintenanceFixture::TearDown();
    Results_SetSink(nullptr);
    store->Close();
    target.TearDown();
  }
  // Runs the reports the link holds now (not those of requests they lead to).
  void Answer(size_t reports)
  {
    for (size_t i = 0; i < reports && !rediscovery.pending.empty(); ++i) {
      auto report = std::move(rediscovery.pending.front());
      rediscovery.pending.pop_front();
      report();
    }
  }

  // Maintenance's rediscovery of nodes 2, 3 and 4 (flagged, or the network's); node 2
  // has failed (it succeeds if tried again), node 3 is in progress.
  void PassAtNodeThree(RediscoveryForm form)
  {
    ASSERT_EQ(NetworkHealth_MaintenanceStart(), 1);
    rediscovery.finals[2] = {REQUEST_NEIGHBOR_UPDATE_FAILED, REQUEST_NEIGHBOR_UPDATE_DONE};
    if (form == NETWORK) {
      context->fullRediscoveryRunning = 1;
      ASSERT_EQ(NetworkManagement_ReDiscovery_Start(NetworkHealth_FullRediscoveryDone), 1);
    } else {
      for (uint8_t node : {2, 3, 4}) NetworkHealth_SetInList(context->needsRediscovery, node, true);
      context->flaggedRediscoveryRunning = 1;
      ASSERT_EQ(NetworkHealth_RediscoverFlagged(), 1);
    }
    Answer(2);  // node 2: its interim and final report; node 3 is requested
    ASSERT_EQ(rediscovery.requests, (std::vector<uint8_t>{2, 3}));
  }
  // The passes of the form stored, and the nodes (with outcomes) of the only one.
  void StoredPasses(RediscoveryForm form, std::vector<StoredRun>& runs,
                    std::vector<std::pair<int, std::string>>& stored)
  {
    ASSERT_TRUE(store->Flush(std::chrono::seconds(10)));
    std::string error;
    ASSERT_TRUE(store->Read(
        [&](StoreConnection& db) {
          runs =
              Store_ListRuns(db, StoreFolder::House(), 10, form == NETWORK ? "rediscovery" : "flagged-rediscovery");
          if (runs.size() != 1) return;
          int node = 0;
          std::string outcome;
          soci::statement rows = (db.session->prepare << "SELECT node_id, outcome FROM sweep_results"
                                                         " WHERE run_id = :run ORDER BY node_id, detail",
                                  soci::use(runs[0].id), soci::into(node), soci::into(outcome));
          rows.execute();
          while (rows.fetch()) stored.emplace_back(node, outcome);
        },
        error))
        << error;
  }

  StoreTarget target;
  std::shared_ptr<CResultsStore> store = std::make_shared<CResultsStore>();
};

class StoreRediscoveryEnding : public StoreRediscovery, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(StoreRediscoveryEnding, IsKeptWithItsEndingAndTheNodesItMeasured)
{
  const EndingCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(PassAtNodeThree(c.form));
  c.end();
  DrainAll();  // what still comes after the end
  EXPECT_EQ(rediscovery.requests, c.requests);
  EXPECT_FALSE(NetworkHealth_RediscoveryActive());
  EXPECT_EQ(context->flaggedRediscoveryRunning, 0);
  EXPECT_EQ(context->fullRediscoveryRunning, 0);
  std::vector<StoredRun> runs;
  std::vector<std::pair<int, std::string>> stored;
  StoredPasses(c.form, runs, stored);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Store_RunEndingText(runs[0], 0), c.ending);
  EXPECT_NE(runs[0].endedAt, 0);
  EXPECT_EQ(stored, c.stored);
}

using Stored = std::vector<std::pair<int, std::string>>;
const EndingCase ENDING_CASES[] = {
    {"Completed", FLAGGED, [] {}, "completed", Stored{{2, "failed"}, {3, "ok"}, {4, "ok"}}, {2, 3, 4}},
    // A stop lets the node in progress finish, and visits no further node.
    {"MaintenanceStopped",
     FLAGGED,
     [] { NetworkHealth_MaintenanceStop(); },
     "stopped",
     Stored{{2, "failed"}, {3, "ok"}},
     {2, 3}},
    {"ProgramEnded",
     FLAGGED,
     [] { NetworkHealth_EndTestNow(HEALTH_END_PROGRAM_ENDED); },
     "program ended",
     Stored{{2, "failed"}},
     {2, 3}},
    {"PortLost",
     FLAGGED,
     [] { NetworkHealth_EndTestNow(HEALTH_END_PORT_LOST); },
     "port lost",
     Stored{{2, "failed"}},
     {2, 3}},
    {"NetworkReadAgain", FLAGGED, [] { NetworkHealth_Reinitialise(); }, "stopped", Stored{{2, "failed"}}, {2, 3}},
    // The network's full rediscovery tries node 2 again in a second pass.
    {"FullCompleted",
     NETWORK,
     [] {},
     "completed",
     Stored{{2, "failed"}, {2, "ok"}, {3, "ok"}, {4, "ok"}},
     {2, 3, 4, 2}},
    // Its stop ends it at the report of the node in progress, which is kept.
    {"FullMaintenanceStopped",
     NETWORK,
     [] { NetworkHealth_MaintenanceStop(); },
     "stopped",
     Stored{{2, "failed"}, {3, "ok"}},
     {2, 3}},
    {"FullProgramEnded",
     NETWORK,
     [] { NetworkHealth_EndTestNow(HEALTH_END_PROGRAM_ENDED); },
     "program ended",
     Stored{{2, "failed"}},
     {2, 3}},
    {"FullPortLost",
     NETWORK,
     [] { NetworkHealth_EndTestNow(HEALTH_END_PORT_LOST); },
     "port lost",
     Stored{{2, "failed"}},
     {2, 3}},
    {"FullNetworkReadAgain", NETWORK, [] { NetworkHealth_Reinitialise(); }, "stopped", Stored{{2, "failed"}}, {2, 3}},
};
INSTANTIATE_TEST_SUITE_P(Endings, StoreRediscoveryEnding, ::testing::ValuesIn(ENDING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Node 3's report comes on the link's thread while the program ends: the node is
// kept whole (its pass may go on to node 4 first) or not at all.
class StoreRediscoveryRace : public StoreRediscovery, public ::testing::WithParamInterface<RediscoveryForm> {};

TEST_P(StoreRediscoveryRace, AReportRacingTheProgramEndIsKeptWholeOrNotAtAll)
{
  const RediscoveryForm form = GetParam();
  ASSERT_NO_FATAL_FAILURE(PassAtNodeThree(form));
  std::thread dispatcher([this] { Answer(2); });
  NetworkHealth_EndTestNow(HEALTH_END_PROGRAM_ENDED);
  dispatcher.join();
  DrainAll();
  EXPECT_FALSE(NetworkHealth_RediscoveryActive());
  EXPECT_EQ(context->flaggedRediscoveryRunning, 0);
  EXPECT_EQ(context->fullRediscoveryRunning, 0);
  std::vector<StoredRun> runs;
  std::vector<std::pair<int, std::string>> stored;
  StoredPasses(form, runs, stored);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Store_RunEndingText(runs[0], 0), "program ended");
  const Stored before = {{2, "failed"}}, after = {{2, "failed"}, {3, "ok"}};
  EXPECT_TRUE(stored == before || stored == after) << stored.size();
}
INSTANTIATE_TEST_SUITE_P(Forms, StoreRediscoveryRace, ::testing::Values(FLAGGED, NETWORK),
                         [](const auto& info) { return std::string(info.param == NETWORK ? "Network" : "Flagged"); });

}  // namespace
