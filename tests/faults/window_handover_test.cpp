// kelvratools hands the window over to kelvratools-window from its own folder, with the same
// arguments, only when a display is there; otherwise, or when that program is missing or
// cannot be started, it says why and runs headless. Each case runs a copy of the program
// in a folder of its own, beside a stand-in window program that prints what it was given.
#include <gtest/gtest.h>
#include "tests/fixtures/test_paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/faults/program_exec.h"
#include "tests/faults/program_run.h"

namespace {

constexpr std::chrono::seconds HANDOVER_BOUND{30};

enum class Window { Missing, StandIn, NotExecutable };

struct HandoverCase {
  const char* name;
  Window window;
  bool display;
  int exitStatus;
  const char* err;  // on standard error; "" for none
  bool handedOver;
};

void PrintTo(const HandoverCase& c, std::ostream* out) { *out << c.name; }

// Sets or clears an environment variable for one scope.
class CEnvSetting {
 public:
  CEnvSetting(const char* name, const char* value) : name_(name)
  {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~CEnvSetting()
  {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  CEnvSetting(const CEnvSetting&) = delete;
  CEnvSetting& operator=(const CEnvSetting&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class WindowHandover : public ::testing::TestWithParam<HandoverCase> {};

TEST_P(WindowHandover, HandsOverOrRunsHeadlessSayingWhy)
{
  const HandoverCase& c = GetParam();
  if (*TestProgramPath() == '\0') GTEST_SKIP() << "the program is not built";
  CProgramRun dir;
  namespace fs = std::filesystem;
  const std::string folder = dir.WorkDir() + "/bin";
  fs::create_directory(folder);
  const std::string program = folder + "/kelvratools";
  fs::copy_file(TestProgramPath(), program);
  const std::string window = folder + "/kelvratools-window";
  if (c.window != Window::Missing) {
    std::ofstream(window) << "#!/bin/sh\necho \"window $0\"\nfor a in \"$@\"; do echo \"arg $a\"; done\nexit 7\n";
    ::chmod(window.c_str(), c.window == Window::StandIn ? 0755 : 0644);
  }

  CEnvSetting display("DISPLAY", nullptr);
  CEnvSetting wayland("WAYLAND_DISPLAY", nullptr);
  CEnvSetting platform("QT_QPA_PLATFORM", c.display ? "offscreen" : nullptr);
  // Never searched on PATH: a folder there with another window program changes nothing.
  const std::string decoy = dir.WorkDir() + "/path";
  fs::create_directory(decoy);
  std::ofstream(decoy + "/kelvratools-window") << "#!/bin/sh\necho decoy\nexit 9\n";
  ::chmod((decoy + "/kelvratools-window").c_str(), 0755);
  CEnvSetting path("PATH", (decoy + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")).c_str());

  const std::vector<std::string> args = {"--simulate", "--no-db", "--log-dir", dir.WorkDir(), "--run", "version"};
  const ProgramExecResult r = ExecProgram(program, args, "", HANDOVER_BOUND, dir.WorkDir());
  const std::string shown = "stdout:\n" + r.out + "stderr:\n" + r.err;
  ASSERT_TRUE(r.ended) << shown;
  EXPECT_FALSE(r.signalled) << shown;
  EXPECT_EQ(r.exitStatus, c.exitStatus) << shown;
  EXPECT_EQ(r.out.find("decoy"), std::string::npos) << shown;
  if (*c.err != '\0') {
    std::string expected = c.err;
    const size_t at = expected.find("WINDOW");
    if (at != std::string::npos) expected.replace(at, 6, window);
    EXPECT_NE(r.err.find(expected), std::string::npos) << shown;
  }
  std::string given = "window " + window + "\n";
  for (const std::string& a : args) given += "arg " + a + "\n";
  if (c.handedOver) {
    EXPECT_EQ(r.out, given) << shown;
  } else {
    EXPECT_EQ(r.out.find("window "), std::string::npos) << shown;
    // Headless: the command ran on the simulator.
    EXPECT_NE(r.out.find("Static protocol Version"), std::string::npos) << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowHandover,
    ::testing::Values(
        HandoverCase{"DisplayHandsOverWithTheSameArguments", Window::StandIn, true, 7, "", true},
        HandoverCase{"NoDisplayRunsHeadless", Window::StandIn, false, 0,
                     "kelvratools: no display, running headless\n", false},
        HandoverCase{"MissingWindowRunsHeadless", Window::Missing, true, 0,
                     "kelvratools: no window front end in this build, running headless\n", false},
        HandoverCase{"WindowThatCannotStartRunsHeadless", Window::NotExecutable, true, 0,
                     "kelvratools: cannot start the window (WINDOW: Permission denied), running headless\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
