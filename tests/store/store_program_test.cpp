// The program with its results store against the simulator: a full test of the
// demo house read back equal to its JSON report, compare after a link was made
// worse, and a program killed in the middle of a full test.
#include <fcntl.h>
#include "tests/fixtures/test_paths.h"
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "store/store_commands.h"
#include "store/store_exchange.h"
#include "tests/fixtures/sim_fixture.h"
#include "tests/store/store_fixture.h"
#include "ui/console/headless_main.h"

namespace {

using Clock = std::chrono::steady_clock;

// An output stream that hands each finished line to a hook, on the thread
// that wrote it (the console window writes lines under its output lock).
class LineHookBuffer : public std::streambuf {
 public:
  explicit LineHookBuffer(std::function<void(const std::string&)> onLine) : onLine_(std::move(onLine)) {}
  const std::string& Text() const { return text_; }

 protected:
  int overflow(int c) override
  {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    text_.push_back(traits_type::to_char_type(c));
    if (c == '\n' && onLine_) {
      onLine_(text_.substr(lineStart_, text_.size() - 1 - lineStart_));
      lineStart_ = text_.size();
    }
    return c;
  }

 private:
  std::function<void(const std::string&)> onLine_;
  std::string text_;
  size_t lineStart_ = 0;
};

class StoreProgram : public StoreFolder {
 protected:
  // Runs kelvratools in-process with these words (commands from --run only);
  // onLine sees each output line as it is written.
  int Run(std::vector<std::string> words, std::function<void(const std::string&)> onLine = {})
  {
    words.insert(words.begin(), {"kelvratools", "--log-dir", folder.string(), "--db", Db()});
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    LineHookBuffer buffer(std::move(onLine));
    std::ostream out(&buffer);
    const int status = RunHeadless(ParseCommandLine(static_cast<int>(argv.size()), argv.data()), out, fds[0]);
    ::close(fds[0]);
    output = buffer.Text();
    return status;
  }

  std::string ReportJson() const
  {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".json") return FileBytes(entry.path().string());
    return "";
  }

  // The store's only run of the house is the full test whose JSON report is in
  // the log folder, read back equal to it.
  void ExpectTheRunEqualToItsJsonReport(CResultsStore& store)
  {
    const std::string report = ReportJson();
    ASSERT_FALSE(report.empty());
    std::string stored, error;
    std::vector<StoredRun> runs;
    ASSERT_TRUE(store.Read([&](StoreConnection& db) { runs = Store_ListRuns(db, House(), 10); }, error)) << error;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].mode, "full");
    EXPECT_EQ(runs[0].ending, "completed");
    ASSERT_TRUE(store.Read([&](StoreConnection& db) { stored = Store_RunReportJson(db, runs[0].id); }, error));
    // How the run ended is kept with the run, not in the node results read back.
    nlohmann::json expected = nlohmann::json::parse(report);
    EXPECT_EQ(expected["ended"], runs[0].ending);
    EXPECT_EQ(expected["notCompleted"], nlohmann::json::array());
    for (const char* key : {"ended", "endedAt", "notCompleted"}) expected.erase(key);
    // The demo house's modern stick reports radio figures: they read back too.
    ASSERT_TRUE(expected.contains("backgroundRssiDbm"));
    ASSERT_TRUE(expected["nodes"][0].contains("signal"));
    // The explanations are derived from the rounds when the report is written; the store keeps the results
    // (of a Long Range node's rounds, the NH before and after its margin step).
    for (nlohmann::json& node : expected["nodes"]) {
      EXPECT_TRUE(node.contains("explanation"));
      node.erase("explanation");
      if (node.value("longRange", false))
        for (nlohmann::json& round : node["rounds"])
          for (const char* key : {"marginCheck", "forwardMarginDb", "reverseMarginDb"}) round.erase(key);
    }
    EXPECT_EQ(nlohmann::json::parse(stored), expected);
  }

  std::string output;
};

TEST_F(StoreProgram, FullTestOfTheDemoHouseReadsBackEqualToItsJsonReport)
{
  ASSERT_EQ(Run({"--simulate", "--run", "health-full"}), 0) << output;
  CResultsStore store;
  std::string message;
  ASSERT_TRUE(store.Open(Db(), message)) << message;
  ExpectTheRunEqualToItsJsonReport(store);
}

// The Long Range farm: the store keeps the LR nodes with the classic ones, equal to the
// JSON report (NH, category, PER, latency, both directions' margins), and says which is which.
TEST_F(StoreProgram, FullTestOfTheLongRangeFarmStoresItsLongRangeNodesEqualToItsJsonReport)
{
  ASSERT_EQ(Run({std::string("--simulate=") + TestNetworksDir() + "/lr-farm.json", "--run", "health-full"}), 0)
      << output;
  CResultsStore store;
  std::string message;
  ASSERT_TRUE(store.Open(Db(), message)) << message;
  ExpectTheRunEqualToItsJsonReport(store);

  std::vector<StoredNode> nodes;
  std::string error;
  ASSERT_TRUE(store.Read(
      [&](StoreConnection& db) { nodes = Store_RunNodes(db, Store_ListRuns(db, House(), 1)[0].id); }, error))
      << error;
  std::map<int, const HealthNodeResult*> lr;
  for (const StoredNode& node : nodes) {
    EXPECT_EQ(node.result.longRange, node.result.nodeId >= 256) << node.result.nodeId;
    if (node.result.longRange) lr[node.result.nodeId] = &node.result;
  }
  ASSERT_EQ(lr.size(), 11u) << "every listening LR node (262 is a battery sensor)";
  EXPECT_EQ(lr.count(262), 0u);
  EXPECT_EQ(lr[258]->category, "FAILED");
  EXPECT_EQ(lr[256]->nh, 10);
  EXPECT_GT(lr[265]->per, 0);
  EXPECT_LT(lr[265]->nh, 10);
  // The weak one: capped, the reverse direction the weaker.
  EXPECT_EQ(lr[260]->nh, 7);
  EXPECT_EQ(lr[260]->lr.summary.marginDb, 21);
  EXPECT_EQ(lr[260]->lr.summary.reverseMarginDb, 8);
}

TEST_F(StoreProgram, CompareNamesTheNodeWhoseLinkWasMadeWorseFirst)
{
  CSimFixture sim;
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  ASSERT_EQ(Run({"--port", sim.DevicePath(), "--run", "health-full"}), 0) << output;
  // Node 11 (the shed) is reached through node 10 only; that link gets weak and lossy.
  ASSERT_EQ(sim.Control("link 10 11 1 0.8").rfind("error: ", 0), std::string::npos);
  ASSERT_EQ(Run({"--port", sim.DevicePath(), "--run", "health-full"}), 0) << output;

  ASSERT_EQ(Run({"--run", "compare"}), 0) << output;
  const size_t categories = output.find("Category changes:\n");
  ASSERT_NE(categories, std::string::npos) << output;
  const std::string firstChange =
      output.substr(categories + 18, output.find('\n', categories + 18) - categories - 18);
  EXPECT_NE(firstChange.find("Node 011: GREEN -> "), std::string::npos) << output;
  EXPECT_NE(firstChange.find("worse"), std::string::npos) << output;
}

// Three boxes at three sites look after networks of the same home ID: each
// site's commands see its own runs only, and the overview shows every site
// with what changed since its previous test.
TEST_F(StoreProgram, ThreeSitesWithTheSameHomeIdAreKeptApartAndShownInTheOverview)
{
  auto box = [&](const std::string& site, std::time_t at, std::vector<HealthNodeResult> nodes) {
    CResultsStore store;
    store.SetSite(site);
    std::string message;
    ASSERT_TRUE(store.Open(Db(), message)) << message;
    store.HealthRunBegan(FullRun(at));
    for (const HealthNodeResult& node : nodes) store.HealthNodeTested(node);
    store.HealthRunEnded("completed", at + 60);
    store.Close();
  };
  box("North", 1000, {Node(2, 9, "GREEN"), Node(11, 9, "GREEN")});
  box("South", 1100, {Node(2, 9, "GREEN"), Node(11, 9, "GREEN"), Node(12, 9, "GREEN")});
  box("South", 2000, {Node(2, 8, "GREEN"), Node(11, 2, "RED"), Node(13, 9, "GREEN")});
  box("East <&>", 1200, {Node(2, 6, "YELLOW")});

  auto healthRuns = [](const std::string& text) {
    int count = 0;
    for (size_t at = text.find(" health "); at != std::string::npos; at = text.find(" health ", at + 1)) ++count;
    return count;
  };
  ASSERT_EQ(Run({"--site", "North", "--run", "runs"}), 0) << output;
  EXPECT_EQ(healthRuns(output), 1) << output;
  ASSERT_EQ(Run({"--site", "South", "--run", "runs"}), 0) << output;
  EXPECT_EQ(healthRuns(output), 2) << output;
  ASSERT_EQ(Run({"--site", "North", "--run", "history", "11"}), 0) << output;
  EXPECT_NE(output.find("History of node 011"), std::string::npos) << output;
  EXPECT_EQ(output.find("RED"), std::string::npos) << output;

  ASSERT_EQ(Run({"--run", "sites"}), 0) << output;
  const size_t east = output.find("\nEast <&>"), north = output.find("\nNorth"), south = output.find("\nSouth");
  ASSERT_NE(east, std::string::npos) << output;
  ASSERT_NE(north, std::string::npos) << output;
  ASSERT_NE(south, std::string::npos) << output;
  EXPECT_LT(east, north);
  EXPECT_LT(north, south);
  EXPECT_NE(output.find("first test of this network", north), std::string::npos) << output;
  const std::string southChanges = output.substr(output.find("\n", south + 1) + 1);
  EXPECT_EQ(southChanges.find("    since "), 0u) << output;
  EXPECT_NE(southChanges.find("node 011 GREEN -> RED, node 013 new (GREEN), node 012 missing (was GREEN)"),
            std::string::npos)
      << output;

  // A --run command's words are split at blanks; quotes keep them in a file name.
  const std::string page = PathOf("fleet page.html");
  ASSERT_EQ(Run({"--run", "fleet-report", "'" + page + "'"}), 0) << output;
  const std::string html = FileBytes(page);
  EXPECT_NE(html.find("<td>East &lt;&amp;&gt;</td>"), std::string::npos);
  EXPECT_EQ(html.find("East <&>"), std::string::npos);
  EXPECT_NE(html.find("<td>North</td>"), std::string::npos);
  EXPECT_NE(html.find("node 011 GREEN -&gt; RED"), std::string::npos);
  EXPECT_NE(html.find("3 sites"), std::string::npos);
  // Self-contained: nothing is loaded from elsewhere.
  for (const char* outside : {"<link", "src=", "@import", "url("})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
}

TEST_F(StoreProgram, AFileThatIsNotADatabaseIsLeftAloneAndTheTestStillReports)
{
  SqliteOnly();
  const std::string notes = std::string(2000, 'n') + "\n";
  WriteFile(PathOf("kelvra.db"), notes);
  ASSERT_EQ(Run({"--simulate", "--run", "health-node", "2"}), 0) << output;
  EXPECT_NE(output.find("Results store not opened (" + PathOf("kelvra.db")), std::string::npos) << output;
  EXPECT_NE(output.find("history is off"), std::string::npos) << output;
  EXPECT_FALSE(ReportJson().empty());
  EXPECT_EQ(FileBytes(PathOf("kelvra.db")), notes);
}

TEST_F(StoreProgram, APingSweepIsStoredWithOneRowPerNode)
{
  ASSERT_EQ(Run({"--simulate", "--run", "ping-all"}), 0) << output;
  CResultsStore store;
  std::string message, error;
  ASSERT_TRUE(store.Open(Db(), message)) << message;
  std::vector<StoredRun> runs;
  int rows = 0, failed = 0;
  ASSERT_TRUE(store.Read(
      [&](StoreConnection& db) {
        runs = Store_ListRuns(db, House(), 10, "ping");
        *db.session << "SELECT count(*) FROM sweep_results", soci::into(rows);
        *db.session << "SELECT count(*) FROM sweep_results WHERE outcome = 'failed'", soci::into(failed);
      },
      error))
      << error;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].ending, "completed");
  EXPECT_EQ(rows, 10);  // the demo house's nodes under test
  EXPECT_EQ(failed == 0, output.find("Ping Success - All Nodes answered") != std::string::npos) << output;
}

// Counts node results in the database (a second connection, as another program would).
int StoredNodes(const std::string& path)
{
  CResultsStore reader;
  std::string message, error;
  if (!reader.Open(path, message)) return -1;
  int count = 0;
  reader.Read([&](StoreConnection& db) { *db.session << "SELECT count(*) FROM node_results", soci::into(count); },
              error);
  return count;
}

TEST_F(StoreProgram, AProgramKilledDuringAFullTestKeepsItsCompletedNodesAndShowsInterrupted)
{
  const std::string db = Db();
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execl(TestProgramPath(), TestProgramPath(), "--headless", "--simulate", "--log-dir", folder.c_str(), "--db",
            db.c_str(), "--run", "health-full", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  ASSERT_GT(pid, 0);

  // Wait for the third node's completion line, then for its row in the database
  // (woken by changes of the database folder), then kill.
  constexpr int KEPT = 3;
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  std::string text;
  int completed = 0;
  while (completed < KEPT && Clock::now() < deadline) {
    pollfd wait = {out[0], POLLIN, 0};
    if (::poll(&wait, 1, 1000) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    completed = 0;
    for (size_t at = text.find(" completed"); at != std::string::npos; at = text.find(" completed", at + 1))
      if (text.rfind("Z-Wave Network Health for nodeID", at) != std::string::npos) ++completed;
  }
  ASSERT_EQ(completed, KEPT) << text;
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ::inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CREATE);
  int stored = StoredNodes(db);
  while (stored < KEPT && Clock::now() < deadline) {
    pollfd wait = {watch, POLLIN, 0};
    if (::poll(&wait, 1, 1000) > 0) {
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
    stored = StoredNodes(db);
  }
  ::close(watch);
  ASSERT_GE(stored, KEPT);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  CResultsStore store;
  std::string message, error;
  ASSERT_TRUE(store.Open(db, message)) << message;
  std::vector<StoredRun> runs;
  ASSERT_TRUE(store.Read([&](StoreConnection& db) { runs = Store_ListRuns(db, House(), 10); }, error)) << error;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Store_RunEndingText(runs[0], store.OpenHealthRun()), "interrupted");
  EXPECT_GE(runs[0].nodes, KEPT);
  EXPECT_LT(runs[0].nodes, 10);
}


// Hands the results on to `sink` and calls `then` on the publisher's thread
// once the result of node `nodeId` was handed on.
class SinkCalling : public IResultsSink {
 public:
  SinkCalling(std::shared_ptr<IResultsSink> sink, uint8_t nodeId, std::function<void()> then)
      : sink_(std::move(sink)), nodeId_(nodeId), then_(std::move(then))
  {
  }
  void HealthRunBegan(const HealthRunStart& start) override { sink_->HealthRunBegan(start); }
  void HealthNodeTested(const HealthNodeResult& node) override
  {
    sink_->HealthNodeTested(node);
    if (node.nodeId == nodeId_) then_();
  }
  void HealthRunEnded(const std::string& ending, std::time_t endedAt) override
  {
    sink_->HealthRunEnded(ending, endedAt);
  }
  void SweepFinished(const SweepResult& sweep) override { sink_->SweepFinished(sweep); }
  void MaintenanceStarted(const ResultsNetwork& network, std::time_t at, const std::string& key) override
  {
    sink_->MaintenanceStarted(network, at, key);
  }
  void MaintenanceSampled(const MaintenanceSample& sample) override { sink_->MaintenanceSampled(sample); }
  void MaintenanceNoted(const MaintenanceNote& note) override { sink_->MaintenanceNoted(note); }
  void MaintenanceEnded(std::time_t at) override { sink_->MaintenanceEnded(at); }
  void NodeListRead(const ResultsNetwork& network, const std::vector<NodeListEntry>& nodes, std::time_t at) override
  {
    sink_->NodeListRead(network, nodes, at);
  }
  ResultsDrift DriftNote(const ResultsNetwork& network, NodeId nodeId, std::time_t now) override
  {
    return sink_->DriftNote(network, nodeId, now);
  }

 private:
  std::shared_ptr<IResultsSink> sink_;
  uint8_t nodeId_;
  std::function<void()> then_;
};

// A box of site North sending to the fixture's server, which goes away in the
// middle of a full test of the demo house and comes back after the program
// ended: the rest of the test waits in the log folder's file and the next
// start sends it. The run arrives once, equal to its report; a later start
// sends nothing again.
class StoreServerProgram : public StoreProgram {
 protected:
  void SetUp() override
  {
    StoreProgram::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!CPostgresServer::Installed()) GTEST_SKIP() << server.Problem();
    ASSERT_TRUE(server.Running() || server.Start()) << server.Problem();
    db = server.NewDatabase();
    ASSERT_FALSE(db.empty()) << server.Problem();
  }

  // The server's runs (kind:ending, "-" when not ended) and its number of node results.
  std::string ServerRows()
  {
    const size_t start = db.find("@/") + 2;
    std::string rows;
    EXPECT_TRUE(
        server.Psql(db.substr(start, db.find('?') - start),
                    "SELECT (SELECT string_agg(kind || ':' || coalesce(ending, '-'), ' ' ORDER BY kind) FROM runs)"
                    " || ' ' || (SELECT count(*) FROM node_results)",
                    &rows));
    return rows;
  }

  CPostgresServer& server = CPostgresServer::Shared();
};

TEST_F(StoreServerProgram, AFullTestCutOffFromItsServerArrivesOnceAfterTheNextStart)
{
  const std::string local = PathOf("kelvra.db");
  // Once the store is open, node results reach it through a sink that, after
  // the fourth of ten (node 005), has what was queued written and stops the
  // server while the test waits for it.
  bool flushed = false, stopped = false;
  auto stop = [&] {
    const std::shared_ptr<CResultsStore> store = Store_ProgramStore();
    flushed = store != nullptr && store->Flush(std::chrono::seconds(30));
    stopped = server.Stop();
  };
  bool hooked = false;
  const int status = Run({"--site", "North", "--simulate", "--run", "health-full"}, [&](const std::string& line) {
    if (hooked || line.find("Results store: ") == std::string::npos) return;
    Results_SetSink(std::make_shared<SinkCalling>(Results_Sink(), 5, stop));
    hooked = true;
  });
  ASSERT_TRUE(flushed);
  ASSERT_TRUE(stopped);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("results are kept in " + local), std::string::npos) << output;
  EXPECT_NE(output.find("Summary: 10 nodes tested"), std::string::npos) << output;
  // Node 006 on: six nodes, and the run's row (found again by its key) with its end.
  // The node list read at start-up reached the server.
  EXPECT_EQ(OutboxWaiting(local), "1 6 0 0");

  ASSERT_TRUE(server.Start()) << server.Problem();
  EXPECT_EQ(ServerRows(), "health:- node-list:completed 4\n");  // nodes 002 to 005, no end yet
  ASSERT_EQ(Run({"--site", "North", "--run", "runs"}), 0) << output;
  EXPECT_NE(output.find("1 run(s) kept in " + local + " sent to"), std::string::npos) << output;
  EXPECT_EQ(ServerRows(), "health:completed node-list:completed 10\n");
  EXPECT_EQ(OutboxWaiting(local), "0 0 0 0");
  {
    CResultsStore store;
    store.SetSite("North");
    std::string message;
    ASSERT_TRUE(store.Open(Db(), message)) << message;
    ExpectTheRunEqualToItsJsonReport(store);
  }

  ASSERT_EQ(Run({"--site", "North", "--run", "runs"}), 0) << output;
  EXPECT_EQ(output.find("sent to"), std::string::npos) << output;
  EXPECT_EQ(ServerRows(), "health:completed node-list:completed 10\n");
}

}  // namespace
