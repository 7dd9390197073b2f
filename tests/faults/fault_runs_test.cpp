// The program against the simulator with its fault switches: each switch alone
// and random mixes, applied at start-up, once a full health test has begun and
// once a ping sweep has begun. Every run must end by itself within the bound,
// never crash, say what failed, write its health report and keep every log
// line it showed.
#include <gtest/gtest.h>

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

const std::vector<std::string>& FaultSwitches() {
  static const std::vector<std::string> switches = {
      "fault nak 3",         "fault can 3",        "fault silence 4",    "fault garbage 40",
      "fault badchecksum 3", "fault truncate 3",   "fault late 6000 1",  "fault noresponse 2",
      "fault nocallback 2",  "fault dupcallback 2"};
  return switches;
}

// The faults applied at each of the three moments.
struct FaultPlan {
  std::string name;
  std::vector<std::string> atStart, atHealth, atPing;
};

// CTest names show the plan's name, not its bytes.
void PrintTo(const FaultPlan& plan, std::ostream* out) { *out << plan.name; }

FaultPlan Single(const std::string& fault) {
  std::string name = fault.substr(6);
  name = name.substr(0, name.find(' '));
  return {name, {fault}, {fault}, {fault}};
}

// Two or three switches at each moment, drawn from `seed`.
FaultPlan Mixed(unsigned seed) {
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

std::vector<FaultPlan> AllPlans() {
  std::vector<FaultPlan> plans;
  for (const std::string& fault : FaultSwitches()) plans.push_back(Single(fault));
  for (unsigned seed : {1u, 2u, 3u}) plans.push_back(Mixed(seed));
  return plans;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

void Apply(CSimFixture& sim, const std::vector<std::string>& faults) {
  for (const std::string& fault : faults) {
    const std::string reply = sim.Control(fault);
    ASSERT_EQ(reply.rfind("error:", 0), std::string::npos) << fault << ": " << reply;
  }
}

// Stamped lines the program showed that are missing from its log files.
std::vector<std::string> LinesMissingFromLogs(const ProgramRunResult& result, const CProgramRun& run) {
  static const std::regex stamped(R"(^\d{8}-\d\d\.\d\d\.\d\d\.\d{3} .*)");
  const std::vector<std::string> logLines = run.LinesOfFiles("log_");
  const std::set<std::string> logged(logLines.begin(), logLines.end());
  std::vector<std::string> missing;
  for (const std::string& line : result.output)
    if (std::regex_match(line, stamped) && !logged.count(line)) missing.push_back(line);
  return missing;
}

std::string Tail(const ProgramRunResult& result) {
  std::string text;
  const size_t from = result.output.size() > 25 ? result.output.size() - 25 : 0;
  for (size_t i = from; i < result.output.size(); ++i) text += result.output[i] + "\n";
  return text;
}

void ExpectSoundRun(const ProgramRunResult& result, const CProgramRun& run) {
  ASSERT_TRUE(result.ended) << "no end within " << FAULT_RUN_BOUND.count() << " s\n" << Tail(result);
  ASSERT_FALSE(result.signalled) << "the program crashed\n" << Tail(result);
  EXPECT_TRUE(result.exitStatus >= 0 && result.exitStatus <= 2) << result.exitStatus;
  EXPECT_EQ(LinesMissingFromLogs(result, run), std::vector<std::string>{});
}

class FaultRunTest : public ::testing::TestWithParam<FaultPlan> {};

TEST_P(FaultRunTest, EndsReportsAndKeepsItsLog) {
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

// The module goes away in the middle of a full health test: the test ends with
// a message and a report of what was measured; the program then starts and
// works again on a port that works.
TEST(DeviceGoneTest, HealthTestEndsWithReportAndALaterRunWorks) {
  {
    CSimFixture sim("demo-house.json", 7);
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    CProgramRun run;
    bool gone = false;
    const ProgramRunResult result = run.Run(sim.DevicePath(), "health-full\n", [&](const std::string& line) {
      if (!gone && line.find(FAULT_HEALTH_STARTED) != std::string::npos) {
        gone = true;
        sim.Control("fault gone");
      }
    });
    ExpectSoundRun(result, run);
    ASSERT_TRUE(gone) << Tail(result);
    EXPECT_NE(result.exitStatus, 0) << Tail(result);
    EXPECT_FALSE(run.FilesStartingWith("Z-Wave Network Health_").empty()) << "no health report\n" << Tail(result);
  }
  CSimFixture sim("demo-house.json", 7);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CProgramRun run;
  const ProgramRunResult result = run.Run(sim.DevicePath(), "version\nnodes\n", nullptr);
  ExpectSoundRun(result, run);
  EXPECT_EQ(result.exitStatus, 0) << Tail(result);
}

}  // namespace
