// Start-up on a port: banner, port errors, a port without a Serial API module, port
// selection, and a full start against the simulator.
#include "network/startup.h"

#include "network/ports.h"
#include "services/logging.h"
#include "tests/fixtures/pty_peer.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/sim_fixture.h"
#include "ui/window_ops.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const BANNER = "Kelvratoolbox Ver. 0.0.6.0a - System started";

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    dir = fs::temp_directory_path() / ("kt_startup_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    previousDir = TheLogging().LogDirectory();
    TheLogging().SetLogDirectory(dir.string());
    echo = TheLogging().StdoutEcho();
    TheLogging().SetStdoutEcho(false);
    SetWindowOperations(window);
    CurrentNodeId.store(1);
  }
  void TearDown() override
  {
    StopLink();
    TheLogging().Flush();
    SetWindowOperations(nullptr);
    TheLogging().SetLogDirectory(previousDir);
    TheLogging().SetStdoutEcho(echo);
    SerialPortNames.clear();
    fs::remove_all(dir);
  }

  std::string ReadLog(const std::string& port) const
  {
    std::ifstream in(dir / MainLogFileName(port));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::shared_ptr<CRecordingWindow> window = std::make_shared<CRecordingWindow>();
  fs::path dir;
  std::string previousDir;
  bool echo = true;
};

TEST_F(StartupTest, PortThatCannotOpenDisablesTheButtons)
{
  std::string missing = (dir / "ttyMISSING").string();
  EXPECT_EQ(StartOnPort(missing.c_str()), START_PORT_ERROR);
  auto messages = window->Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 3),
            (std::vector<std::string>{BANNER, "Using serial port " + missing, "Com Port Error!"}));
  // Then, stamped, why and what to try.
  EXPECT_NE(messages[3].find(" " + missing + ": No such file or directory - is the stick plugged in?"),
            std::string::npos)
      << messages[3];
  EXPECT_FALSE(window->CommandButtonsEnabled());
  EXPECT_EQ(CurrentPortName(), missing);
}

TEST_F(StartupTest, OverlongPortNameIsRefusedAndShownCut)
{
  std::string name = "/dev/" + std::string(PORTS_MAX_NAME_LENGTH + 50, 'x');
  EXPECT_EQ(StartOnPort(name.c_str()), START_PORT_ERROR);
  auto messages = window->Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1], "Using serial port " + name.substr(0, PORTS_MAX_NAME_LENGTH));
  EXPECT_NE(messages[3].find(" port name longer than 255 characters"), std::string::npos) << messages[3];
}

TEST_F(StartupTest, NoSerialApiModuleLeavesTheNodeListEmpty)
{
  PtyPeer peer;
  ASSERT_TRUE(peer.Ok());
  auto started = std::async(std::launch::async, [&] { return StartOnPort(peer.Path().c_str()); });
  peer.ExpectRequest(0x15);
  const std::string junk = "Junk 1.0";
  std::vector<uint8_t> answer(junk.begin(), junk.end());
  answer.push_back(0);
  answer.push_back(0x01);
  peer.Respond(0x15, answer);
  ASSERT_EQ(started.get(), START_NO_MODULE);

  auto messages = window->Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], BANNER);
  EXPECT_EQ(messages[1], "Using serial port " + peer.Path());
  EXPECT_NE(messages[2].find("No Serial API module detected, [libtype 0]- check serial connections."),
            std::string::npos)
      << messages[2];
  EXPECT_TRUE(window->NodeRows().empty());
  EXPECT_TRUE(window->CommandButtonsEnabled()) << "buttons keep their state";

  ASSERT_TRUE(TheLogging().Flush());
  std::string log = ReadLog(peer.Path());
  EXPECT_NE(log.find("No Serial API module detected"), std::string::npos);
  EXPECT_EQ(log.find("Kelvratoolbox"), std::string::npos) << "the banner is not logged";
}

TEST_F(StartupTest, SelectPortAcceptsOnlyListedPorts)
{
  SerialPortNames = {(dir / "ttyA").string(), (dir / "ttyB").string()};
  EXPECT_FALSE(SelectPort(PORT_MENU_FIRST_COMMAND - 1));
  EXPECT_FALSE(SelectPort(PORT_MENU_FIRST_COMMAND + 2)) << "one past the last port";
  EXPECT_TRUE(window->Calls().empty());

  EXPECT_TRUE(SelectPort(PORT_MENU_FIRST_COMMAND + 1));
  EXPECT_EQ(CurrentPortName(), SerialPortNames[1]);
  auto calls = window->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "NodeList_Clear()");
  EXPECT_EQ(window->Messages().front(), BANNER);
}

TEST_F(StartupTest, SimulatedModuleStartsAndSkipsTheControllerAsCurrentNode)
{
  CSimFixture sim;
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  ASSERT_EQ(StartOnPort(sim.DevicePath().c_str()), START_OK);
  auto messages = window->Messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[2], "Z-Wave 4.05 - Controller Static");
  EXPECT_EQ(window->NodeRows().size(), 12u);
  EXPECT_EQ(CurrentNodeId.load(), 2) << "the controller is node 1";
}

}  // namespace
