// Both programs refuse a start they cannot carry out: at once, with a status
// that says so and a message naming the cause, and without crashing.
#include <gtest/gtest.h>
#include "tests/fixtures/test_paths.h"

#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/faults/program_exec.h"
#include "tests/faults/program_run.h"

namespace {

// The bound for a single start; a refusal should come well within it.
constexpr std::chrono::seconds REFUSAL_BOUND{20};

// Both streams are attached to each failed expectation.
std::string Shown(const ProgramExecResult& r) { return "stdout:\n" + r.out + "stderr:\n" + r.err; }

// kelvra-sim with start-up control commands, one of them refused.
struct SimControlCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // on standard error
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const SimControlCase& c, std::ostream* out) { *out << c.name; }

class SimRefusesControl : public ::testing::TestWithParam<SimControlCase> {};

TEST_P(SimRefusesControl, ExitsTwoBeforeServing)
{
  const SimControlCase& c = GetParam();
  CProgramRun dir;
  // The pseudo-terminal's path is inside the run's folder, so the last check can tell whether it
  // was made.
  const std::string pty = dir.WorkDir() + "/zw";
  std::vector<std::string> args = {"--pty", pty};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // "quit" on standard input lets a start that wrongly serves still end within the bound.
  const ProgramExecResult r = ExecProgram(TestSimProgramPath(), args, "quit\n", REFUSAL_BOUND);
  ASSERT_TRUE(r.ended) << Shown(r);
  EXPECT_EQ(r.exitStatus, 2) << Shown(r);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << Shown(r);
  // "serving" on standard output would mean the refusal came after the program began serving.
  EXPECT_EQ(r.out.find("serving"), std::string::npos) << Shown(r);
  struct stat info;
  EXPECT_NE(::lstat(pty.c_str(), &info), 0) << "the pseudo-terminal was made";
}

// The lambda turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimRefusesControl,
    ::testing::Values(
        SimControlCase{"UnknownCommand",
                       {"--control", "frobnicate 3"},
                       "kelvra-sim: --control \"frobnicate 3\": error: unknown command \"frobnicate\" (try help)"},
        SimControlCase{"BadArgument", {"--control", "fault nak many"}, "error: fault nak needs a count"},
        SimControlCase{"UnknownEmulation",
                       {"--emulate", "fast"},
                       "kelvra-sim: --emulate fast: error: emulate wire|radio on|off"},
        SimControlCase{"RefusedAfterAccepted",
                       {"--control", "fault nak 1", "--emulate", "wire", "--control", "press 300"},
                       "--control \"press 300\": error: press needs a node ID 1..232"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimStartControls, AcceptedOnesAreAppliedAndServed)
{
  CProgramRun dir;
  const ProgramExecResult r = ExecProgram(
      TestSimProgramPath(), {"--pty", dir.WorkDir() + "/zw", "--control", "fault nak 1", "--emulate", "wire"},
      "quit\n", REFUSAL_BOUND);
  ASSERT_TRUE(r.ended) << Shown(r);
  EXPECT_EQ(r.exitStatus, 0) << Shown(r);
  EXPECT_NE(r.out.find("serving"), std::string::npos) << Shown(r);
  // The accepted controls are echoed in the order they were given, before standard input is read.
  EXPECT_NE(r.out.find("fault nak 1\nwire emulation on\n"), std::string::npos) << Shown(r);
}

// A network file nested far deeper than any description needs.
TEST(DeeplyNestedNetworkFile, BothProgramsRefuseItNamingTheFile)
{
  CProgramRun dir;
  const std::string file = dir.WorkDir() + "/deep.json";
  // 100000 brackets go far past the 64-level limit named in the expected message.
  const size_t levels = 100000;
  std::ofstream(file) << R"({"controller":{},"nodes":[{"id":)" << std::string(levels, '[') << std::string(levels, ']')
                      << "}]}";
  const std::string expected = file + ": (syntax): nested deeper than 64 levels";

  const ProgramExecResult sim =
      ExecProgram(TestSimProgramPath(), {"--pty", dir.WorkDir() + "/zw", "--network", file}, "", REFUSAL_BOUND);
  ASSERT_TRUE(sim.ended) << Shown(sim);
  EXPECT_FALSE(sim.signalled) << Shown(sim);
  // The simulator only has to fail; the tools program must exit with exactly 2.
  EXPECT_NE(sim.exitStatus, 0) << Shown(sim);
  EXPECT_NE(sim.err.find(expected), std::string::npos) << Shown(sim);

  const ProgramExecResult tools = ExecProgram(
      TestProgramPath(), {"--headless", "--simulate=" + file, "--log-dir", dir.WorkDir()}, "", REFUSAL_BOUND);
  ASSERT_TRUE(tools.ended) << Shown(tools);
  EXPECT_FALSE(tools.signalled) << Shown(tools);
  EXPECT_EQ(tools.exitStatus, 2) << Shown(tools);
  // The tools program may print the cause on either stream.
  EXPECT_NE((tools.out + tools.err).find(expected), std::string::npos) << Shown(tools);
}

}  // namespace
