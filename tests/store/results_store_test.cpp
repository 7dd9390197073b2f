// The results store on real SQLite files: opening (new, existing, newer schema,
// not a database, missing folder), what a health run keeps, a locked database.
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "store/store_drift.h"
#include "store/store_links.h"
#include "store/store_schema.h"
#include "store/store_text.h"
#include "tests/fixtures/recording_window.h"
#include "tests/store/store_fixture.h"

namespace {

std::vector<StoredRun> Runs(CResultsStore& store)
{
  std::vector<StoredRun> runs;
  std::string error;
  EXPECT_TRUE(store.Read([&](StoreConnection& db) { runs = Store_ListRuns(db, StoreFolder::House(), 100); }, error))
      << error;
  return runs;
}

std::vector<StoredNode> Nodes(CResultsStore& store, long long runId)
{
  std::vector<StoredNode> nodes;
  std::string error;
  EXPECT_TRUE(store.Read([&](StoreConnection& db) { nodes = Store_RunNodes(db, runId); }, error)) << error;
  return nodes;
}

struct OpenCase {
  const char* name;
  std::function<void(const std::string& path)> prepare;  // makes what is at the path
  bool opens;
  bool readOnly;
  const char* messagePart;
};

class StoreOpen : public StoreFolder, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(StoreOpen, OpensOrSaysWhyHistoryIsOffAndLeavesTheFileAlone)
{
  SqliteOnly();
  const OpenCase& c = GetParam();
  std::string path = PathOf("kelvra.db");
  if (std::string(c.name) == "MissingFolder") path = PathOf("no such folder/kelvra.db");
  if (c.prepare) c.prepare(path);
  const std::string before = FileBytes(path);

  CResultsStore store;
  std::string message;
  EXPECT_EQ(store.Open(path, message), c.opens) << message;
  EXPECT_EQ(store.ReadOnly(), c.readOnly);
  EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
  if (!c.opens) {
    EXPECT_NE(message.find(path.substr(0, path.rfind('/'))), std::string::npos) << message;
  }

  // Whatever is published to a store that may not write leaves the file as it was.
  store.HealthRunBegan(FullRun(1000));
  store.HealthNodeTested(Node(2, 9, "GREEN"));
  store.Close();
  if (!c.opens || c.readOnly) {
    EXPECT_EQ(FileBytes(path), before);
  } else {
    EXPECT_EQ(Runs(store).size(), 1u);
  }
}

void MakeNewerDatabase(const std::string& path)
{
  CResultsStore store;
  std::string message;
  ASSERT_TRUE(store.Open(path, message));
  store.Close();
  soci::session sql(soci::sqlite3, "db=\"" + path + "\"");
  sql << "UPDATE kt_schema SET version = :v", soci::use(STORE_SCHEMA_VERSION + 1);
}

const OpenCase OPEN_CASES[] = {
    {"NewFile", nullptr, true, false, "Results store: "},
    {"ExistingStore",
     [](const std::string& path) {
       CResultsStore first;
       std::string message;
       ASSERT_TRUE(first.Open(path, message));
     },
     true, false, "Results store: "},
    {"NewerSchema", MakeNewerDatabase, true, true, "newer version"},
    {"NotADatabase", [](const std::string& path) { StoreFolder::WriteFile(path, std::string(4096, 'x')); }, false,
     false, "history is off"},
    {"MissingFolder", nullptr, false, false, "folder not found"},
};

INSTANTIATE_TEST_SUITE_P(Cases, StoreOpen, ::testing::ValuesIn(OPEN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

using ResultsStoreTest = StoreFolder;

TEST_F(ResultsStoreTest, EachNodeIsWrittenAsItFinishesAndARunWithoutEndShowsInterrupted)
{
  const std::string path = Db();
  CResultsStore writer;
  std::string message;
  ASSERT_TRUE(writer.Open(path, message));
  writer.HealthRunBegan(FullRun(1000));
  writer.HealthNodeTested(Node(2, 9, "GREEN"));
  writer.HealthNodeTested(Node(3, 2, "RED"));
  ASSERT_TRUE(writer.Flush(std::chrono::seconds(10)));

  // A second program reads while the test still runs: the run has no end there.
  CResultsStore reader;
  ASSERT_TRUE(reader.Open(path, message));
  std::vector<StoredRun> runs = Runs(reader);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Store_RunEndingText(runs[0], reader.OpenHealthRun()), "interrupted");
  EXPECT_EQ(Store_RunEndingText(runs[0], writer.OpenHealthRun()), "running");
  EXPECT_EQ(runs[0].nodes, 2);
  EXPECT_EQ(runs[0].green, 1);
  EXPECT_EQ(runs[0].red, 1);
  std::vector<StoredNode> nodes = Nodes(reader, runs[0].id);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1].result.nh, 2);
  EXPECT_EQ(nodes[1].result.frames.size(), 10u);
  EXPECT_EQ(nodes[1].route, "direct 100k");

  writer.HealthRunEnded("stopped", 2000);
  writer.Close();
  runs = Runs(reader);
  EXPECT_EQ(runs[0].ending, "stopped");
  EXPECT_EQ(runs[0].endedAt, 2000);
}

BackgroundRssi Rssi(std::vector<int> dbm)  // 0: not available
{
  BackgroundRssi rssi;
  for (int value : dbm) {
    RssiValue& channel = rssi.channel[rssi.channelCount++];
    channel.kind = value != 0 ? RssiKind::Measured : RssiKind::NotAvailable;
    channel.dbm = static_cast<int8_t>(value);
  }
  return rssi;
}

void ExpectSameRssi(const std::optional<BackgroundRssi>& got, const BackgroundRssi& want)
{
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->channelCount, want.channelCount);
  for (int i = 0; i < want.channelCount; ++i) {
    EXPECT_EQ(got->channel[i].kind, want.channel[i].kind) << "channel " << i;
    if (want.channel[i].Measured()) EXPECT_EQ(got->channel[i].dbm, want.channel[i].dbm) << "channel " << i;
  }
}

// Two tests in which link 004-006 went from good to weak, and a maintenance
// sample: the figures read back, and history and compare show them.
TEST_F(ResultsStoreTest, RadioFiguresReadBackAndShowInHistoryAndCompare)
{
  CResultsStore store;
  std::string message, error;
  ASSERT_TRUE(store.Open(Db(), message));
  const BackgroundRssi atStart = Rssi({-95, 0, -101});
  for (int medianDbm : {-70, -89}) {
    HealthRunStart start = FullRun(medianDbm == -70 ? 1000 : 5000);
    start.haveBackgroundRssi = medianDbm == -70;
    start.backgroundRssi = atStart;
    store.HealthRunBegan(start);
    HealthNodeResult node = Node(6, 9, "GREEN");
    node.signal.reports = 12;
    node.signal.unusable = 1;
    node.signal.txPowerKnown = true;
    node.signal.txPowerDbm = -2;
    node.signal.routeKnown = true;
    node.signal.repeaters = {4};
    node.signal.links = {SignalLink(1, 4, -60, -95), SignalLink(4, 6, medianDbm, -95)};
    node.signal.links[1].summary.haveReverse = true;
    node.signal.links[1].summary.reverseMedianDbm = -80;
    node.signal.links[1].summary.reverseLowestDbm = -84;
    store.HealthNodeTested(node);
    store.HealthNodeTested(Node(2, 9, "GREEN"));
    store.HealthRunEnded("completed", start.startedAt + 60);
  }
  store.MaintenanceStarted(House(), 6000);
  MaintenanceSample sample;
  sample.network = House();
  sample.at = 6060;
  sample.nodeId = 6;
  sample.haveBackgroundRssi = true;
  sample.backgroundRssi = Rssi({-90, -91});
  store.MaintenanceSampled(sample);
  sample.at = 6120;
  sample.nodeId = 2;
  sample.haveBackgroundRssi = false;  // asked, no answer: nothing kept
  store.MaintenanceSampled(sample);
  ASSERT_TRUE(store.Flush(std::chrono::seconds(10)));

  const std::vector<StoredRun> runs = Runs(store);
  ASSERT_EQ(runs.size(), 3u);  // newest first: maintenance, second test, first test
  const long long first = runs[2].id, second = runs[1].id;
  ASSERT_TRUE(store.Read(
      [&](StoreConnection& db) {
        ExpectSameRssi(Store_BackgroundRssi(db, first, 0), atStart);
        EXPECT_FALSE(Store_BackgroundRssi(db, second, 0).has_value());
        ExpectSameRssi(Store_BackgroundRssi(db, runs[0].id, 6), Rssi({-90, -91}));
        EXPECT_FALSE(Store_BackgroundRssi(db, runs[0].id, 2).has_value());
      },
      error))
      << error;

  const std::vector<StoredNode> firstNodes = Nodes(store, first), secondNodes = Nodes(store, second);
  ASSERT_EQ(firstNodes.size(), 2u);
  const ResultsSignal& signal = firstNodes[1].result.signal;
  EXPECT_EQ(signal.reports, 12);
  EXPECT_EQ(signal.unusable, 1);
  EXPECT_TRUE(signal.txPowerKnown);
  EXPECT_EQ(signal.txPowerDbm, -2);
  EXPECT_FALSE(signal.channelKnown);
  EXPECT_EQ(signal.repeaters, std::vector<uint8_t>{4});
  ASSERT_EQ(signal.links.size(), 2u);
  const SignalLinkSummary& link = signal.links[1].summary;
  EXPECT_EQ(signal.links[1].nearNode, 4);
  EXPECT_EQ(link.marginDb, 25);
  EXPECT_EQ(link.lowestMarginDb, 22);
  EXPECT_TRUE(link.haveReverse);
  EXPECT_EQ(link.reverseLowestDbm, -84);
  EXPECT_FALSE(link.haveReverseNoise);
  EXPECT_EQ(link.verdict, SIGNAL_VERDICT_GOOD);
  EXPECT_EQ(firstNodes[0].result.signal.reports, 0);  // node 2 came without figures
  EXPECT_TRUE(firstNodes[0].result.signal.links.empty());

  std::vector<StoredNode> history;
  ASSERT_TRUE(store.Read([&](StoreConnection& db) { history = Store_NodeHistory(db, House(), 6, 10); }, error));
  const std::vector<std::string> lines = Store_HistoryText(6, history);
  ASSERT_EQ(lines.size(), 2u + 2u + 1u + 4u + 1u) << lines.back();
  EXPECT_EQ(lines[4], "Signal figures of node 006");
  char runColumn[16];
  std::snprintf(runColumn, sizeof runColumn, "%5lld  ", first);
  EXPECT_EQ(
      lines[6].rfind(std::string(runColumn) + "Signal link 004-006: ACK RSSI median -70 dBm, lowest -73 dBm", 0), 0u)
      << lines[6];
  EXPECT_NE(lines[8].find("margin 6 dB (lowest 3 dB); reverse RSSI median -80 dBm"), std::string::npos) << lines[8];
  EXPECT_NE(lines[8].find("; signal weak"), std::string::npos) << lines[8];
  EXPECT_EQ(lines[9],
            "Drift: ACK RSSI of link 004-006 fell from -70 dBm (run " + std::to_string(first) + ") to -89 dBm");

  const std::vector<std::string> compare = Store_CompareText(runs[2], firstNodes, runs[1], secondNodes, 0);
  ASSERT_GE(compare.size(), 2u);
  EXPECT_EQ(compare[compare.size() - 2], "Signal verdict changes:");
  EXPECT_EQ(compare.back(), "  Node 006: link 004-006 good -> weak (margin 25 -> 6 dB)");
}

TEST_F(ResultsStoreTest, ClosingDuringATestEndsItAsProgramEnded)
{
  CResultsStore store;
  std::string message;
  ASSERT_TRUE(store.Open(Db(), message));
  store.HealthRunBegan(FullRun(1000));
  store.HealthNodeTested(Node(2, 9, "GREEN"));
  store.Close();
  std::vector<StoredRun> runs = Runs(store);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].ending, "program ended");
  EXPECT_EQ(runs[0].nodes, 1);
}

TEST_F(ResultsStoreTest, ALockedDatabaseLogsOnceAndKeepsTheResultsForLater)
{
  CScopedRecordingWindow window;
  CResultsStore store;
  std::string message;
  ASSERT_TRUE(store.Open(Db(), message, 1));
  {
    std::string error;
    StoreConnection other = Store_Connect(Db(), false, error, 1);
    ASSERT_TRUE(other.session) << error;
    if (OnServer()) {
      *other.session << "BEGIN";
      *other.session << "LOCK TABLE runs, node_results IN ACCESS EXCLUSIVE MODE";
    } else {
      *other.session << "BEGIN EXCLUSIVE";
    }
    store.HealthRunBegan(FullRun(1000));
    store.HealthNodeTested(Node(2, 9, "GREEN"));
    store.HealthNodeTested(Node(3, 8, "GREEN"));
    ASSERT_TRUE(store.Flush(std::chrono::seconds(30)));
    *other.session << "ROLLBACK";
  }
  int storeLines = 0;
  for (const std::string& line : window->Messages())
    if (line.find("Results store: ") != std::string::npos) ++storeLines;
  EXPECT_EQ(storeLines, 1);

  store.HealthNodeTested(Node(4, 7, "YELLOW"));
  store.HealthRunEnded("completed", 2000);
  store.Close();
  std::vector<StoredRun> runs = Runs(store);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].nodes, 3);
  EXPECT_EQ(runs[0].ending, "completed");
}

TEST_F(ResultsStoreTest, NodeListChangesBetweenVisitsAreLogged)
{
  CScopedRecordingWindow window;
  CResultsStore store;
  std::string message;
  ASSERT_TRUE(store.Open(Db(), message));
  store.NodeListRead(House(), {{2, "Switch", true, false}, {3, "Sensor", false, true}}, 1000);
  store.NodeListRead(House(), {{2, "Switch", true, false}, {3, "Sensor", false, true}}, 1100);
  store.NodeListRead(House(), {{2, "Switch", true, false}, {4, "Plug", true, false}}, 1200);
  store.Close();
  std::vector<std::string> lines;
  for (const std::string& line : window->Messages())
    if (line.find("Node 00") != std::string::npos) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Node 004 (Plug) is new"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Node 003 (Sensor)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("missing"), std::string::npos) << lines[1];
}

// Long Range nodes are kept with their 16-bit IDs (not cut to a byte) and named with four digits.
TEST_F(ResultsStoreTest, NodeListKeepsLongRangeNodesWithTheirSixteenBitIds)
{
  CScopedRecordingWindow window;
  CResultsStore store;
  std::string message;
  ASSERT_TRUE(store.Open(Db(), message));
  store.NodeListRead(House(), {{2, "Switch", true, false}, {4000, "Meter", true, false}}, 1000);
  store.NodeListRead(House(), {{2, "Switch", true, false}, {300, "Binary Switch", false, false}}, 1100);
  store.Close();
  std::vector<std::string> lines;
  for (const std::string& line : window->Messages())
    if (line.find(" is new") != std::string::npos || line.find(" is missing") != std::string::npos)
      lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Node 0300 (Binary Switch) is new"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Node 4000 (Meter) of the node list"), std::string::npos) << lines[1];
}

}  // namespace

namespace {

SweepResult VersionSweep(std::time_t at)
{
  SweepResult sweep;
  sweep.network = StoreFolder::House();
  sweep.kind = "version";
  sweep.startedAt = at;
  sweep.endedAt = at + 5;
  sweep.ending = "completed";
  SweepNodeResult answered{2, "ok", 20, "report"};
  answered.versionReported = true;
  answered.libraryType = 3;
  answered.protocolVersion = "07.16";
  answered.applicationVersion = "01.02";
  sweep.nodes = {answered, {3, "failed", 30, "no report"}};
  return sweep;
}

}  // namespace

// A database of the first version gains the version columns in place; its
// rows stay, and a version sweep keeps each report's numbers.
TEST_F(ResultsStoreTest, AFirstVersionDatabaseIsMigratedAndKeepsItsRowsAndReportedVersions)
{
  SqliteOnly();
  const std::string path = PathOf("kelvra.db");
  {
    CResultsStore store;
    std::string message;
    ASSERT_TRUE(store.Open(path, message));
    store.HealthRunBegan(FullRun(1000));
    store.HealthNodeTested(Node(2, 9, "GREEN"));
    store.HealthRunEnded("completed", 1100);
    store.Close();
    soci::session sql(soci::sqlite3, "db=\"" + path + "\"");
    // Back to the first version: no radio figures, no version columns.
    sql << "DROP TABLE link_margins";
    sql << "DROP TABLE node_signal";
    sql << "DROP TABLE background_rssi";
    for (const char* column : {"signal_reports", "signal_unusable", "tx_power", "tx_channel", "signal_route",
                               "long_range", "reverse_samples", "signal_without_reverse", "node_tx_power"})
      sql << std::string("ALTER TABLE node_results DROP COLUMN ") + column;
    for (const char* column : {"library_type", "protocol_version", "application_version"})
      sql << std::string("ALTER TABLE sweep_results DROP COLUMN ") + column;
    sql << "DROP INDEX runs_by_key";
    sql << "DROP INDEX runs_by_site";
    for (const char* column : {"site", "run_key", "outbox"})
      sql << std::string("ALTER TABLE runs DROP COLUMN ") + column;
    for (const char* table : {"node_results", "samples", "events"})
      sql << std::string("ALTER TABLE ") + table + " DROP COLUMN outbox";
    sql << "DROP TABLE alert_outbox";
    sql << "UPDATE kt_schema SET version = 1";
  }
  CResultsStore store;
  std::string message;
  ASSERT_TRUE(store.Open(path, message)) << message;
  store.SweepFinished(VersionSweep(2000));
  ASSERT_TRUE(store.Flush(std::chrono::seconds(10)));
  // The earlier node reads back, without radio figures.
  std::vector<StoredNode> nodes;
  std::string error;
  ASSERT_TRUE(store.Read([&](StoreConnection& db) { nodes = Store_NodeHistory(db, House(), 2, 5); }, error)) << error;
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].result.nh, 9);
  EXPECT_EQ(nodes[0].result.signal.reports, 0);
  EXPECT_TRUE(nodes[0].result.signal.links.empty());
  store.Close();

  soci::session sql(soci::sqlite3, "db=\"" + path + "\"");
  int version = 0, healthRuns = 0;
  sql << "SELECT version FROM kt_schema", soci::into(version);
  sql << "SELECT count(*) FROM runs WHERE kind = 'health'", soci::into(healthRuns);
  EXPECT_EQ(version, STORE_SCHEMA_VERSION);
  EXPECT_EQ(healthRuns, 1);
  int node = 0, library = 0;
  std::string protocol, application;
  soci::indicator librarySet = soci::i_null, protocolSet = soci::i_null, applicationSet = soci::i_null;
  soci::statement rows = (sql.prepare << "SELECT node_id, library_type, protocol_version, application_version"
                                         " FROM sweep_results ORDER BY node_id",
                          soci::into(node), soci::into(library, librarySet), soci::into(protocol, protocolSet),
                          soci::into(application, applicationSet));
  rows.execute();
  ASSERT_TRUE(rows.fetch());
  EXPECT_EQ(node, 2);
  EXPECT_EQ(library, 3);
  EXPECT_EQ(protocol, "07.16");
  EXPECT_EQ(application, "01.02");
  ASSERT_TRUE(rows.fetch());
  EXPECT_EQ(node, 3);  // no report: no numbers
  EXPECT_EQ(librarySet, soci::i_null);
  EXPECT_EQ(protocolSet, soci::i_null);
  EXPECT_EQ(applicationSet, soci::i_null);
}

// A store written before Long Range nodes were kept (schema 7) gains the Long Range
// columns in place: its classic node reads back as it was, beside a Long Range node
// with both directions' figures; a node list or run counts take both.
TEST_F(ResultsStoreTest, ARunStoredBeforeLongRangeReadsBackBesideALongRangeNode)
{
  HealthNodeResult classic = Node(2, 9, "GREEN");
  classic.signal.reports = 60;
  classic.signal.links.push_back(SignalLink(1, 2, -70, -100));
  {
    CResultsStore store;
    std::string message;
    ASSERT_TRUE(store.Open(Db(), message)) << message;
    store.HealthRunBegan(FullRun(1000));
    store.HealthNodeTested(classic);
    store.HealthRunEnded("completed", 1100);
    store.Close();
    std::string error;
    StoreConnection db = Store_Connect(Db(), false, error);
    ASSERT_TRUE(db.session) << error;
    for (const char* column : {"long_range", "reverse_samples", "signal_without_reverse", "node_tx_power"})
      *db.session << std::string("ALTER TABLE node_results DROP COLUMN ") + column;
    *db.session << "UPDATE kt_schema SET version = 7";
  }
  CResultsStore store;
  std::string message;
  ASSERT_TRUE(store.Open(Db(), message)) << message;
  const HealthNodeResult lr = LongRangeNode(300, 7, "GREEN", 21, 8);
  store.HealthRunBegan(FullRun(2000));
  store.HealthNodeTested(Node(2, 8, "GREEN"));
  store.HealthNodeTested(lr);
  store.HealthRunEnded("completed", 2100);
  ASSERT_TRUE(store.Flush(std::chrono::seconds(10)));

  std::vector<StoredNode> before, lrHistory;
  std::string error;
  ASSERT_TRUE(store.Read(
      [&](StoreConnection& db) {
        before = Store_NodeHistory(db, House(), 2, 5);
        lrHistory = Store_NodeHistory(db, House(), 300, 5);
      },
      error))
      << error;
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].result.nh, 9);
  EXPECT_FALSE(before[0].result.longRange);
  ASSERT_EQ(before[0].result.signal.links.size(), 1u);
  EXPECT_EQ(before[0].result.signal.links[0].summary.marginDb, 30);
  EXPECT_EQ(before[0].route, "direct 100k");
  EXPECT_FALSE(before[1].result.longRange);

  ASSERT_EQ(lrHistory.size(), 1u);
  const HealthNodeResult& got = lrHistory[0].result;
  EXPECT_EQ(got.nodeId, 300);
  EXPECT_TRUE(got.longRange);
  EXPECT_EQ(got.nh, 7);
  EXPECT_EQ(got.category, "GREEN");
  EXPECT_EQ(got.tries, lr.tries);
  EXPECT_EQ(got.avgLatency, lr.avgLatency);
  EXPECT_TRUE(got.signal.links.empty()) << "the LR link is not a classic route's link";
  EXPECT_TRUE(got.neighbors.empty());
  EXPECT_EQ(lrHistory[0].route, "");
  EXPECT_EQ(got.signal.reports, 60);
  EXPECT_EQ(got.signal.unusable, 1);
  EXPECT_EQ(got.lr.controllerNodeId, 1);
  EXPECT_EQ(got.lr.withoutReverse, 2);
  EXPECT_EQ(got.lr.forwardSamples, 60);
  EXPECT_EQ(got.lr.reverseSamples, 58);
  EXPECT_TRUE(got.lr.nodeTxPowerKnown);
  EXPECT_EQ(got.lr.nodeTxPowerDbm, 14);
  const SignalLinkSummary& s = got.lr.summary;
  EXPECT_TRUE(s.haveMargin && s.haveReverseMargin);
  EXPECT_EQ(s.marginDb, 21);
  EXPECT_EQ(s.reverseMarginDb, 8);
  EXPECT_EQ(s.medianDbm, -79);
  EXPECT_EQ(s.reverseMedianDbm, -90);
  EXPECT_EQ(s.reverseNoiseDbm, -98);
  EXPECT_EQ(s.worstMarginDb, 8);
  EXPECT_EQ(s.verdict, SignalVerdictForMargin(8));

  const std::vector<StoredRun> runs = Runs(store);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].nodes, 2);
  EXPECT_EQ(runs[0].green, 2);
  EXPECT_EQ(runs[1].nodes, 1);
  store.Close();
  StoreConnection db = Store_Connect(Db(), true, error);
  ASSERT_TRUE(db.session) << error;
  int version = 0;
  *db.session << "SELECT version FROM kt_schema", soci::into(version);
  EXPECT_EQ(version, STORE_SCHEMA_VERSION);
}

namespace {

LinkMarginResult Margin(uint8_t nodeId, uint8_t from, uint8_t to, bool known, int holdsTo, bool cut = false)
{
  LinkMarginResult m;
  m.nodeId = nodeId;
  m.from = from;
  m.to = to;
  m.known = known;
  m.holdsTo = holdsTo;
  m.frames = 10;
  m.cutShort = cut;
  m.outcome = known ? "measured" : "not measured";
  m.line = "Link line";
  return m;
}

SweepResult LinkSweep(std::time_t at, std::vector<LinkMarginResult> margins, const char* kind = "link-test")
{
  SweepResult sweep;
  sweep.network = StoreFolder::House();
  sweep.kind = kind;
  sweep.startedAt = at;
  sweep.endedAt = at + 5;
  sweep.ending = "completed";
  sweep.margins = std::move(margins);
  return sweep;
}

}  // namespace

// Each direction is kept with its run (a health node's with the node); a link's
// history holds both directions of every run, a direction that lost 3 dB or more
// against its previous known measurement drifts, one not measured is skipped.
TEST_F(ResultsStoreTest, LinkMarginsAreKeptPerDirectionAndTheirHistoryMarksDrift)
{
  CResultsStore store;
  std::string message;
  ASSERT_TRUE(store.Open(Db(), message)) << message;
  store.SweepFinished(LinkSweep(1000, {Margin(0, 1, 5, true, 6), Margin(0, 5, 1, true, 2)}));
  store.HealthRunBegan(FullRun(2000));
  HealthNodeResult node = Node(5, 7, "YELLOW");
  node.margins = {Margin(5, 1, 5, true, 4), Margin(5, 5, 1, false, 0, true)};
  store.HealthNodeTested(node);
  store.HealthRunEnded("stopped", 2100);
  // What a search is compared with: the newest measurement of its direction that is
  // known (the health test's cut 5->1 is passed over), queued results included.
  const LinkMarginBefore before = store.LastLinkMargin(House(), 5, 1);
  EXPECT_TRUE(before.known);
  EXPECT_EQ(before.holdsTo, 2);
  EXPECT_EQ(before.at, 1000);
  store.SweepFinished(LinkSweep(3000, {Margin(0, 5, 1, true, -1), Margin(0, 1, 5, true, 3), Margin(0, 2, 3, true, 9)},
                                "link-survey"));
  ASSERT_TRUE(store.Flush(std::chrono::seconds(10)));
  EXPECT_EQ(store.LastLinkMargin(House(), 5, 1).holdsTo, -1);
  EXPECT_EQ(store.LastLinkMargin(House(), 1, 5).at, 3000);
  EXPECT_FALSE(store.LastLinkMargin(House(), 3, 2).known);
  EXPECT_FALSE(store.LastLinkMargin(ResultsNetwork{"0BADF00D", 1}, 5, 1).known);

  std::vector<StoredLinkMargin> history;
  std::string error;
  ASSERT_TRUE(store.Read([&](StoreConnection& db) { history = Store_LinkHistory(db, House(), 5, 1); }, error))
      << error;
  struct Want {
    const char* kind;
    int from, to;
    bool known;
    int holdsTo;
    bool hasPrevious;
    int change;
    bool drift;
    bool cut;
  };
  const Want want[] = {
      {"link-test", 1, 5, true, 6, false, 0, false, false},   {"link-test", 5, 1, true, 2, false, 0, false, false},
      {"health", 1, 5, true, 4, true, -2, false, false},      {"health", 5, 1, false, 0, false, 0, false, true},
      {"link-survey", 5, 1, true, -1, true, -3, true, false}, {"link-survey", 1, 5, true, 3, true, -1, false, false},
  };
  ASSERT_EQ(history.size(), std::size(want));
  for (size_t i = 0; i < history.size(); ++i) {
    const StoredLinkMargin& got = history[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(got.kind, want[i].kind);
    EXPECT_EQ(got.margin.from, want[i].from);
    EXPECT_EQ(got.margin.to, want[i].to);
    EXPECT_EQ(got.margin.known, want[i].known);
    if (want[i].known) EXPECT_EQ(got.margin.holdsTo, want[i].holdsTo);
    EXPECT_EQ(got.hasPrevious, want[i].hasPrevious);
    EXPECT_EQ(got.changeDb, want[i].change);
    EXPECT_EQ(got.drift, want[i].drift);
    EXPECT_EQ(got.margin.cutShort, want[i].cut);
  }
  // The health node reads back with its directions.
  const std::vector<StoredNode> nodes = Nodes(store, history[2].runId);
  ASSERT_EQ(nodes.size(), 1u);
  ASSERT_EQ(nodes[0].result.margins.size(), 2u);
  EXPECT_EQ(nodes[0].result.margins[0].holdsTo, 4);
  EXPECT_TRUE(nodes[0].result.margins[1].cutShort);
}
