// The frames the program sends a classic module, byte for byte: the start-up
// and a full health test of the demo house against recordings. A change to any
// request a classic module sees shows here as the first differing frame.
// KT_RECORD_LINE=1 writes the recordings afresh (after a deliberate change).
#include <gtest/gtest.h>
#include "tests/fixtures/test_paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "health/commands.h"
#include "health/engine.h"
#include "health/report.h"
#include "network/startup.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/sim_fixture.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

std::string RecordingPath(const std::string& name) { return std::string(TestNetworksDir()) + "/../recorded/" + name; }

std::string FrameText(const std::vector<uint8_t>& frame)
{
  std::string text;
  char hex[4];
  for (uint8_t b : frame) {
    std::snprintf(hex, sizeof hex, text.empty() ? "%02X" : " %02X", b);
    text += hex;
  }
  return text;
}

std::vector<std::string> Lines(const Frames& frames)
{
  std::vector<std::string> lines;
  for (const auto& f : frames) lines.push_back(FrameText(f));
  return lines;
}

// Compares with the recording (or writes it when asked); names the first difference.
void ExpectRecorded(const std::string& name, const Frames& frames)
{
  const std::vector<std::string> got = Lines(frames);
  const std::string path = RecordingPath(name);
  const char* write = std::getenv("KT_RECORD_LINE");
  if (write != nullptr && std::string(write) == "1") {
    std::ofstream out(path);
    for (const auto& line : got) out << line << "\n";
    ASSERT_TRUE(out.good()) << path;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path << " is missing";
  std::vector<std::string> want;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) want.push_back(line);
  for (size_t i = 0; i < want.size() && i < got.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << name << ": frame " << i + 1 << " differs";
  EXPECT_EQ(got.size(), want.size()) << name << ": frame count";
}

TEST(RecordedLineTest, DemoHouseStartUpAndFullTestSendTheRecordedFrames)
{
  CSimFixture sim("demo-house.json");
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  sim.Simulator().SetRecordHostFrames(true);
  CScopedRecordingWindow window;
  const auto reportDir = std::filesystem::temp_directory_path() / ("kt_recorded_line_" + std::to_string(::getpid()));
  std::filesystem::remove_all(reportDir);
  std::filesystem::create_directories(reportDir);
  NetworkHealth_SetReportDirectory(reportDir.string());
  NetworkHealth_InstallHooks();

  ASSERT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);
  ExpectRecorded("demo-house-startup.txt", sim.Simulator().TakeHostFrames());

  EXPECT_TRUE(HealthCommand_FullNetwork());
  ExpectRecorded("demo-house-health-full.txt", sim.Simulator().TakeHostFrames());

  StopLink();
  NetworkHealth_SetContext(nullptr);
  NetworkHealth_SetReportDirectory("");
  std::filesystem::remove_all(reportDir);
}

}  // namespace
