// A full health test of the demo house by the real program, with the results store,
// transmit status reports, the HTML report and the map on: every output is compared
// byte for byte with the files kept in tests/golden/demo-house/. Only what must vary
// from run to run is normalised: clock times (line stamps, the report's name, dates,
// epoch seconds in stored rows), run keys (random UUIDs), the pseudo-terminal's number
// and the working folder. Two lines are logged by the thread that made a request once
// it returns, and the request's callback may be logged by the link's thread before them
// (the test-mode change, each node-information request's start): those lines are
// compared in their order among themselves, after the rest. Standard error (the progress lines
// with elapsed times) is not compared. KT_UPDATE_GOLDEN=1 rewrites the files after a deliberate change.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/faults/program_run.h"
#include "tests/fixtures/sim_fixture.h"
#include "tests/fixtures/test_paths.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Clock times and names made from them, the pty's number and the working folder.
std::string NormaliseText(std::string text, const std::string& workDir)
{
  static const std::regex stamp(R"((^|\n)\d{8}-\d\d\.\d\d\.\d\d\.\d{3} )");
  static const std::regex reportName(R"(Network Health_\d{8}-\d{6})");
  static const std::regex logName(R"(log_networkHealth_\d{8}-\d{6})");
  static const std::regex date(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  static const std::regex pty(R"(/dev/pts/\d+|log_pts_\d+)");
  for (size_t at; (at = text.find(workDir)) != std::string::npos;) text.replace(at, workDir.size(), "<dir>");
  text = std::regex_replace(text, stamp, "$1<stamp> ");
  text = std::regex_replace(text, reportName, "Network Health_<time>");
  text = std::regex_replace(text, logName, "log_networkHealth_<time>");
  text = std::regex_replace(text, date, "<date>");
  text = std::regex_replace(text, pty, "<pty>");
  std::istringstream lines(text);
  std::string kept, moved;
  for (std::string line; std::getline(lines, line);) {
    const bool racing = line.find("Network Health Test Mode change") != std::string::npos ||
                        line.find("ZW_RequestNodeInfo has been initiated for node") != std::string::npos;
    (racing ? moved : kept) += line + "\n";
  }
  return moved.empty() ? text : kept + "<moved from their place>\n" + moved;
}

// Every stored row, table by table (by name) with the column names first, the rows of
// a table sorted; epoch seconds within [from, to] and UUIDs normalised.
std::string DumpStore(const std::string& path, long long from, long long to)
{
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open " + path;
  }
  static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  auto query = [&](const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return false;
    while (sqlite3_step(statement) == SQLITE_ROW) row(statement);
    sqlite3_finalize(statement);
    return true;
  };
  std::vector<std::string> tables;
  query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
        [&](sqlite3_stmt* s) { tables.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))); });
  std::string dump;
  for (const std::string& table : tables) {
    std::vector<std::string> rows;
    std::string header = table;
    const bool ok = query("SELECT * FROM \"" + table + "\"", [&](sqlite3_stmt* s) {
      const int columns = sqlite3_column_count(s);
      if (rows.empty() && header == table)
        for (int c = 0; c < columns; ++c) header += (c ? "," : "(") + std::string(sqlite3_column_name(s, c));
      std::string line;
      for (int c = 0; c < columns; ++c) {
        if (c) line += '|';
        const int type = sqlite3_column_type(s, c);
        if (type == SQLITE_NULL) {
          line += "NULL";
        } else if (type == SQLITE_INTEGER && sqlite3_column_int64(s, c) >= from && sqlite3_column_int64(s, c) <= to) {
          line += "<time>";
        } else {
          const std::string value = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
          line += std::regex_match(value, uuid) ? "<uuid>" : value;
        }
      }
      rows.push_back(line);
    });
    if (!ok) return "cannot read " + table;
    std::sort(rows.begin(), rows.end());
    dump += header + (header == table ? "\n" : ")\n");
    for (const std::string& row : rows) dump += row + "\n";
  }
  sqlite3_close(db);
  return dump;
}

// Where two texts first differ, with the lines around it.
std::string FirstDifference(const std::string& expected, const std::string& actual)
{
  std::istringstream a(expected), b(actual);
  std::string lineA, lineB;
  for (int number = 1;; ++number) {
    const bool moreA = bool(std::getline(a, lineA)), moreB = bool(std::getline(b, lineB));
    if (!moreA && !moreB) return "the texts differ only in their final newline";
    if (!moreA || !moreB || lineA != lineB)
      return "line " + std::to_string(number) + "\n  golden: " + (moreA ? lineA : "<end>") +
             "\n  now:    " + (moreB ? lineB : "<end>");
  }
}

struct Output {
  const char* golden;  // file name under tests/golden/demo-house/
  std::string text;    // what this run wrote, normalised
};

TEST(GoldenOutputs, DemoHouseFullTestWritesTheKeptBytes)
{
  CSimFixture sim("demo-house.json", 1);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CProgramRun run;
  const long long from = std::time(nullptr) - 1;
  const ProgramRunResult result =
      run.Run(sim.DevicePath(), "health-full\nmap map.svg\n", nullptr, FAULT_RUN_BOUND, {"--site", "demo-house"});
  const long long to = std::time(nullptr) + 1;
  ASSERT_TRUE(result.ended);
  ASSERT_EQ(result.exitStatus, 0);

  // The one file whose name starts with `prefix` and ends with `suffix`.
  auto file = [&](const std::string& prefix, const std::string& suffix = "") {
    std::vector<std::string> found;
    for (const std::string& path : run.FilesStartingWith(prefix))
      if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        found.push_back(path);
    return found.size() == 1 ? NormaliseText(ReadFile(found[0]), run.WorkDir())
                             : std::to_string(found.size()) + " files " + prefix + "*" + suffix;
  };
  std::string output;
  for (const std::string& line : result.output) output += line + "\n";
  const std::string report = "Z-Wave Network Health_";
  const std::vector<Output> outputs = {
      {"stdout.txt", NormaliseText(output, run.WorkDir())},
      {"log.txt", file("log_pts_")},
      {"health-log.txt", file("log_networkHealth_")},
      {"report.txt", file(report, ".txt")},
      {"report.json", file(report, ".json")},
      {"report.html", file(report, ".html")},
      {"map.svg", file("map.svg")},
      {"store.txt", DumpStore(run.WorkDir() + "/kelvra.db", from, to)},
  };

  const fs::path dir = fs::path(TestNetworksDir()).parent_path() / "golden" / "demo-house";
  const bool update = std::getenv("KT_UPDATE_GOLDEN") != nullptr;
  for (const Output& o : outputs) {
    SCOPED_TRACE(o.golden);
    if (update) {
      std::ofstream(dir / o.golden, std::ios::binary) << o.text;
      continue;
    }
    const std::string golden = ReadFile((dir / o.golden).string());
    ASSERT_FALSE(golden.empty()) << "no golden file " << (dir / o.golden);
    EXPECT_TRUE(golden == o.text) << FirstDifference(golden, o.text);
  }
}

}  // namespace
