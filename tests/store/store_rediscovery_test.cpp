// A flagged rediscovery pass kept in the store with how it ended: the nodes it
// measured and nothing of the node in progress when it was ended at once.
#include <thread>

#include "health/engine.h"
#include "tests/health/maintenance_fixture.h"
#include "tests/store/store_fixture.h"

namespace {

// The store's database (a file, or a database on the server).
struct StoreTarget : StoreFolder {
  void TestBody() override {}
};

struct EndingCase {
  const char* name;
  std::function<void()> end;  // while node 3 is in progress
  const char* ending;
  std::vector<std::pair<int, std::string>> stored;  // node, outcome
  std::vector<uint8_t> requests;
};

class StoreFlaggedRediscovery : public MaintenanceFixture {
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

  // Maintenance with nodes 2, 3 and 4 flagged; node 2 has failed, node 3 is in progress.
  void PassAtNodeThree()
  {
    ASSERT_EQ(NetworkHealth_MaintenanceStart(), 1);
    for (uint8_t node : {2, 3, 4}) NetworkHealth_SetInList(context->needsRediscovery, node, true);
    rediscovery.finals[2] = {REQUEST_NEIGHBOR_UPDATE_FAILED};
    context->flaggedRediscoveryRunning = 1;
    ASSERT_EQ(NetworkHealth_RediscoverFlagged(), 1);
    Answer(2);  // node 2: its interim and final report; node 3 is requested
    ASSERT_EQ(rediscovery.requests, (std::vector<uint8_t>{2, 3}));
  }
  // The flagged passes stored, and the nodes (with outcomes) of the only one.
  void StoredPasses(std::vector<StoredRun>& runs, std::vector<std::pair<int, std::string>>& stored)
  {
    ASSERT_TRUE(store->Flush(std::chrono::seconds(10)));
    std::string error;
    ASSERT_TRUE(store->Read(
        [&](StoreConnection& db) {
          runs = Store_ListRuns(db, StoreFolder::House(), 10, "flagged-rediscovery");
          if (runs.size() != 1) return;
          int node = 0;
          std::string outcome;
          soci::statement rows = (db.session->prepare << "SELECT node_id, outcome FROM sweep_results"
                                                         " WHERE run_id = :run ORDER BY node_id",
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

class StoreFlaggedEnding : public StoreFlaggedRediscovery, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(StoreFlaggedEnding, IsKeptWithItsEndingAndTheNodesItMeasured)
{
  const EndingCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(PassAtNodeThree());
  c.end();
  DrainAll();  // what still comes after the end
  EXPECT_EQ(rediscovery.requests, c.requests);
  EXPECT_FALSE(NetworkHealth_RediscoveryActive());
  EXPECT_EQ(context->flaggedRediscoveryRunning, 0);
  std::vector<StoredRun> runs;
  std::vector<std::pair<int, std::string>> stored;
  StoredPasses(runs, stored);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Store_RunEndingText(runs[0], 0), c.ending);
  EXPECT_NE(runs[0].endedAt, 0);
  EXPECT_EQ(stored, c.stored);
}

using Stored = std::vector<std::pair<int, std::string>>;
const EndingCase ENDING_CASES[] = {
    {"Completed", [] {}, "completed", Stored{{2, "failed"}, {3, "ok"}, {4, "ok"}}, {2, 3, 4}},
    // A stop lets the node in progress finish, and visits no further node.
    {"MaintenanceStopped",
     [] { NetworkHealth_MaintenanceStop(); },
     "stopped",
     Stored{{2, "failed"}, {3, "ok"}},
     {2, 3}},
    {"ProgramEnded",
     [] { NetworkHealth_EndTestNow(HEALTH_END_PROGRAM_ENDED); },
     "program ended",
     Stored{{2, "failed"}},
     {2, 3}},
    {"PortLost", [] { NetworkHealth_EndTestNow(HEALTH_END_PORT_LOST); }, "port lost", Stored{{2, "failed"}}, {2, 3}},
    {"NetworkReadAgain", [] { NetworkHealth_Reinitialise(); }, "stopped", Stored{{2, "failed"}}, {2, 3}},
};
INSTANTIATE_TEST_SUITE_P(Endings, StoreFlaggedEnding, ::testing::ValuesIn(ENDING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Node 3's report comes on the link's thread while the program ends: the node is
// kept whole (its pass may go on to node 4 first) or not at all.
TEST_F(StoreFlaggedRediscovery, AReportRacingTheProgramEndIsKeptWholeOrNotAtAll)
{
  ASSERT_NO_FATAL_FAILURE(PassAtNodeThree());
  std::thread dispatcher([this] { Answer(2); });
  NetworkHealth_EndTestNow(HEALTH_END_PROGRAM_ENDED);
  dispatcher.join();
  DrainAll();
  EXPECT_FALSE(NetworkHealth_RediscoveryActive());
  EXPECT_EQ(context->flaggedRediscoveryRunning, 0);
  std::vector<StoredRun> runs;
  std::vector<std::pair<int, std::string>> stored;
  StoredPasses(runs, stored);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Store_RunEndingText(runs[0], 0), "program ended");
  const Stored before = {{2, "failed"}}, after = {{2, "failed"}, {3, "ok"}};
  EXPECT_TRUE(stored == before || stored == after) << stored.size();
}

}  // namespace
