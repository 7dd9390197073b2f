// The program against the simulator with its fault switches: each switch alone
// and random mixes, applied at start-up, once a full health test has begun and
// once a ping sweep has begun. Every run must end by itself within the bound,
// never crash, say what failed, write its health report and keep every log
// line it showed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/faults/program_run.h"
#include "tests/fixtures/sim_fixture.h"

namespace {

constexpr const char* FAULT_HEALTH_STARTED = "Network Health Test Mode change from 0 to";
constexpr const char* FAULT_PING_STARTED = "Ping Node - Start";
constexpr const char* FAULT_COMMANDS = "health-full\nping-all\n";

const std::vector<std::string>& FaultSwitches()
{
  static const std::vector<std::string> switches = {
      "fault nak 3",      "fault can 3",       "fault silence 4",    "fault garbage 40",   "fault badchecksum 3",
      "fault truncate 3", "fault late 6000 1", "fault noresponse 2", "fault nocallback 2", "fault dupcallback 2"};
  return switches;
}

// The faults applied at each of the three moments.
struct FaultPlan {
  std::string name;
  std::vector<std::string> atStart, atHealth, atPing;
};

// CTest names show the plan's name, not its bytes.
void PrintTo(const FaultPlan& plan, std::ostream* out) { *out << plan.name; }

FaultPlan Single(const std::string& fault)
{
  std::string name = fault.substr(6);
  name = name.substr(0, name.find(' '));
  return {name, {fault}, {fault}, {fault}};
}

// Two or three switches at each moment, drawn from `seed`.
FaultPlan Mixed(unsigned seed)
{
  std::mt19937 random(seed);
  auto draw = [&] {
    std::vector<std::string> picked;
    const int count = 2 + int(random() % 2);
    for (int i = 0; i < count; ++i) picked.push_back(FaultSwitches()[random() % FaultSwitches().size()]);
    return picked;
  };
  FaultPlan plan{"mixed_seed" + std::to_string(seed), draw(), draw(), draw()};
  return plan;
}

std::vector<FaultPlan> AllPlans()
{
  std::vector<FaultPlan> plans;
  for (const std::string& fault : FaultSwitches()) plans.push_back(Single(fault));
  for (unsigned seed : {1u, 2u, 3u}) plans.push_back(Mixed(seed));
  return plans;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

void Apply(CSimFixture& sim, const std::vector<std::string>& faults)
{
  for (const std::string& fault : faults) {
    const std::string reply = sim.Control(fault);
    ASSERT_EQ(reply.rfind("error:", 0), std::string::npos) << fault << ": " << reply;
  }
}

// Stamped lines the program showed that are missing from its log files.
std::vector<std::string> LinesMissingFromLogs(const ProgramRunResult& result, const CProgramRun& run)
{
  static const std::regex stamped(R"(^\d{8}-\d\d\.\d\d\.\d\d\.\d{3} .*)");
  const std::vector<std::string> logLines = run.LinesOfFiles("log_");
  const std::set<std::string> logged(logLines.begin(), logLines.end());
  std::vector<std::string> missing;
  for (const std::string& line : result.output)
    if (std::regex_match(line, stamped) && !logged.count(line)) missing.push_back(line);
  return missing;
}

std::string Tail(const ProgramRunResult& result)
{
  std::string text;
  const size_t from = result.output.size() > 25 ? result.output.size() - 25 : 0;
  for (size_t i = from; i < result.output.size(); ++i) text += result.output[i] + "\n";
  return text;
}

void ExpectSoundRun(const ProgramRunResult& result, const CProgramRun& run)
{
  ASSERT_TRUE(result.ended) << "no end within " << FAULT_RUN_BOUND.count() << " s\n" << Tail(result);
  ASSERT_FALSE(result.signalled) << "the program crashed\n" << Tail(result);
  EXPECT_TRUE(result.exitStatus >= 0 && result.exitStatus <= 4) << result.exitStatus;
  EXPECT_EQ(LinesMissingFromLogs(result, run), std::vector<std::string>{});
}

class FaultRunTest : public ::testing::TestWithParam<FaultPlan> {};

TEST_P(FaultRunTest, EndsReportsAndKeepsItsLog)
{
  const FaultPlan& plan = GetParam();
  CSimFixture sim("demo-house.json", 7);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CProgramRun run;
  Apply(sim, plan.atStart);
  bool healthSeen = false, pingSeen = false;
  const ProgramRunResult result = run.Run(sim.DevicePath(), FAULT_COMMANDS, [&](const std::string& line) {
    if (!healthSeen && line.find(FAULT_HEALTH_STARTED) != std::string::npos) {
      healthSeen = true;
      Apply(sim, plan.atHealth);
    } else if (!pingSeen && line.find(FAULT_PING_STARTED) != std::string::npos) {
      pingSeen = true;
      Apply(sim, plan.atPing);
    }
  });
  ExpectSoundRun(result, run);
  if (HasFatalFailure()) return;

  if (result.exitStatus == 2) {
    // Start-up did not find the module: the program says so.
    EXPECT_TRUE(Contains(result.output, "No Serial API module detected")) << Tail(result);
    return;
  }
  ASSERT_TRUE(healthSeen) << Tail(result);
  EXPECT_FALSE(run.FilesStartingWith("Z-Wave Network Health_").empty()) << "no health report\n" << Tail(result);
  EXPECT_TRUE(pingSeen) << Tail(result);
  EXPECT_TRUE(Contains(result.output, "Ping Node - End")) << Tail(result);
  if (result.exitStatus != 0) {
    EXPECT_TRUE(Contains(result.output, "fail") || Contains(result.output, "Fail")) << Tail(result);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultRunTest, ::testing::ValuesIn(AllPlans()),
                         [](const ::testing::TestParamInfo<FaultPlan>& info) { return info.param.name; });

// When a run is cut short, in the moments it can be cut.
enum class CutMoment { START_UP, TEST_START, MID_TEST };
// Nodes 2 and 3 are done, node 4 has just begun.
const char* const CUT_MID_TEST_LINE = "Starting Z-Wave Network Health for Node 004";

bool ReachedMoment(CutMoment moment, const std::string& line)
{
  switch (moment) {
    case CutMoment::START_UP: return line.find("System started") != std::string::npos;
    case CutMoment::TEST_START: return line.find(FAULT_HEALTH_STARTED) != std::string::npos;
    case CutMoment::MID_TEST: return line.find(CUT_MID_TEST_LINE) != std::string::npos;
  }
  return false;
}

// Nodes whose six rounds completed, by the summary lines the program showed.
std::set<int> CompletedNodesShown(const ProgramRunResult& result)
{
  static const std::regex completed(R"(Z-Wave Network Health for nodeID (\d{3}) completed$)");
  std::set<int> nodes;
  std::smatch match;
  for (const std::string& line : result.output)
    if (std::regex_search(line, match, completed)) nodes.insert(std::stoi(match[1]));
  return nodes;
}

struct ReportSeen {
  bool found = false;
  std::set<int> rated;  // node blocks of the report
  std::string ended;    // "Test ended: ..." without the time
};

ReportSeen ReadHealthReport(const CProgramRun& run)
{
  ReportSeen report;
  static const std::regex block(R"(^Z-Wave Network Health for Node (\d{3})$)");
  static const std::regex ended(R"(^Test ended: (.*) at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)");
  for (const std::string& path : run.FilesStartingWith("Z-Wave Network Health_")) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".txt") != 0) continue;
    report.found = true;
  }
  std::smatch match;
  for (const std::string& line : run.LinesOfFiles("Z-Wave Network Health_")) {
    if (std::regex_match(line, match, block)) report.rated.insert(std::stoi(match[1]));
    if (std::regex_match(line, match, ended)) report.ended = match[1];
  }
  return report;
}

// A cut-short full test: its one report says how it ended and rates exactly the
// nodes whose six rounds were completed (and shown) before the cut.
void ExpectCutShortReport(const ProgramRunResult& result, const CProgramRun& run, CutMoment moment,
                          const std::string& howEnded)
{
  const ReportSeen report = ReadHealthReport(run);
  if (moment == CutMoment::START_UP) {
    // No test ran: nothing was measured and no report claims otherwise.
    EXPECT_FALSE(report.found) << Tail(result);
    return;
  }
  ASSERT_TRUE(report.found) << "no health report\n" << Tail(result);
  // One report: its text, its JSON twin and its HTML page.
  const std::vector<std::string> files = run.FilesStartingWith("Z-Wave Network Health_");
  for (const std::string ext : {".txt", ".json", ".html"}) {
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [&](const std::string& f) { return f.ends_with(ext); }), 1)
        << ext;
  }
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(report.ended, howEnded) << Tail(result);
  EXPECT_EQ(report.rated, CompletedNodesShown(result)) << Tail(result);
  if (moment == CutMoment::MID_TEST) {
    EXPECT_GE(report.rated.size(), 2u);
  }
}

struct DeviceLossCase {
  const char* name;
  CutMoment moment;
};

class DeviceGoneTest : public ::testing::TestWithParam<DeviceLossCase> {};

// The module goes away: a running test ends at once with a report of what was
// measured; the program exits non-zero.
TEST_P(DeviceGoneTest, TestEndsAtTheLossWithAReportOfTheCompletedNodes)
{
  const CutMoment moment = GetParam().moment;
  CSimFixture sim("demo-house.json", 7);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CProgramRun run;
  bool gone = false;
  const ProgramRunResult result = run.Run(sim.DevicePath(), "health-full\n", [&](const std::string& line) {
    if (!gone && ReachedMoment(moment, line)) {
      gone = true;
      sim.Control("fault gone");
    }
  });
  ExpectSoundRun(result, run);
  ASSERT_TRUE(gone) << Tail(result);
  EXPECT_NE(result.exitStatus, 0) << Tail(result);
  EXPECT_FALSE(Contains(result.output, "counted as failed")) << Tail(result);
  if (moment == CutMoment::START_UP) return;  // start-up itself fails: whether a test starts depends on timing
  ExpectCutShortReport(result, run, moment, "port lost");
  EXPECT_EQ(result.exitStatus, 4) << Tail(result);
}

INSTANTIATE_TEST_SUITE_P(Moments, DeviceGoneTest,
                         ::testing::Values(DeviceLossCase{"start_up", CutMoment::START_UP},
                                           DeviceLossCase{"test_start", CutMoment::TEST_START},
                                           DeviceLossCase{"mid_test", CutMoment::MID_TEST}),
                         [](const ::testing::TestParamInfo<DeviceLossCase>& info) { return info.param.name; });

// After a lost port the program starts and works again on a port that works.
TEST(DeviceGoneAfterTest, ALaterRunWorks)
{
  CSimFixture sim("demo-house.json", 7);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CProgramRun run;
  const ProgramRunResult result = run.Run(sim.DevicePath(), "version\nnodes\n", nullptr);
  ExpectSoundRun(result, run);
  EXPECT_EQ(result.exitStatus, 0) << Tail(result);
}

struct StopSignalCase {
  const char* name;
  int signo;
  CutMoment moment;
  bool twice;  // a second SIGINT once the first has been acknowledged
};

class StopSignalTest : public ::testing::TestWithParam<StopSignalCase> {};

// SIGINT/SIGTERM: acknowledged at once with a stamped line; the test stops as the
// window's stop would (a second SIGINT ends at once), the report holds what was
// measured, and every line shown is in the log.
TEST_P(StopSignalTest, RunStopsWithAReportOfWhatWasMeasured)
{
  const StopSignalCase& c = GetParam();
  CSimFixture sim("demo-house.json", 7);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CProgramRun run;
  bool sent = false, sentAgain = false;
  const ProgramRunResult result = run.Run(sim.DevicePath(), "health-full\n", [&](const std::string& line) {
    if (!sent && ReachedMoment(c.moment, line)) {
      sent = true;
      run.Signal(c.signo);
    } else if (sent && c.twice && !sentAgain && line.find("received - stopping") != std::string::npos) {
      sentAgain = true;
      run.Signal(SIGINT);
    }
  });
  ASSERT_TRUE(result.ended) << Tail(result);
  ASSERT_FALSE(result.signalled) << Tail(result);
  ASSERT_TRUE(sent) << Tail(result);
  EXPECT_EQ(result.exitStatus, 128 + (c.twice ? SIGINT : c.signo)) << Tail(result);
  EXPECT_EQ(LinesMissingFromLogs(result, run), std::vector<std::string>{});
  const std::string name = c.signo == SIGTERM ? "SIGTERM" : "SIGINT";
  static const std::regex stamped(R"(^\d{8}-\d\d\.\d\d\.\d\d\.\d{3} )");
  bool acknowledged = false;
  for (const std::string& line : result.output)
    if (std::regex_search(line, stamped) && line.find(name + " received - stopping") != std::string::npos)
      acknowledged = true;
  EXPECT_TRUE(acknowledged) << Tail(result);
  ExpectCutShortReport(result, run, c.moment, c.twice ? "program ended" : "stopped");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopSignalTest,
    ::testing::Values(StopSignalCase{"sigint_start_up", SIGINT, CutMoment::START_UP, false},
                      StopSignalCase{"sigterm_start_up", SIGTERM, CutMoment::START_UP, false},
                      StopSignalCase{"sigint_test_start", SIGINT, CutMoment::TEST_START, false},
                      StopSignalCase{"sigterm_test_start", SIGTERM, CutMoment::TEST_START, false},
                      StopSignalCase{"sigint_mid_test", SIGINT, CutMoment::MID_TEST, false},
                      StopSignalCase{"sigterm_mid_test", SIGTERM, CutMoment::MID_TEST, false},
                      StopSignalCase{"sigint_twice_mid_test", SIGINT, CutMoment::MID_TEST, true}),
    [](const ::testing::TestParamInfo<StopSignalCase>& info) { return info.param.name; });

// Maintenance mode under SIGTERM (what systemd sends): it stops cleanly, says so
// and keeps its log.
TEST(MaintenanceStopSignalTest, SigtermStopsMaintenanceCleanly)
{
  CSimFixture sim("demo-house.json", 7);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CProgramRun run;
  bool sent = false;
  const ProgramRunResult result = run.Run(sim.DevicePath(), "maintenance\n", [&](const std::string& line) {
    if (!sent && line.find("Network Health Maintenance Mode started") != std::string::npos) {
      sent = true;
      run.Signal(SIGTERM);
    }
  });
  ASSERT_TRUE(result.ended) << Tail(result);
  ASSERT_TRUE(sent) << Tail(result);
  EXPECT_EQ(result.exitStatus, 128 + SIGTERM) << Tail(result);
  EXPECT_TRUE(Contains(result.output, "SIGTERM received - stopping")) << Tail(result);
  EXPECT_TRUE(Contains(result.output, "Network Health Maintenance Mode stopped")) << Tail(result);
  EXPECT_FALSE(run.FilesStartingWith("log_networkHealth_").empty());
  EXPECT_EQ(LinesMissingFromLogs(result, run), std::vector<std::string>{});
}

}  // namespace
