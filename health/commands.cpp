/*
 * Runs the headless network-health commands. Each checks its node IDs against the node list,
 * starts the work in the health engine or the power-level modules, and waits until that work ends.
 * Health tests go through RunTest, which refuses to overlap another test and judges success by a
 * new report path. A single power level test is awaited through powerLock, powerDone and
 * powerResultIn, which OnPowerTestResult sets from the result callback, while the manager's start
 * call blocks on its own. Power-test, manager and repeater outcomes are each stored as one sweep
 * result through PublishLinks.
 */
#include "health/commands.h"

#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "health/engine.h"
#include "health/neighbors.h"
#include "health/powerlevel.h"
#include "health/powerlevel_manager.h"
#include "health/report.h"
#include "health/repeater.h"
#include "health/results.h"
#include "link/serialapi.h"
#include "network/long_range.h"
#include "network/node_table.h"
#include "services/logging.h"
#include "ui/window_ops.h"

namespace {

// Five seconds beyond the power level test's own timeout, so the waiting command does not give up
// before the test reports.
constexpr std::chrono::seconds POWER_TEST_WAIT{POWERLEVEL_TIMEOUT_SECONDS + 5};
constexpr size_t MESSAGE_LEN = 256;

// powerResultIn, guarded by powerLock, is the predicate powerDone is waited on;
// HealthCommand_PowerTest clears it and OnPowerTestResult sets it.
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
  // The same result stamped, so it reaches the log file.
  LogPrint("Power level test result %s : Node %u and %u, POW = %u transmit = %u / %u",
           PowerLevelStatusName(result.status), result.source, result.destination, result.powerLevel,
           static_cast<unsigned>(result.acknowledged), static_cast<unsigned>(result.frames));
}

// An unknown code gives an empty name, so its log line ends right after the colon.
const char* ManagerCodeName(int32_t code)
{
  switch (code) {
    case POWLEV_MAN_SUCCESS: return "POWLEV_MAN_SUCCESS";
    case POWLEV_MAN_WARNING_OVER_INSTALLER_LEVEL: return "POWLEV_MAN_WARNING_OVER_INSTALLER_LEVEL";
    case POWLEV_MAN_FAILED: return "POWLEV_MAN_FAILED";
    case POWLEV_MAN_WAITING: return "POWLEV_MAN_WAITING";
    default: return "";
  }
}

// A power level test, manager run or repeater check as one stored result.
void PublishLinks(const char* kind, const std::vector<LinkTestResult>& links, std::vector<SweepNodeResult> nodes = {})
{
  // Without a network-health context nothing is stored, but callers still print their own lines.
  const NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) return;
  SweepResult sweep;
  sweep.network = Results_Network(*context);
  sweep.kind = kind;
  // One instant for start and end: the sweep records a single finished result, not a timed run.
  sweep.startedAt = sweep.endedAt = std::time(nullptr);
  sweep.ending = "completed";
  sweep.links = links;
  sweep.nodes = std::move(nodes);
  Results_SweepFinished(sweep);
}

void OnPowerTestResult(PowerLevelTestResult result)
{
  AddResultLine(result);
  PublishLinks("power-test", {{result, -1}});
  {
    std::lock_guard<std::mutex> lock(powerLock);
    // Set under the lock and notified after release, so the waiter sees it whether it is already
    // waiting or starts waiting later.
    powerResultIn = true;
  }
  powerDone.notify_all();
}

void OnManagerResults(const PowerLevelManagerResult& link1, const PowerLevelManagerResult& link2)
{
  // Link 2 is tested only when link 1 got every frame through; otherwise its record
  // holds an earlier run (or nothing) and must not be shown as this run's result.
  const bool link2Tested = link1.code != POWLEV_MAN_FAILED && link1.result.acknowledged >= POWLEV_MAN_FRAMES;
  std::vector<LinkTestResult> tested = {{link1.result, link1.code}};
  if (link2Tested) tested.push_back({link2.result, link2.code});
  PublishLinks("power-manager", tested);
  // Link 1, then link 2; an untested link 2 prints the manager's remembered node pair as not
  // tested rather than its old record.
  for (const PowerLevelManagerResult* record : {&link1, &link2}) {
    if (record == &link2 && !link2Tested) {
      const PowerLevelManagerNodes nodes = PowerLevelTestManager_Nodes();
      ConsoleText_Printf("\n\nPowerLevelTestManager result:\n");
      ConsoleText_Printf("  Nodes %u <-> %u not tested: link %u <-> %u failed\n", nodes.destination2, nodes.repeater,
                         link1.result.source, link1.result.destination);
      LogPrint("PowerLevelTestManager result: Nodes %u <-> %u not tested, link %u <-> %u failed", nodes.destination2,
               nodes.repeater, link1.result.source, link1.result.destination);
      continue;
    }
    ConsoleText_Printf("\n\nPowerLevelTestManager result:\n");
    ConsoleText_Printf("  Status on Nodes %u <-> %u: ", record->result.source, record->result.destination);
    switch (record->code) {
      case POWLEV_MAN_SUCCESS: ConsoleText_Printf("POWLEV_MAN_SUCCESS\n"); break;
      case POWLEV_MAN_WARNING_OVER_INSTALLER_LEVEL:
        ConsoleText_Printf("POWLEV_MAN_WARNING_OVER_INSTALLER_LEVEL\n");
        break;
      case POWLEV_MAN_FAILED: ConsoleText_Printf("POWLEV_MAN_FAILED\n"); break;
      case POWLEV_MAN_WAITING: ConsoleText_Printf("POWLEV_MAN_WAITING\n"); break;
      // An unknown code prints nothing after the "Status on Nodes" prefix.
      default: break;
    }
    LogPrint("PowerLevelTestManager result: Status on Nodes %u <-> %u: %s", record->result.source,
             record->result.destination, ManagerCodeName(record->code));
    AddResultLine(record->result);
  }
}

bool RunTest(int32_t mode, std::chrono::milliseconds idleLimit, const std::atomic<bool>* stopped)
{
  // Refuses to overlap a running test, whether the busy counter or the engine reports it.
  if (TestBusy.load() != 0 || NetworkHealth_TestActive()) {
    LogPrint("Network Health Test not started - a test is already in progress");
    return false;
  }
  // Taken before the start so a new report can be told apart afterwards.
  const std::string previousReport = NetworkHealth_LastReportPath();
  NetworkHealth_TestCommand(mode);
  // A stop that came while the test was starting found nothing to stop.
  if (stopped != nullptr && stopped->load() && TestBusy.load() != 0) NetworkHealth_StopTest();
  // A false wait counts as no progress for idleLimit: the test is stopped, waiting again up to the
  // same bound, and the command fails.
  if (!NetworkHealth_WaitTestEnd(idleLimit)) {
    LogPrint("Network Health Test made no progress for %lld s - stopping it",
             static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(idleLimit).count()));
    HealthCommand_StopTest(idleLimit);
    return false;
  }
  const std::string report = NetworkHealth_LastReportPath();
  // Success needs a new report: an empty path, or the same path as before the start, means this
  // test wrote none.
  return !report.empty() && report != previousReport;
}

}  // namespace

uint8_t HealthCommand_ParseNodeId(const char* text)
{
  // Reads leading digits up to the first non-digit: "12a" gives 12, "" or "x" give 0, and "300"
  // gives 0 because the value is checked after each digit, which also keeps it from overflowing.
  unsigned value = 0;
  if (text == nullptr) return 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > 255) return 0;
  }
  return static_cast<uint8_t>(value);
}

bool HealthCommand_FullNetwork(std::chrono::milliseconds idleLimit, const std::atomic<bool>* stopped)
{
  return RunTest(HEALTH_TEST_MODE_FULL, idleLimit, stopped);
}

bool HealthCommand_CurrentNode(NodeId nodeId, std::chrono::milliseconds idleLimit, const std::atomic<bool>* stopped)
{
  // Checked before the test starts: an unknown node would first wait out its node
  // information request.
  const NodeId tested = nodeId != 0 ? nodeId : CurrentNodeId.load();
  // Long Range IDs are checked with network management, classic ones against the node list's rows.
  if (IsLongRangeNodeId(tested)) {
    if (!NetworkManagement_HasLongRangeNode(tested)) {
      LogPrint("Network Health Test not started - node %s is not in the network", FormatNodeId(tested).c_str());
      return false;
    }
  } else if (!IsValidNodeId(tested) || NodeList_FindRow(static_cast<uint8_t>(tested)) < 0) {
    LogPrint("Network Health Test not started - node %03u is not in the network", unsigned(tested));
    return false;
  }
  // CurrentNodeId changes only after the node passed the checks, so a refused call leaves it as it
  // was.
  if (nodeId != 0) CurrentNodeId = nodeId;
  return RunTest(HEALTH_TEST_MODE_SINGLE, idleLimit, stopped);
}

bool HealthCommand_StopTest(std::chrono::milliseconds idleLimit)
{
  NetworkHealth_StopTest();
  return NetworkHealth_WaitTestEnd(idleLimit);
}

bool HealthCommand_PowerTest(uint8_t source, uint8_t destination, uint8_t powerLevel, int32_t frames)
{
  // Each refusal shows a warning box and starts nothing.
  if (NodeList_FindRow(source) < 0) {
    ShowMessageBox("Enter Source Node ID not Exist,Test Stop", "Warning");
    return false;
  }
  if (NodeList_FindRow(destination) < 0) {
    ShowMessageBox("Enter Destination Node ID not Exist,Test Stop", "Warning");
    return false;
  }
  if (source == destination) {
    ShowMessageBox("Source and Destination Node ID are the same node,Test Stop", "Warning");
    LogPrint("Power level test not started - source and destination are both node %03u", source);
    return false;
  }
  // A pending power level test refuses this one before powerResultIn is touched.
  if (PowerLevelTest_Pending()) {
    LogPrint("Power level test not started - another power level test is running");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(powerLock);
    // Cleared before the test starts, so a result from an earlier test cannot end this wait.
    powerResultIn = false;
  }
  PowerLevelTest_Init(&TheSerialAPI());
  PowerLevelTest_Setup(OwnNodeId.load(), source, destination, powerLevel, frames, 1);
  PowerLevelTest_Set(OnPowerTestResult);
  // Every test ends with one result within its 30 s timeout.
  std::unique_lock<std::mutex> lock(powerLock);
  // False when no result came within POWER_TEST_WAIT; the predicate also covers a result that
  // arrived before the wait began.
  return powerDone.wait_for(lock, POWER_TEST_WAIT, [] { return powerResultIn; });
}

bool HealthCommand_PowerManager(uint8_t destination1, uint8_t repeater, uint8_t destination2)
{
  MessageList_Add("Power level test manager");
  // The nodes of the previous manager run, shown as a retest line when all three were set.
  const PowerLevelManagerNodes previous = PowerLevelTestManager_Nodes();
  if (previous.repeater != 0 && previous.destination1 != 0 && previous.destination2 != 0) {
    char line[MESSAGE_LEN];
    std::snprintf(line, sizeof line, "Retest  Source = %u , Repeater = %u, Destination = %u\n", previous.destination1,
                  previous.repeater, previous.destination2);
    MessageList_Add(line);
  }
  // Nonsense is refused before any frame goes out; 0 is left to the manager's own messages.
  for (const uint8_t node : {destination1, repeater, destination2}) {
    if (node != 0 && NodeList_FindRow(node) < 0) {
      LogPrint("Power level test manager not started - node %03u is not in the network", node);
      return false;
    }
  }
  // A repeater of 0 skips this check; a nonzero one may be neither destination.
  if (repeater != 0 && (repeater == destination1 || repeater == destination2)) {
    LogPrint("Power level test manager not started - repeater %03u is also a destination", repeater);
    return false;
  }
  if (PowerLevelTest_Pending()) {
    LogPrint("Power level test manager not started - another power level test is running");
    return false;
  }
  // Blocks until both searches have ended (each test ends within 30 s).
  PowerLevelTestManager_Start(&TheSerialAPI(), OwnNodeId.load(), destination1, repeater, destination2,
                              OnManagerResults);
  // A call with any node 0 still runs the manager, which reports on its own, but counts as not
  // done.
  return repeater != 0 && destination1 != 0 && destination2 != 0;
}

bool HealthCommand_CheckRepeater(const char* repeaterText, const char* destinationText)
{
  // The prompt is shown only for interactive input.
  if (!InputIsScripted()) MessageList_Add("Please the Enter Repeat Node and Destination Node ID");
  // Unparsable or out-of-range text reads as node 0 and is then looked up like any other ID.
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
  // Any nonzero result counts as valid; it is stored, shown and logged either way.
  const uint8_t valid = CheckRepeater(repeater, destination, OwnNodeId.load(), NetworkHealth_Context());
  PublishLinks("repeater", {},
               {{repeater, valid ? "valid" : "not valid", -1, "repeater to node " + std::to_string(destination)}});
  char line[MESSAGE_LEN];
  std::snprintf(line, sizeof line,
                valid ? "Repeater %i is a valid repeater to %i\n" : "Repeater %i is not a valid repeater to %i\n",
                repeater, destination);
  MessageList_Add(line);
  LogPrint(valid ? "Repeater %i is a valid repeater to %i" : "Repeater %i is not a valid repeater to %i", repeater,
           destination);
  // True whether or not the repeater is valid: the command did its check.
  return true;
}

bool HealthCommand_DumpNeighbors()
{
  NetworkHealth_DumpAllNeighbors();
  NetworkHealthContext* context = NetworkHealth_Context();
  // True only when a context exists and holds nodes under test; the dump runs regardless.
  return context != nullptr && context->nodesUnderTestCount > 0;
}
