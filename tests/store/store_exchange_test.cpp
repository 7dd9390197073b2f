// Compare's order, CSV quoting, export to a path that cannot be written, and
// import-report with good and bad reports.
#include <nlohmann/json.hpp>

#include "store/store_commands.h"
#include "store/store_exchange.h"
#include "store/store_text.h"
#include "store/store_sites.h"
#include "tests/store/store_fixture.h"

namespace {

// Wraps the fixture's Node in a StoredNode with a route text, the form Store_CompareText takes.
// The defaults give the same route and neighbours in both runs unless a case overrides them.
StoredNode Stored(uint8_t id, int nh, const char* category, const char* route = "direct 100k",
                  std::vector<uint8_t> neighbors = {1, 2})
{
  StoredNode node;
  node.result = StoreFolder::Node(id, nh, category, std::move(neighbors));
  node.route = route;
  return node;
}

// A stored version report of one node from a sweep at sweepStart, the time that decides which runs
// it is known at. The library type defaults to 3.
StoredVersions Versions(long long sweepStart, int nodeId, const char* protocol, const char* application,
                        int libraryType = 3)
{
  return StoredVersions{sweepStart, sweepStart, nodeId, libraryType, protocol, application};
}

// One set of stored version reports and the version lines Store_CompareText is expected to add
// after the category, NH, route, node and neighbour lines.
struct CompareCase {
  const char* name;
  std::vector<StoredVersions> versions;
  std::vector<std::string> versionLines;  // after the lines every case has
};
class StoreCompare : public ::testing::TestWithParam<CompareCase> {};

// Run 1 ends at 1100, run 2 at 2100: a sweep counts for a run when it began by the run's end.
TEST_P(StoreCompare, WorsenedCategoryComesFirstThenTheLargestFallThenVersionChanges)
{
  // Two completed full runs; their end times 1100 and 2100 decide which version reports count for
  // each.
  StoredRun a, b;
  a.id = 1;
  b.id = 2;
  a.startedAt = 1000;
  a.endedAt = 1100;
  b.startedAt = 2000;
  b.endedAt = 2100;
  a.mode = b.mode = "full";
  a.ending = b.ending = "completed";
  // Gives one node for each kind of change line. Node 5 falls from GREEN to RED and node 3 rises
  // to GREEN. Node 2 loses one NH and changes route, node 6 keeps its NH but drops from three
  // neighbours to one, node 8 leaves and node 9 joins.
  const std::vector<StoredNode> before = {Stored(2, 9, "GREEN"), Stored(3, 5, "YELLOW"), Stored(5, 9, "GREEN"),
                                          Stored(6, 10, "GREEN", "direct 100k", {1, 2, 3}), Stored(8, 9, "GREEN")};
  const std::vector<StoredNode> after = {Stored(2, 8, "GREEN", "003 100k"), Stored(3, 8, "GREEN"),
                                         Stored(5, 2, "RED"), Stored(6, 10, "GREEN", "direct 100k", {1}),
                                         Stored(9, 9, "GREEN")};
  const std::vector<std::string> lines = Store_CompareText(a, before, b, after, 0, GetParam().versions);
  // The worsened node 5 comes before the better node 3. NH changes come in order of change,
  // largest fall first: -7, then -1, then the rise +3.
  std::vector<std::string> expected = {
      "Category changes:",
      "  Node 005: GREEN -> RED (NH 9 -> 2)  worse",
      "  Node 003: YELLOW -> GREEN (NH 5 -> 8)  better",
      "NH changes:",
      "  Node 005: NH 9 -> 2 (-7)",
      "  Node 002: NH 9 -> 8 (-1)",
      "  Node 003: NH 5 -> 8 (+3)",
      "Route changes:",
      "  Node 002: direct 100k -> 003 100k",
      "New nodes: 009",
      "Missing nodes: 008",
      "Neighbour count changes:",
      "  Node 006: 3 -> 1 neighbours",
  };
  expected.insert(expected.end(), GetParam().versionLines.begin(), GetParam().versionLines.end());
  // The text has one heading line before the expected lines, checked only for naming run 1.
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_NE(lines[0].find("Compare run 1"), std::string::npos) << lines[0];
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i + 1], expected[i]);
}

// Reports at 500 count for both runs, at 1500 only for run 2, and at 2500 for neither.
// SameVersions still prints the heading with "none" once both runs have a report. In
// ChangedVersionsByNode, node 3's two changes come as two lines, before node 5's line.
const CompareCase COMPARE_CASES[] = {
    {"NoVersionsKnown", {}, {}},
    // Known at run 2 only, or only for a node missing from run 2: nothing to compare.
    {"VersionsFirstKnownAfterTheOlderRun",
     {Versions(1500, 2, "07.16", "01.02"), Versions(1500, 8, "07.16", "01.02")},
     {}},
    {"SameVersions",
     {Versions(500, 2, "07.16", "01.02"), Versions(1500, 2, "07.16", "01.02")},
     {"Version changes:", "  none"}},
    {"ChangedVersionsByNode",
     {Versions(500, 2, "07.16", "01.02"), Versions(500, 5, "07.16", "01.02"), Versions(500, 3, "07.16", "01.02"),
      Versions(1500, 5, "07.18", "01.02"), Versions(1500, 3, "07.16", "03.05", 7),
      // Began after run 2 ended: not yet known at it.
      Versions(2500, 2, "07.19", "01.02")},
     {"Version changes:", "  Node 003: application version 01.02 -> 03.05", "  Node 003: library type 3 -> 7",
      "  Node 005: protocol version 07.16 -> 07.18"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, StoreCompare, ::testing::ValuesIn(COMPARE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct CsvCase {
  const char* name;
  const char* value;
  const char* field;
};
// Store_CsvField leaves a value bare unless it holds a comma, a double quote or a line break. Such
// a value is wrapped in quotes, with each quote inside doubled.
class StoreCsvField : public ::testing::TestWithParam<CsvCase> {};
TEST_P(StoreCsvField, QuotesOnlyWhatNeedsIt) { EXPECT_EQ(Store_CsvField(GetParam().value), GetParam().field); }
const CsvCase CSV_CASES[] = {
    {"Plain", "GREEN", "GREEN"},           {"Empty", "", ""},
    {"Comma", "2,3,5", "\"2,3,5\""},       {"Quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
    {"LineBreak", "a\r\nb", "\"a\r\nb\""},
};
INSTANTIATE_TEST_SUITE_P(Cases, StoreCsvField, ::testing::ValuesIn(CSV_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Opens the store on the fixture's database before each case and closes it before the folder with
// its files is removed.
class StoreCommands : public StoreFolder {
 protected:
  void SetUp() override
  {
    StoreFolder::SetUp();
    std::string message;
    ASSERT_TRUE(store.Open(Db(), message)) << message;
  }
  void TearDown() override
  {
    // Closing comes first so the store no longer holds the database when the base class removes
    // the folder.
    store.Close();
    StoreFolder::TearDown();
  }
  // Ends every line with a newline, so exact comparisons include the final one.
  static std::string Joined(const StoreCommandResult& result)
  {
    std::string text;
    for (const std::string& line : result.lines) text += line + "\n";
    return text;
  }
  CResultsStore store;
};

// A report the import accepts: its NH 9 agrees with GREEN, and acknowledged equals frames. The
// latencies run min 10, average 11.5, max 14, and it holds HEALTH_ROUNDS_PER_TEST rounds. The bad
// cases each break one of these.
nlohmann::json GoodReport()
{
  nlohmann::json frame = {{"latencyMs", 10},       {"failed", false},
                          {"lwrFound", true},      {"lwr", {{"repeaters", {3, 0, 0, 0}}, {"speed", "100k"}}},
                          {"routeChanged", false}, {"uniqueLwr", true}};
  nlohmann::json rounds = nlohmann::json::array();
  for (int i = 0; i < HEALTH_ROUNDS_PER_TEST; ++i) rounds.push_back({{"nh", 9}, {"nhBeforePowerTest", 8}});
  nlohmann::json node = {{"nodeId", 5},
                         {"neighbors", {1, 3}},
                         {"neighborPercent", 50.0},
                         {"neighborOutOf", 4},
                         {"controllerAdded", true},
                         {"tries", 10},
                         {"per", 1},
                         {"rc", 0},
                         {"uniqueLwr", 1},
                         {"averageLatencyMs", 11.5},
                         {"minLatencyMs", 10},
                         {"maxLatencyMs", 14},
                         {"frames", {frame}},
                         {"linkResults",
                          {{{"source", 1},
                            {"destination", 3},
                            {"powerLevel", 6},
                            {"acknowledged", 10},
                            {"frames", 10},
                            {"status", 17},
                            {"statusText", "Report Success"}}}},
                         {"rounds", rounds},
                         {"nh", 9},
                         {"nhBeforePowerTest", 8},
                         {"category", "GREEN"}};
  return {{"homeId", "C0FFEE01"}, {"controllerNodeId", 1}, {"repeaterCount", 3}, {"nodes", {node}}};
}

TEST_F(StoreCommands, ImportedReportReadsBackAsTheSameReportAndOnlyOnce)
{
  const std::string path = PathOf("Z-Wave Network Health_20250102-030405.json");
  WriteFile(path, GoodReport().dump(2));
  StoreCommandResult imported = StoreCommand_ImportReport(&store, path);
  ASSERT_TRUE(imported.ok) << Joined(imported);
  std::string json, error;
  // The imported report becomes run 1 in the empty store. Its JSON read back must equal the
  // file's, field for field.
  ASSERT_TRUE(store.Read([&](StoreConnection& db) { json = Store_RunReportJson(db, 1); }, error)) << error;
  EXPECT_EQ(nlohmann::json::parse(json), GoodReport());

  // Importing the same file again is refused, and the message names the run it became.
  StoreCommandResult again = StoreCommand_ImportReport(&store, path);
  EXPECT_FALSE(again.ok);
  EXPECT_NE(Joined(again).find("imported before (run 1)"), std::string::npos) << Joined(again);
}

// The good report with one field of its node changed.
template <typename Value>
std::string Changed(const char* field, Value value)
{
  nlohmann::json report = GoodReport();
  // Replaces one field of the first node and leaves the rest of the good report as it is, so only
  // that field can cause a refusal.
  report["nodes"][0][field] = value;
  return report.dump();
}

struct BadImport {
  const char* name;
  std::function<std::string()> text;  // nullptr: no file
  const char* messagePart;
};
class StoreBadImport : public StoreCommands, public ::testing::WithParamInterface<BadImport> {};

TEST_P(StoreBadImport, IsRefusedWithAClearMessageAndAddsNothing)
{
  const std::string path = PathOf("report.json");
  // With no text no file is written, so the import fails at reading.
  if (GetParam().text) WriteFile(path, GetParam().text());
  StoreCommandResult result = StoreCommand_ImportReport(&store, path);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(Joined(result).find(GetParam().messagePart), std::string::npos) << Joined(result);
  // Every refusal names the file's path as well as the problem.
  EXPECT_NE(Joined(result).find(path), std::string::npos) << Joined(result);
  // The run list still being empty shows that a refused report adds nothing, not even part of a
  // run.
  StoreCommandResult runs = StoreCommand_Runs(&store, 10);
  EXPECT_NE(Joined(runs).find("No runs stored yet"), std::string::npos) << Joined(runs);
}

// The NH cases cover the int extremes and eleven, one past 0..10. NhZeroButGreen keeps NH in range
// but at odds with its category. NestedWithoutEnd stays one byte under STORE_IMPORT_MAX_BYTES, so
// the size bound lets it through and the depth bound must refuse it. MillionValues is refused by
// its count of values.
const BadImport BAD_IMPORTS[] = {
    {"Missing", nullptr, "cannot read"},
    {"Malformed", [] { return std::string("{\"homeId\": \"C0FF"); }, "not valid JSON"},
    {"OtherShape", [] { return std::string("{\"name\": \"a map\", \"nodes\": 3}"); }, "homeId missing"},
    {"NodeOutOfRange",
     [] {
       nlohmann::json report = GoodReport();
       report["nodes"][0]["nodeId"] = 300;
       return report.dump();
     },
     "nodes[0].nodeId must be a whole number 1..232"},
    {"UnknownCategory",
     [] {
       nlohmann::json report = GoodReport();
       report["nodes"][0]["category"] = "BLUE";
       return report.dump();
     },
     "is not a category"},
    {"FiveRounds",
     [] {
       nlohmann::json report = GoodReport();
       report["nodes"][0]["rounds"].erase(0);
       return report.dump();
     },
     "rounds must hold 6 rounds"},
    // Values no health test can give: refused, so that compare never shows them.
    {"NhHighest", [] { return Changed("nh", 2147483647); }, "nodes[0].nh must be a whole number 0..10"},
    {"NhNegative", [] { return Changed("nh", -2147483647); }, "nodes[0].nh must be a whole number 0..10"},
    {"NhEleven", [] { return Changed("nh", 11); }, "nodes[0].nh must be a whole number 0..10"},
    {"NhZeroButGreen", [] { return Changed("nh", 0); }, "category GREEN does not agree with NH 0"},
    {"NhBeforeOutOfRange", [] { return Changed("nhBeforePowerTest", 12); }, "nhBeforePowerTest must be"},
    {"RoundNhOutOfRange",
     [] {
       nlohmann::json report = GoodReport();
       report["nodes"][0]["rounds"][2]["nh"] = -1;
       return report.dump();
     },
     "nodes[0].rounds[2].nh must be a whole number 0..10"},
    {"PerNegative", [] { return Changed("per", -5); }, "nodes[0].per must be a whole number 0.."},
    {"TriesNegative", [] { return Changed("tries", -1); }, "nodes[0].tries must be"},
    {"LatencyHuge", [] { return Changed("averageLatencyMs", 1e308); }, "averageLatencyMs must be a number 0.."},
    {"LatencyNegative", [] { return Changed("averageLatencyMs", -3.5); }, "averageLatencyMs must be a number 0.."},
    {"MaxBelowMin",
     [] {
       nlohmann::json report = GoodReport();
       report["nodes"][0]["minLatencyMs"] = 50;
       report["nodes"][0]["maxLatencyMs"] = 10;
       return report.dump();
     },
     "maxLatencyMs must be"},
    {"AcknowledgedBeyondFrames",
     [] {
       nlohmann::json report = GoodReport();
       report["nodes"][0]["linkResults"][0]["acknowledged"] = 11;
       return report.dump();
     },
     "acknowledged must be a whole number 0..10"},
    // Bounded before parsing: 16 MiB of '[' once took more than a gigabyte.
    {"NestedWithoutEnd", [] { return std::string(STORE_IMPORT_MAX_BYTES - 1, '['); }, "nested deeper than 32"},
    {"MillionValues",
     [] {
       std::string text = "[";
       for (int i = 0; i < 1000000; ++i) text += "0,";
       return text + "0]";
     },
     "more than 500000 values"},
};
INSTANTIATE_TEST_SUITE_P(Cases, StoreBadImport, ::testing::ValuesIn(BAD_IMPORTS),
                         [](const auto& info) { return std::string(info.param.name); });

// Stores one full test, so a compare of the last two has too few, and run id 77 names no test.
// Export fails both for a folder that does not exist and for an unknown run.
TEST_F(StoreCommands, BadRunIdsAndUnwritableCsvPathsAreNamed)
{
  store.HealthRunBegan(FullRun(1000));
  store.HealthNodeTested(Node(2, 9, "GREEN"));
  store.HealthRunEnded("completed", 1100);

  StoreCommandResult compare = StoreCommand_Compare(&store, 77, 0);
  EXPECT_FALSE(compare.ok);
  EXPECT_EQ(Joined(compare), "compare: no health test with run id 77\n");
  // Run ids 0 and 0 ask for the last two full tests, of which only one exists.
  StoreCommandResult onlyOne = StoreCommand_Compare(&store, 0, 0);
  EXPECT_FALSE(onlyOne.ok);
  EXPECT_NE(Joined(onlyOne).find("fewer than two full tests"), std::string::npos);

  // The folder "no folder" is never made, so the file cannot be opened for writing.
  StoreCommandResult unwritable = StoreCommand_ExportCsv(&store, PathOf("no folder/out.csv"), 0);
  EXPECT_FALSE(unwritable.ok);
  EXPECT_NE(Joined(unwritable).find("cannot write"), std::string::npos) << Joined(unwritable);
  StoreCommandResult unknownRun = StoreCommand_ExportCsv(&store, PathOf("out.csv"), 77);
  EXPECT_FALSE(unknownRun.ok);
  EXPECT_NE(Joined(unknownRun).find("no health test with run id 77"), std::string::npos);

  StoreCommandResult exported = StoreCommand_ExportCsv(&store, PathOf("out.csv"), 0);
  ASSERT_TRUE(exported.ok) << Joined(exported);
  const std::string csv = FileBytes(PathOf("out.csv"));
  // Only the header's first 16 characters are checked.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")).substr(0, 16), "run,started,mode");
  // The node 2 row. Its neighbour list 1,2 is quoted for its comma. It ends in four empty fields,
  // the version columns, as no version sweep is stored.
  EXPECT_NE(csv.find(",C0FFEE01,1,2,9,9,GREEN,0,0,12.5,10,20,direct 100k,2,\"1,2\",,,,\r\n"), std::string::npos)
      << csv;
}

// Each row carries the node's versions from the newest version sweep begun by
// the end of its test; a node without a report, or a test before any sweep, has none.
TEST_F(StoreCommands, RunsCountVersionReportsAndExportedRowsCarryTheVersionsKnownAtTheirTest)
{
  // Builds a completed version sweep in which node 2 reports the given protocol version and node 3
  // fails to report.
  auto sweep = [](std::time_t at, const char* protocol) {
    SweepResult result;
    result.network = House();
    result.kind = "version";
    result.startedAt = at;
    result.endedAt = at + 5;
    result.ending = "completed";
    SweepNodeResult answered{2, "ok", 20, "report", true, 3, protocol, "01.02"};
    result.nodes = {answered, {3, "failed", 30, "no report"}};
    return result;
  };
  // Sweeps at 2000 and 4000 fall between the three tests at 1000, 3000 and 5000. Test 1 thus knows
  // no versions, test 2 knows 07.16 and test 3 knows 07.18.
  for (std::time_t at : {1000, 3000, 5000}) {
    if (at == 3000) store.SweepFinished(sweep(2000, "07.16"));
    if (at == 5000) store.SweepFinished(sweep(4000, "07.18"));
    store.HealthRunBegan(FullRun(at));
    store.HealthNodeTested(Node(2, 9, "GREEN"));
    store.HealthNodeTested(Node(3, 9, "GREEN"));
    store.HealthRunEnded("completed", at + 100);
  }
  const std::string runs = Joined(StoreCommand_Runs(&store, 10));
  // The runs list shows each version sweep with how many of its nodes reported, here one of two.
  EXPECT_NE(runs.find("version      -            completed      1 of 2 nodes reported versions\n"), std::string::npos)
      << runs;
  ASSERT_TRUE(StoreCommand_ExportCsv(&store, PathOf("out.csv"), 0).ok);
  std::vector<std::string> tails;  // the version columns of each row, in order
  const std::string csv = FileBytes(PathOf("out.csv"));
  // Steps from row to row past each CRLF after the header. The last row also ends in CRLF, so the
  // final step lands exactly on the file's end.
  for (size_t at = csv.find("\r\n") + 2; at < csv.size(); at = csv.find("\r\n", at) + 2) {
    const std::string row = csv.substr(at, csv.find("\r\n", at) - at);
    size_t field = row.size();
    // Four searches back from the end stop at the comma before the fourth-last field, so each tail
    // holds the last four fields.
    for (int i = 0; i < 4; ++i) field = row.rfind(',', field - 1);
    tails.push_back(row.substr(field + 1));
  }
  // Three tests of nodes 2 and 3 give six rows, node 2 before node 3 in each test.
  ASSERT_EQ(tails.size(), 6u) << csv;
  EXPECT_EQ(tails[0], ",,,");
  EXPECT_EQ(tails[1], ",,,");
  // The first field of a tail differs between the two sweeps, so only the rest is compared with
  // fixed text.
  EXPECT_EQ(tails[2].substr(tails[2].find(',')), ",3,07.16,01.02") << tails[2];
  EXPECT_EQ(tails[3], ",,,");  // node 3 never reported
  EXPECT_EQ(tails[4].substr(tails[4].find(',')), ",3,07.18,01.02") << tails[4];
  EXPECT_NE(tails[2].substr(0, tails[2].find(',')), tails[4].substr(0, tails[4].find(',')));

  // Compare of the last two tests names the version that changed between them.
  const std::string compare = Joined(StoreCommand_Compare(&store, 0, 0));
  EXPECT_NE(compare.find("Version changes:\n  Node 002: protocol version 07.16 -> 07.18\n"), std::string::npos)
      << compare;
}

TEST(StoreCommandsOff, SayHistoryIsOff)
{
  // Without a store, the command answers with one line saying history is off.
  StoreCommandResult result = StoreCommand_Runs(nullptr, 10);
  EXPECT_FALSE(result.ok);
  ASSERT_EQ(result.lines.size(), 1u);
  EXPECT_NE(result.lines[0].find("History is off"), std::string::npos);
}

}  // namespace

// Long Range nodes in history, compare, the CSV export and the sites' changes: their
// four-digit IDs, "LR" said, both directions' margins; classic lines as they were.
TEST_F(StoreCommands, LongRangeNodesShowInHistoryCompareCsvAndSites)
{
  // Run 1 tests classic node 2 and LR nodes 300 and 301 with even margins. Run 2 keeps node 2
  // unchanged, drops node 300's reverse margin to 3 dB with NH 3, leaves out node 301 and adds
  // node 4000.
  store.HealthRunBegan(FullRun(1000));
  store.HealthNodeTested(Node(2, 9, "GREEN"));
  store.HealthNodeTested(LongRangeNode(300, 10, "GREEN", 21, 21));
  store.HealthNodeTested(LongRangeNode(301, 10, "GREEN", 20, 20));
  store.HealthRunEnded("completed", 1100);
  store.HealthRunBegan(FullRun(2000));
  store.HealthNodeTested(Node(2, 9, "GREEN"));
  store.HealthNodeTested(LongRangeNode(300, 3, "RED", 21, 3));
  store.HealthNodeTested(LongRangeNode(4000, 10, "GREEN", 25, 24));
  store.HealthRunEnded("completed", 2100);

  const std::string history = Joined(StoreCommand_History(&store, 300, 5));
  // LR node IDs are written with four digits after "LR", classic ones with three, as 0300 against
  // 002.
  EXPECT_EQ(history.find("History of LR node 0300\n"), 0u) << history;
  EXPECT_NE(history.find("direct (LR)\n"), std::string::npos) << history;
  EXPECT_NE(history.find("Margins of LR node 0300\n"), std::string::npos) << history;
  EXPECT_NE(history.find("  forward margin 21 dB, reverse 3 dB; node TX power 14 dBm\n"), std::string::npos)
      << history;
  EXPECT_EQ(Joined(StoreCommand_History(&store, 302, 5)), "No health results stored for LR node 0302\n");
  EXPECT_NE(Joined(StoreCommand_History(&store, 2, 5)).find("History of node 002\n"), std::string::npos);

  const std::string compare = Joined(StoreCommand_Compare(&store, 0, 0));
  for (const char* line : {"  LR node 0300: GREEN -> RED (NH 10 -> 3)  worse\n", "  LR node 0300: NH 10 -> 3 (-7)\n",
                           "New nodes: LR 4000\n", "Missing nodes: LR 0301\n", "  LR node 0300: link 001-0300 "})
    EXPECT_NE(compare.find(line), std::string::npos) << line << "\n" << compare;
  // Node 2 is the same in both runs, so compare names no classic node at all.
  EXPECT_EQ(compare.find("Node 002"), std::string::npos) << compare;

  ASSERT_TRUE(StoreCommand_ExportCsv(&store, PathOf("out.csv"), 0).ok);
  const std::string csv = FileBytes(PathOf("out.csv"));
  EXPECT_NE(csv.find(",application_version,long_range,forward_margin_db,reverse_margin_db\r\n"), std::string::npos)
      << csv;
  // The LR row has no route or neighbours, a long_range of 1, and forward and reverse margins of
  // 21 and 3. The classic row gives long_range 0 and empty margins.
  EXPECT_NE(csv.find(",C0FFEE01,1,300,3,3,RED,0,0,12.5,10,20,,0,,,,,,1,21,3\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",C0FFEE01,1,2,9,9,GREEN,0,0,12.5,10,20,direct 100k,2,\"1,2\",,,,,0,,\r\n"), std::string::npos)
      << csv;

  // An empty old category means the node is new; an empty new one means it is missing.
  struct SiteCase {
    SiteChange change;
    const char* text;
  };
  for (const SiteCase& c : {SiteCase{{300, "GREEN", "RED"}, "LR node 0300 GREEN -> RED"},
                            SiteCase{{4000, "", "GREEN"}, "LR node 4000 new (GREEN)"},
                            SiteCase{{301, "GREEN", ""}, "LR node 0301 missing (was GREEN)"},
                            SiteCase{{5, "GREEN", "RED"}, "node 005 GREEN -> RED"}})
    EXPECT_EQ(Store_SiteChangeText(c.change), c.text);
}

// A report with Long Range nodes imports them with both directions' figures: the imported
// run reads back as the same report; an LR entry with a classic node's ID is refused.
TEST_F(StoreCommands, AReportWithLongRangeNodesImportsThemAndReadsBackTheSame)
{
  // Run 1 holds a classic node, an LR node whose TX power is unknown, and a failed LR node with no
  // radio figures. The round trip thus covers LR entries with figures partly or wholly absent.
  store.HealthRunBegan(FullRun(1000));
  store.HealthNodeTested(Node(2, 9, "GREEN"));
  HealthNodeResult weak = LongRangeNode(260, 7, "YELLOW", 21, 8);
  weak.lr.nodeTxPowerKnown = false;
  store.HealthNodeTested(weak);
  HealthNodeResult silent = LongRangeNode(258, 0, "FAILED", 0, 0);
  silent.signal = {};
  silent.lr = {};
  store.HealthNodeTested(silent);
  store.HealthRunEnded("completed", 1100);
  std::string report, error;
  // Exporting run 1 gives the report the import then reads, one entry per node.
  ASSERT_TRUE(store.Read([&](StoreConnection& db) { report = Store_RunReportJson(db, 1); }, error)) << error;
  ASSERT_EQ(nlohmann::json::parse(report)["nodes"].size(), 3u);

  const std::string path = PathOf("Z-Wave Network Health_20250102-030405.json");
  WriteFile(path, report);
  StoreCommandResult imported = StoreCommand_ImportReport(&store, path);
  ASSERT_TRUE(imported.ok) << Joined(imported);
  std::string again;
  // The import becomes run 2 and must read back equal to the exported report.
  ASSERT_TRUE(store.Read([&](StoreConnection& db) { again = Store_RunReportJson(db, 2); }, error)) << error;
  EXPECT_EQ(nlohmann::json::parse(again), nlohmann::json::parse(report));

  nlohmann::json wrongId = nlohmann::json::parse(report);
  // Gives an LR entry the classic ID 5, which the LR range 256..4000 refuses.
  wrongId["nodes"][1]["nodeId"] = 5;
  WriteFile(PathOf("wrong.json"), wrongId.dump());
  StoreCommandResult refused = StoreCommand_ImportReport(&store, PathOf("wrong.json"));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(Joined(refused).find("nodes[1].nodeId must be a whole number 256..4000"), std::string::npos)
      << Joined(refused);
}
