#include "health/commands.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "health/engine.h"
#include "health/neighbors.h"
#include "health/powerlevel.h"
#include "health/powerlevel_manager.h"
#include "health/report.h"
#include "health/repeater.h"
#include "link/serialapi.h"
#include "network/node_table.h"
#include "services/logging.h"
#include "ui/window_ops.h"

namespace {

constexpr std::chrono::seconds POWER_TEST_WAIT{POWERLEVEL_TIMEOUT_SECONDS + 5};
constexpr size_t MESSAGE_LEN = 256;

std::mutex powerLock;
std::condition_variable powerDone;
bool powerResultIn = false;

void AddResultLine(const PowerLevelTestResult& result)
{
  char line[MESSAGE_LEN];
  std::snprintf(line, sizeof line, "\n%s : Node %u and  %u, POW = %u transmit = %u / %u \n",
                PowerLevelStatusName(result.status), result.source, result.destination, result.powerLevel,
                static_cast<unsigned>(result.acknowledged), static_cast<unsigned>(result.frames));
  MessageList_Add(line);
}

void OnPowerTestResult(PowerLevelTestResult result)
{
  AddResultLine(result);
  {
    std::lock_guard<std::mutex> lock(powerLock);
    powerResultIn = true;
  }
  powerDone.notify_all();
}

void OnManagerResults(const PowerLevelManagerResult& link1, const PowerLevelManagerResult& link2)
{
  for (const PowerLevelManagerResult* record : {&link1, &link2}) {
    std::printf("\n\nPowerLevelTestManager result:\n");
    std::printf("  Status on Nodes %u <-> %u: ", record->result.source, record->result.destination);
    switch (record->code) {
      case POWLEV_MAN_SUCCESS: std::printf("POWLEV_MAN_SUCCESS\n"); break;
      case POWLEV_MAN_WARNING_OVER_INSTALLER_LEVEL: std::printf("POWLEV_MAN_WARNING_OVER_INSTALLER_LEVEL\n"); break;
      case POWLEV_MAN_FAILED: std::printf("POWLEV_MAN_FAILED\n"); break;
      case POWLEV_MAN_WAITING: std::printf("POWLEV_MAN_WAITING\n"); break;
      default: break;
    }
    AddResultLine(record->result);
  }
  std::fflush(stdout);
}

bool RunTest(int32_t mode, std::chrono::milliseconds idleLimit)
{
  if (TestBusy.load() != 0 || NetworkHealth_TestActive()) {
    LogPrint("Network Health Test not started - a test is already in progress");
    return false;
  }
  const std::string previousReport = NetworkHealth_LastReportPath();
  NetworkHealth_TestCommand(mode);
  if (!NetworkHealth_WaitTestEnd(idleLimit)) {
    LogPrint("Network Health Test made no progress for %lld s - stopping it",
             static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(idleLimit).count()));
    HealthCommand_StopTest(idleLimit);
    return false;
  }
  const std::string report = NetworkHealth_LastReportPath();
  return !report.empty() && report != previousReport;
}

}  // namespace

uint8_t HealthCommand_ParseNodeId(const char* text)
{
  unsigned value = 0;
  if (text == nullptr) return 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > 255) return 0;
  }
  return static_cast<uint8_t>(value);
}

bool HealthCommand_FullNetwork(std::chrono::milliseconds idleLimit)
{
  return RunTest(HEALTH_TEST_MODE_FULL, idleLimit);
}

bool HealthCommand_CurrentNode(uint8_t nodeId, std::chrono::milliseconds idleLimit)
{
  if (nodeId != 0) CurrentNodeId = nodeId;
  return RunTest(HEALTH_TEST_MODE_SINGLE, idleLimit);
}

bool HealthCommand_StopTest(std::chrono::milliseconds idleLimit)
{
  NetworkHealth_StopTest();
  return NetworkHealth_WaitTestEnd(idleLimit);
}

bool HealthCommand_PowerTest(uint8_t source, uint8_t destination, uint8_t powerLevel, int32_t frames)
{
  if (NodeList_FindRow(source) < 0) {
    ShowMessageBox("Enter Source Node ID not Exist,Test Stop", "Warning");
    return false;
  }
  if (NodeList_FindRow(destination) < 0) {
    ShowMessageBox("Enter Destination Node ID not Exist,Test Stop", "Warning");
    return false;
  }
  if (PowerLevelTest_Pending()) {
    LogPrint("Power level test not started - another power level test is running");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(powerLock);
    powerResultIn = false;
  }
  PowerLevelTest_Init(&TheSerialAPI());
  PowerLevelTest_Setup(OwnNodeId.load(), source, destination, powerLevel, frames, 1);
  PowerLevelTest_Set(OnPowerTestResult);
  // Every test ends with one result within its 30 s timeout.
  std::unique_lock<std::mutex> lock(powerLock);
  return powerDone.wait_for(lock, POWER_TEST_WAIT, [] { return powerResultIn; });
}

bool HealthCommand_PowerManager(uint8_t destination1, uint8_t repeater, uint8_t destination2)
{
  MessageList_Add("Power level test manager");
  const PowerLevelManagerNodes previous = PowerLevelTestManager_Nodes();
  if (previous.repeater != 0 && previous.destination1 != 0 && previous.destination2 != 0) {
    char line[MESSAGE_LEN];
    std::snprintf(line, sizeof line, "Retest  Source = %u , Repeater = %u, Destination = %u\n", previous.destination1,
                  previous.repeater, previous.destination2);
    MessageList_Add(line);
  }
  if (PowerLevelTest_Pending()) {
    LogPrint("Power level test manager not started - another power level test is running");
    return false;
  }
  // Blocks until both searches have ended (each test ends within 30 s).
  PowerLevelTestManager_Start(&TheSerialAPI(), OwnNodeId.load(), destination1, repeater, destination2,
                              OnManagerResults);
  return repeater != 0 && destination1 != 0 && destination2 != 0;
}

bool HealthCommand_CheckRepeater(const char* repeaterText, const char* destinationText)
{
  MessageList_Add("Please the Enter Repeat Node and Destination Node ID");
  const uint8_t repeater = HealthCommand_ParseNodeId(repeaterText);
  const uint8_t destination = HealthCommand_ParseNodeId(destinationText);
  if (NodeList_FindRow(repeater) < 0) {
    ShowMessageBox("Enter the Repeat Node ID not in Node list,please check", "Warning");
    MessageList_Add("Check Repeat Valid Stop");
    return false;
  }
  if (NodeList_FindRow(destination) < 0) {
    ShowMessageBox("Enter Destination Node ID not in Node list,please check", "Warning");
    MessageList_Add("Check Repeat Valid Stop");
    return false;
  }
  const uint8_t valid = CheckRepeater(repeater, destination, OwnNodeId.load(), NetworkHealth_Context());
  std::fflush(stdout);
  char line[MESSAGE_LEN];
  std::snprintf(line, sizeof line,
                valid ? "Repeater %i is a valid repeater to %i\n" : "Repeater %i is not a valid repeater to %i\n",
                repeater, destination);
  MessageList_Add(line);
  return true;
}

bool HealthCommand_DumpNeighbors()
{
  NetworkHealth_DumpAllNeighbors();
  NetworkHealthContext* context = NetworkHealth_Context();
  return context != nullptr && context->nodesUnderTestCount > 0;
}
