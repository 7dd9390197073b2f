// The store on a PostgreSQL server: refused and failed logins without a secret
// in any message, boxes starting together on a new database, a database of a
// newer schema, the server gone and back while results are written, TLS with
// the server's certificate checked.
#include <thread>

#include "store/store_commands.h"
#include "store/store_schema.h"
#include "tests/store/store_fixture.h"

namespace {

class StoreServer : public ::testing::Test {
 protected:
  void SetUp() override
  {
    if (!CPostgresServer::Installed()) GTEST_SKIP() << CPostgresServer::Shared().Problem();
    ASSERT_TRUE(server.Running() || server.Start()) << server.Problem();
    db = server.NewDatabase();
    ASSERT_FALSE(db.empty()) << server.Problem();
  }

  // The database's name in its address (postgresql://kt@/NAME?host=...).
  std::string Name() const
  {
    const size_t start = db.find("@/") + 2;
    return db.substr(start, db.find('?') - start);
  }

  std::vector<StoredRun> Runs(CResultsStore& store, const std::string& kind = "")
  {
    std::vector<StoredRun> runs;
    std::string error;
    EXPECT_TRUE(
        store.Read([&](StoreConnection& c) { runs = Store_ListRuns(c, StoreFolder::House(), 100, kind); }, error))
        << error;
    return runs;
  }

  void TearDown() override
  {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  // A folder of the box's own (the log folder), made on first use.
  const std::string& Folder()
  {
    if (folder.empty()) {
      char pattern[] = "/tmp/ktoutbox-XXXXXX";
      EXPECT_NE(::mkdtemp(pattern), nullptr);
      folder = pattern;
    }
    return folder;
  }

  // A box of site North on the server, its results waiting in `local` while it is away.
  void Open(CResultsStore& store, const std::string& local)
  {
    store.SetSite("North");
    store.SetOutbox(local);
    std::string message;
    ASSERT_TRUE(store.Open(db, message, 1)) << message;
  }

  static std::string Waiting(const std::string& local) { return StoreFolder::OutboxWaiting(local); }

  CPostgresServer& server = CPostgresServer::Shared();
  std::string db;
  std::string folder;
};

struct RefusedCase {
  const char* name;
  std::function<std::string(CPostgresServer&)> address;
  const char* messagePart;
};
class StoreServerRefuses : public StoreServer, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(StoreServerRefuses, WithAClearMessageAndNoSecret)
{
  if (std::string(GetParam().name) == "WrongPassword")
    ASSERT_TRUE(server.Psql("postgres",
                            std::string("DO $$ BEGIN CREATE ROLE ") + CPostgresServer::WRONG_USER +
                                " LOGIN PASSWORD 'the-real-one'; EXCEPTION WHEN duplicate_object THEN NULL; END $$"));
  CResultsStore store;
  std::string message;
  EXPECT_FALSE(store.Open(GetParam().address(server), message));
  EXPECT_NE(message.find(GetParam().messagePart), std::string::npos) << message;
  EXPECT_NE(message.find("history is off"), std::string::npos) << message;
  for (const char* secret : {CPostgresServer::PASSWORD, CPostgresServer::WRONG_PASSWORD, "the-real-one"})
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
}

const RefusedCase REFUSED_CASES[] = {
    {"WrongPassword", [](CPostgresServer& s) { return s.Uri("postgres", CPostgresServer::WRONG_USER); },
     "password authentication failed"},
    {"UnknownDatabase", [](CPostgresServer& s) { return s.Uri("no_such_database"); }, "does not exist"},
    {"PasswordInTheAddress",
     [](CPostgresServer& s) {
       std::string uri = s.Uri("postgres");
       return uri.insert(uri.find('@'), std::string(":") + CPostgresServer::PASSWORD);
     },
     "password in the address is refused"},
    {"PasswordParameter",
     [](CPostgresServer& s) { return s.Uri("postgres") + "&password=" + CPostgresServer::PASSWORD; },
     "password in the address is refused"},
};
INSTANTIATE_TEST_SUITE_P(Cases, StoreServerRefuses, ::testing::ValuesIn(REFUSED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreServer, BoxesStartingTogetherOnANewDatabaseMigrateItOnce)
{
  constexpr int BOXES = 8;
  std::vector<std::string> messages(BOXES);
  std::vector<char> opened(BOXES, 0);
  {
    std::vector<std::thread> boxes;
    for (int i = 0; i < BOXES; ++i)
      boxes.emplace_back([&, i] {
        CResultsStore store;
        opened[i] = store.Open(db, messages[i]);
      });
    for (std::thread& box : boxes) box.join();
  }
  for (int i = 0; i < BOXES; ++i) EXPECT_TRUE(opened[i]) << messages[i];
  std::string rows;
  ASSERT_TRUE(server.Psql(Name(), "SELECT count(*) || ' ' || max(version) FROM kt_schema", &rows));
  EXPECT_EQ(rows, "1 " + std::to_string(STORE_SCHEMA_VERSION) + "\n");
}

TEST_F(StoreServer, ANewerSchemaIsOpenedReadOnlyAndSaysSo)
{
  {
    CResultsStore store;
    std::string message;
    ASSERT_TRUE(store.Open(db, message)) << message;
    store.HealthRunBegan(StoreFolder::FullRun(1000));
    store.HealthNodeTested(StoreFolder::Node(2, 9, "GREEN"));
    store.HealthRunEnded("completed", 1100);
  }
  ASSERT_TRUE(server.Psql(Name(), "UPDATE kt_schema SET version = version + 1"));
  CResultsStore store;
  std::string message, error;
  ASSERT_TRUE(store.Open(db, message)) << message;
  EXPECT_TRUE(store.ReadOnly());
  EXPECT_NE(message.find("newer version"), std::string::npos) << message;
  EXPECT_EQ(Runs(store).size(), 1u);
  // The connection itself refuses to write.
  EXPECT_FALSE(store.Read([](StoreConnection& c) { *c.session << "DELETE FROM runs"; }, error));
  EXPECT_EQ(Runs(store).size(), 1u);
}

// The server stops after the second node and comes back before the fifth: the
// results measured meanwhile are written once it is back, each exactly once.
TEST_F(StoreServer, ResultsWrittenWhileTheServerIsGoneArriveOnceWhenItIsBack)
{
  CResultsStore store;
  std::string message;
  ASSERT_TRUE(store.Open(db, message, 1)) << message;
  store.HealthRunBegan(StoreFolder::FullRun(1000));
  store.HealthNodeTested(StoreFolder::Node(2, 9, "GREEN"));
  store.HealthNodeTested(StoreFolder::Node(3, 9, "GREEN"));
  ASSERT_TRUE(store.Flush(std::chrono::seconds(30)));
  ASSERT_TRUE(server.Stop());
  store.HealthNodeTested(StoreFolder::Node(4, 5, "YELLOW"));
  ASSERT_TRUE(store.Flush(std::chrono::seconds(30)));
  ASSERT_TRUE(server.Start()) << server.Problem();
  store.HealthNodeTested(StoreFolder::Node(5, 2, "RED"));
  store.HealthRunEnded("completed", 2000);
  store.Close();

  std::vector<StoredRun> runs = Runs(store, "health");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].nodes, 4);
  EXPECT_EQ(runs[0].yellow, 1);
  EXPECT_EQ(runs[0].red, 1);
  EXPECT_EQ(runs[0].ending, "completed");
}

// A box whose server cannot be used keeps what it measures in its log folder.
TEST_F(StoreServer, AProgramWhoseServerCannotBeUsedKeepsItsResultsInTheLogFolder)
{
  char folder[] = "/tmp/ktlocal-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  std::string message;
  std::shared_ptr<CResultsStore> store =
      Store_OpenProgramStore(server.Uri("no_such_database"), false, folder, message, "North");
  const bool opened = store != nullptr;
  const std::string path = opened ? store->Path() : "";
  Store_CloseProgramStore();
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(opened) << message;
  EXPECT_EQ(path, std::string(folder) + "/kelvra.db");
  EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
  EXPECT_NE(message.find("results are kept in " + path + " instead"), std::string::npos) << message;
}

// The server stops in the middle of a full test: the rest of it waits in the
// box's own file, also over the program's end, and the next start that
// reaches the server sends it. The run arrives once, with all its nodes and
// their details; a later start sends nothing again.
TEST_F(StoreServer, AHealthTestCutOffFromItsServerArrivesOnceAfterTheNextStart)
{
  const std::string local = Folder() + "/kelvra.db";
  const std::string counts =
      "SELECT (SELECT count(*) FROM runs) || ' ' || (SELECT count(*) FROM node_results) || ' ' ||"
      " (SELECT count(*) FROM node_frames) || ' ' || (SELECT count(*) FROM node_routes) || ' ' ||"
      " (SELECT count(*) FROM node_signal)";
  {
    CResultsStore store;
    Open(store, local);
    store.HealthRunBegan(StoreFolder::FullRun(1000));
    store.HealthNodeTested(StoreFolder::Node(2, 9, "GREEN"));
    store.HealthNodeTested(StoreFolder::Node(3, 9, "GREEN"));
    ASSERT_TRUE(store.Flush(std::chrono::seconds(30)));
    ASSERT_TRUE(server.Stop());
    HealthNodeResult weak = StoreFolder::Node(4, 5, "YELLOW");
    weak.signal.reports = 1;
    weak.signal.links.push_back(StoreFolder::SignalLink(1, 4, -80, -95));
    store.HealthNodeTested(weak);
    ASSERT_TRUE(store.Flush(std::chrono::seconds(30)));
    // Maintenance's look back does not wait for a server known to be away.
    EXPECT_EQ(store.DriftNote(StoreFolder::House(), 4, 1500).text, "");
    store.HealthNodeTested(StoreFolder::Node(5, 2, "RED"));
    store.HealthRunEnded("completed", 2000);
    store.Close();
  }
  EXPECT_EQ(Waiting(local), "1 2 0 0");  // the run's row and end, nodes 4 and 5

  ASSERT_TRUE(server.Start()) << server.Problem();
  for (int start = 0; start < 2; ++start) {
    CResultsStore store;
    Open(store, local);
    std::vector<StoredRun> runs = Runs(store, "health");
    store.Close();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].nodes, 4);
    EXPECT_EQ(runs[0].yellow, 1);
    EXPECT_EQ(runs[0].red, 1);
    EXPECT_EQ(runs[0].ending, "completed");
    std::string rows;
    ASSERT_TRUE(server.Psql(Name(), counts, &rows));
    EXPECT_EQ(rows, "1 4 40 4 1\n") << "start " << start;
    EXPECT_EQ(Waiting(local), "0 0 0 0");
  }
}

// A box started without its server, which comes back in the middle of a full
// test: what was kept is sent before the next write, and from then on the
// queries read the server, which has the rest of the test.
TEST_F(StoreServer, ABoxStartedWithoutItsServerReadsItOnceItIsBack)
{
  const std::string local = Folder() + "/kelvra.db";
  ASSERT_TRUE(server.Stop());
  CResultsStore store;
  store.SetOutboxRetry(std::chrono::milliseconds(0));
  Open(store, local);
  EXPECT_EQ(store.Path(), local);
  store.HealthRunBegan(StoreFolder::FullRun(1000));
  store.HealthNodeTested(StoreFolder::Node(2, 9, "GREEN"));
  ASSERT_EQ(Runs(store, "health").at(0).nodes, 1);

  ASSERT_TRUE(server.Start()) << server.Problem();
  store.HealthNodeTested(StoreFolder::Node(3, 5, "YELLOW"));
  store.HealthRunEnded("completed", 2000);
  std::vector<StoredRun> runs = Runs(store, "health");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].nodes, 2);
  EXPECT_EQ(runs[0].yellow, 1);
  EXPECT_EQ(runs[0].ending, "completed");
  store.Close();
  EXPECT_EQ(Waiting(local), "0 0 0 0");
}

// A run the server refuses for good (a site name that is not UTF-8, kept by an older version)
// is set aside in the box's file and no longer holds back the runs after it, nor is it sent
// again at every start.
TEST_F(StoreServer, ARunTheServerRefusesForGoodIsSetAside)
{
  const std::string local = Folder() + "/kelvra.db";
  ASSERT_TRUE(server.Stop());
  for (const char* site : {"caf\xE9", "North"}) {
    CResultsStore store;
    store.SetSite(site);
    store.SetOutbox(local);
    std::string message;
    ASSERT_TRUE(store.Open(db, message, 1)) << message;
    store.HealthRunBegan(StoreFolder::FullRun(std::string(site) == "North" ? 2000 : 1000));
    store.HealthNodeTested(StoreFolder::Node(2, 9, "GREEN"));
    store.HealthRunEnded("completed", 3000);
    store.Close();
  }
  EXPECT_EQ(Waiting(local), "2 2 0 0");

  ASSERT_TRUE(server.Start()) << server.Problem();
  for (int start = 0; start < 2; ++start) {
    CResultsStore store;
    Open(store, local);
    EXPECT_EQ(Runs(store, "health").size(), 1u) << "start " << start;
    store.Close();
    EXPECT_EQ(Waiting(local), "0 0 0 0") << "start " << start;
    std::string rows;
    ASSERT_TRUE(server.Psql(Name(), "SELECT count(*) || ' ' || min(site) FROM runs", &rows));
    EXPECT_EQ(rows, "1 North\n");
  }
  std::string error, aside;
  StoreConnection file = Store_Connect(local, false, error);
  ASSERT_TRUE(file.session) << error;
  *file.session << "SELECT site FROM runs WHERE outbox = 2", soci::into(aside);
  EXPECT_EQ(aside, "caf\xE9");
}

// A server that cannot be used at start: the box keeps sweeps and maintenance
// samples and notes in its own file (and reads them there), and they are sent
// by the next start that reaches the server.
TEST_F(StoreServer, ResultsOfABoxStartedWithoutItsServerAreSentByTheNextStart)
{
  const std::string local = Folder() + "/kelvra.db";
  ASSERT_TRUE(server.Stop());
  {
    CResultsStore store;
    Open(store, local);
    EXPECT_EQ(store.Path(), local);
    SweepResult sweep;
    sweep.network = StoreFolder::House();
    sweep.kind = "version";
    sweep.startedAt = 1000;
    sweep.endedAt = 1010;
    sweep.ending = "completed";
    sweep.nodes.push_back({2, "ok", 40, "v7.18", true, 3, "7.18", "1.02"});
    sweep.nodes.push_back({3, "no report", -1, "", false, 0, "", ""});
    store.SweepFinished(sweep);
    store.MaintenanceStarted(StoreFolder::House(), 1100);
    for (int i = 0; i < 3; ++i) {
      MaintenanceSample sample;
      sample.network = StoreFolder::House();
      sample.at = 1100 + i;
      sample.nodeId = 2;
      sample.nh = 9;
      sample.category = "GREEN";
      store.MaintenanceSampled(sample);
    }
    store.MaintenanceNoted({StoreFolder::House(), 1102, 2, "alert", "Node 002 is late"});
    store.MaintenanceEnded(1200);
    EXPECT_EQ(Runs(store).size(), 2u);
    store.Close();
  }
  ASSERT_TRUE(server.Start()) << server.Problem();
  {
    CResultsStore store;
    Open(store, local);
    store.Close();
  }
  std::string rows;
  ASSERT_TRUE(server.Psql(Name(),
                          "SELECT kind || ' ' || coalesce(ending, '-') || ' ' || site || ' ' ||"
                          " (SELECT count(*) FROM sweep_results s WHERE s.run_id = r.id) || ' ' ||"
                          " (SELECT count(*) FROM samples s WHERE s.run_id = r.id) || ' ' ||"
                          " (SELECT count(*) FROM events s WHERE s.run_id = r.id) FROM runs r ORDER BY started_at",
                          &rows));
  EXPECT_EQ(rows, "version completed North 2 0 0\nmaintenance stopped North 0 3 1\n");
  rows.clear();
  ASSERT_TRUE(server.Psql(Name(),
                          "SELECT protocol_version || '/' || coalesce(library_type, -1) FROM sweep_results"
                          " ORDER BY node_id",
                          &rows));
  EXPECT_EQ(rows, "7.18/3\n\n");
  EXPECT_EQ(Waiting(local), "0 0 0 0");
}

// Over TCP with sslmode=verify-full: the server's certificate must be signed by
// the CA the address names and be made out to the host the box asked for.
class StoreServerTls : public StoreServer {
 protected:
  void SetUp() override
  {
    if (!CPostgresServer::Installed()) GTEST_SKIP() << CPostgresServer::Shared().Problem();
    ASSERT_TRUE(server.EnableTls()) << server.Problem();
    StoreServer::SetUp();
  }

  std::string Address(const std::string& host, const std::string& ca) const
  {
    return std::string("postgresql://") + CPostgresServer::USER + "@" + host + ":" + std::to_string(server.Port()) +
           "/" + Name() + "?sslmode=verify-full&sslrootcert=" + ca;
  }
};

TEST_F(StoreServerTls, OpensOnlyWithTheServersCertificateForItsHost)
{
  struct Refused {
    const char* why;
    std::string address;
    const char* messagePart;
  };
  const Refused refused[] = {
      {"another CA", Address("localhost", server.OtherCaFile()), "certificate verify failed"},
      {"another host name", Address("127.0.0.1", server.CaFile()), "does not match host name"},
  };
  for (const Refused& r : refused) {
    CResultsStore store;
    std::string message;
    EXPECT_FALSE(store.Open(r.address, message)) << r.why;
    EXPECT_NE(message.find(r.address + ": "), std::string::npos) << r.why << ": " << message;
    EXPECT_NE(message.find(r.messagePart), std::string::npos) << r.why << ": " << message;
    EXPECT_EQ(message.find(CPostgresServer::PASSWORD), std::string::npos) << message;
  }
  std::string tables;
  ASSERT_TRUE(
      server.Psql(Name(), "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'", &tables));
  EXPECT_EQ(tables, "0\n");

  CResultsStore store;
  std::string message, error;
  ASSERT_TRUE(store.Open(Address("localhost", server.CaFile()), message)) << message;
  int encrypted = 0;
  EXPECT_TRUE(store.Read(
      [&](StoreConnection& c) {
        *c.session << "SELECT count(*) FROM pg_stat_ssl WHERE pid = pg_backend_pid() AND ssl", soci::into(encrypted);
      },
      error))
      << error;
  EXPECT_EQ(encrypted, 1);
  store.HealthRunBegan(StoreFolder::FullRun(1000));
  store.HealthNodeTested(StoreFolder::Node(2, 5, "YELLOW"));
  store.HealthRunEnded("completed", 1100);
  ASSERT_TRUE(store.Flush(std::chrono::seconds(30)));
  std::vector<StoredRun> runs = Runs(store, "health");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].nodes, 1);
  EXPECT_EQ(runs[0].yellow, 1);
  EXPECT_EQ(runs[0].ending, "completed");
  std::string rows;
  ASSERT_TRUE(server.Psql(Name(), "SELECT count(*) FROM node_results WHERE node_id = 2", &rows));
  EXPECT_EQ(rows, "1\n");
}

}  // namespace
