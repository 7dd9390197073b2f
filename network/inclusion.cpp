/*
 * Drives adding and removing nodes through the module and keeps the window, node list and
 * NodeClass in step with the status callbacks. ToggleAddNode and ToggleRemoveNode start or stop
 * one mode at a time. The mode sits under modeLock together with InclusionActive, and
 * WaitForInclusionEnd blocks a front end until a stop or a callback returns it to None. The status
 * callbacks record the reported node in the Included/Removed atomics, update the tables on DONE
 * and reset buttons and progress unless the other mode owns the window. Failed-node removal has
 * its own status slot: RemoveFailedNodeCommand sets it to -1, and the completion or a refused
 * start fills it.
 */
#include "network/inclusion.h"

#include "network/long_range.h"

#include <condition_variable>
#include <mutex>

#include "link/serialapi.h"
#include "network/class_names.h"
#include "network/node_list.h"
#include "network/node_table.h"
#include "services/logging.h"
#include "ui/window_ops.h"

// 1 while any mode is active, 0 otherwise; written only by SetMode.
std::atomic<int32_t> InclusionActive{0};
// Zeroed when Add starts and set by the ADDING statuses; AddNodeStatus reads it at DONE.
std::atomic<NodeId> IncludedNodeId{0};
std::atomic<uint8_t> IncludedNodeClass{0};
// Set by both the REMOVING and DONE statuses; DONE overwrites what REMOVING stored.
std::atomic<NodeId> RemovedNodeId{0};
std::atomic<uint8_t> RemovedNodeClass{0};

namespace {

// Start mode: any node type, network-wide inclusion, high power.
constexpr uint8_t ADD_NODE_START_MODE = ADD_NODE_ANY | ADD_NODE_OPTION_NETWORK_WIDE | ADD_NODE_OPTION_HIGH_POWER;
constexpr unsigned PROGRESS_PERIOD_MS = 100;

// The mode and InclusionActive change together under this lock so that a
// waiting front end never misses the end of a mode.
std::mutex modeLock;
std::condition_variable modeEnded;
// Guarded by modeLock; other files read it through CurrentInclusionMode.
InclusionMode mode = InclusionMode::None;

void SetMode(InclusionMode newMode)
{
  {
    std::lock_guard<std::mutex> guard(modeLock);
    mode = newMode;
    InclusionActive.store(newMode == InclusionMode::None ? 0 : 1);
  }
  // Only a change to None wakes waiters. The notify happens after the lock is released, so woken
  // threads do not block on it.
  if (newMode == InclusionMode::None) modeEnded.notify_all();
}

void StopActivity()
{
  ProgressBar_Show(false);
  NoticeLabel_Show(false);
  ProgressAnimation_Stop();
}

void StartActivity()
{
  ProgressBar_Show(true);
  ProgressAnimation_Start(PROGRESS_PERIOD_MS);
}

void AddButtonsIdle()
{
  Button_SetText(CONTROL_ID_ADD_NODE, "Add Node");
  Button_Enable(CONTROL_ID_REMOVE_NODE, true);
}

void RemoveButtonsIdle()
{
  Button_SetText(CONTROL_ID_REMOVE_NODE, "Remove Node");
  Button_Enable(CONTROL_ID_ADD_NODE, true);
}

// Reports of a mode the user already stopped still keep the node list and
// NodeClass current, but leave the window to the other mode if that runs now.
bool OtherModeRuns(InclusionMode own)
{
  // Example: a late Add report seen after the user stopped Add and started Remove finds Remove and
  // gets true; during Add itself, or with no mode active, it gets false.
  const InclusionMode current = CurrentInclusionMode();
  return current != InclusionMode::None && current != own;
}

}  // namespace

uint8_t ReportedNodeClass(const uint8_t* nodeInfo, uint8_t length)
{
  // A first byte below 3 is returned as the class itself; otherwise byte 1 is used, or 0 when only
  // one byte came. Example: {0x04,0x10} gives 0x10 and {0x02} gives 0x02.
  if (nodeInfo == nullptr || length == 0) return 0;
  if (nodeInfo[0] < 3) return nodeInfo[0];
  return length >= 2 ? nodeInfo[1] : 0;
}

InclusionMode CurrentInclusionMode()
{
  std::lock_guard<std::mutex> guard(modeLock);
  return mode;
}

bool WaitForInclusionEnd(std::chrono::milliseconds timeout)
{
  std::unique_lock<std::mutex> guard(modeLock);
  // Returns true once the mode is None and false on timeout; the predicate also covers a mode that
  // ended before the call.
  return modeEnded.wait_for(guard, timeout, [] { return mode == InclusionMode::None; });
}

bool ToggleAddNode()
{
  InclusionMode current = CurrentInclusionMode();
  // Refused while removal runs: the caller gets false and nothing changes.
  if (current == InclusionMode::Remove) return false;
  if (current == InclusionMode::None) {
    // A DONE without an ADDING status of its own must not name the node of an
    // earlier inclusion.
    IncludedNodeId.store(0);
    IncludedNodeClass.store(0);
    // The mode is set before the module call, so a status that arrives at once already sees Add.
    SetMode(InclusionMode::Add);
    Button_SetText(CONTROL_ID_ADD_NODE, "Stop Add");
    Button_Enable(CONTROL_ID_REMOVE_NODE, false);
    NoticeLabel_SetText("Press Node Button Incude");
    NoticeLabel_Show(true);
    TheSerialAPI().ZW_AddNodeToNetwork(ADD_NODE_START_MODE, AddNodeStatus);
    LogPrint("ZW_AddNodeToNetwork ADD_NODE_ANY|ADD_NODE_OPTION_NETWORK_WIDE");
    if (NetworkManagement_LongRange().supported)
      LogPrint(
          "Add Node includes classic nodes: Long Range nodes join by SmartStart with S2, which this tool does "
          "not do");
    return true;
  }
  // The mode goes to None first, waking any WaitForInclusionEnd caller, even though the module may
  // still be finishing a node.
  SetMode(InclusionMode::None);
  ProgressBar_Show(false);
  NoticeLabel_Show(false);
  ProgressAnimation_Stop();
  AddButtonsIdle();
  ProgressBar_SetPos(0);
  // Leave the module's inclusion mode too, or it would go on adding nodes
  // nobody sees. With the callback: a node the module is already adding is
  // finished, and its PROTOCOL_DONE and DONE must still reach the node list.
  TheSerialAPI().ZW_AddNodeToNetwork(ADD_NODE_STOP, AddNodeStatus);
  LogPrint("ZW_AddNodeToNetwork ADD_NODE_STOP");
  return true;
}

bool ToggleRemoveNode()
{
  InclusionMode current = CurrentInclusionMode();
  if (current == InclusionMode::Add) return false;
  if (current == InclusionMode::None) {
    RemovedNodeId.store(0);
    RemovedNodeClass.store(0);
    SetMode(InclusionMode::Remove);
    Button_SetText(CONTROL_ID_REMOVE_NODE, "Stop Remove");
    Button_Enable(CONTROL_ID_ADD_NODE, false);
    NoticeLabel_SetText("Press Node Button Remove");
    NoticeLabel_Show(true);
    TheSerialAPI().ZW_RemoveNodeFromNetwork(REMOVE_NODE_ANY, RemoveNodeStatus);
    LogPrint("ZW_RemoveNodeFromNetwork REMOVE_NODE_ANY|ADD_NODE_OPTION_NETWORK_WIDE");
    return true;
  }
  SetMode(InclusionMode::None);
  RemoveButtonsIdle();
  // Stopping removal resets only the buttons; progress and the notice are left as they are here.
  TheSerialAPI().ZW_RemoveNodeFromNetwork(REMOVE_NODE_STOP, RemoveNodeStatus);
  LogPrint("ZW_RemoveNodeFromNetwork REMOVE_NODE_STOP");
  return true;
}

void AddNodeStatus(uint8_t status, NodeId nodeId, const uint8_t* nodeInfo, uint8_t length)
{
  CSerialAPI& link = TheSerialAPI();
  switch (status) {
    case ADD_NODE_STATUS_LEARN_READY:
      LogPrint("ANN: [ADD_NODE_STATUS_LEARN_READY(%02X)]      - Press node button... (Nodeinformation length %u)",
               status, length);
      // Progress starts only when the module reports it is ready, not when the button is pressed.
      StartActivity();
      break;
    case ADD_NODE_STATUS_NODE_FOUND:
      LogPrint("ANN: [ADD_NODE_STATUS_NODE_FOUND(%02X)]       - Waiting ... (Nodeinformation length %u)", status,
               length);
      break;
    case ADD_NODE_STATUS_ADDING_SLAVE:
      // The class and ID come only from this status; DONE reads them back.
      IncludedNodeClass.store(ReportedNodeClass(nodeInfo, length));
      IncludedNodeId.store(nodeId);
      LogPrint("ANN: [ADD_NODE_STATUS_ADDING_SLAVE(%02X)]     - Adding Slave unit... Nodeinformation length %u",
               status, length);
      break;
    case ADD_NODE_STATUS_ADDING_CONTROLLER:
      IncludedNodeClass.store(ReportedNodeClass(nodeInfo, length));
      IncludedNodeId.store(nodeId);
      LogPrint("ANN: [ADD_NODE_STATUS_ADDING_CONTROLLER(%02X)] - Adding Controller unit... Nodeinformation length %u",
               status, length);
      break;
    case ADD_NODE_STATUS_PROTOCOL_DONE:
      // The protocol part is finished; this stop keeps the callback so that the final DONE still
      // arrives here.
      link.ZW_AddNodeToNetwork(ADD_NODE_STOP, AddNodeStatus);
      LogPrint(
          "ANN: [ADD_NODE_STATUS_PROTOCOL_DONE(%02X)]    - Now stopping, app has nothing... (Nodeinformation length "
          "%u)",
          status, length);
      break;
    case ADD_NODE_STATUS_DONE: {
      // The module has left inclusion; a stop without callback would only take
      // the shared callback slot from an exclusion started meanwhile.
      const bool windowElsewhere = OtherModeRuns(InclusionMode::Add);
      if (!windowElsewhere) link.ZW_AddNodeToNetwork(ADD_NODE_STOP, nullptr);
      const NodeId includedId = IncludedNodeId.load();
      const uint8_t includedClass = IncludedNodeClass.load();
      LogPrint(
          "ANN: [ADD_NODE_STATUS_DONE(%02X)]             - Node included, stopping... %u - %s(%02X) (Nodeinformation "
          "length %u)",
          status, includedId, GenericDeviceClassName(includedClass), includedClass, length);
      if (!windowElsewhere) {
        StopActivity();
        AddButtonsIdle();
      }
      // Set even with ID 0 or class 0, as after a DONE that no ADDING status preceded.
      NodeClass.Set(includedId, includedClass);
      // The row goes in before the mode ends, so a front end waiting for the
      // end of the inclusion finds it.
      // A Long Range ID never reaches the classic rows cut to a byte.
      if (includedClass != 0 && IsValidNodeId(includedId)) NodeList_AddNode(static_cast<uint8_t>(includedId));
      if (!windowElsewhere) SetMode(InclusionMode::None);
      break;
    }
    case ADD_NODE_STATUS_FAILED:
      LogPrint(
          "ANN: [ADD_NODE_STATUS_FAILED(%02X)]           - AddNodeToNetwork failed, stopping... (Nodeinformation "
          "length %u)",
          status, length);
      // The stop below is sent whether or not the other mode owns the window.
      if (!OtherModeRuns(InclusionMode::Add)) {
        StopActivity();
        AddButtonsIdle();
        SetMode(InclusionMode::None);
      }
      link.ZW_AddNodeToNetwork(ADD_NODE_STOP, AddNodeStatus);
      break;
    default:
      LogPrint("ANN: [%02X]                        - Undefined status (Nodeinformation length %u)", status, length);
      // An unknown status stops the progress display but leaves the mode and buttons, so the
      // button still reads "Stop Add".
      if (!OtherModeRuns(InclusionMode::Add)) StopActivity();
      link.ZW_AddNodeToNetwork(ADD_NODE_STOP, AddNodeStatus);
      break;
  }
}

void RemoveNodeStatus(uint8_t status, NodeId nodeId, const uint8_t* nodeInfo, uint8_t length)
{
  CSerialAPI& link = TheSerialAPI();
  switch (status) {
    case REMOVE_NODE_STATUS_LEARN_READY:
      LogPrint("RNN: [REMOVE_NODE_STATUS_LEARN_READY(%02X)] - Waiting... (Nodeinformation length %u)", status,
               length);
      StartActivity();
      break;
    case REMOVE_NODE_STATUS_NODE_FOUND:
      LogPrint("RNN: [REMOVE_NODE_STATUS_NODE_FOUND(%02X)]  - Node found %03u (Nodeinformation length %u)", status,
               nodeId, length);
      break;
    case REMOVE_NODE_STATUS_REMOVING_SLAVE:
    case REMOVE_NODE_STATUS_REMOVING_CONTROLLER: {
      // Both removing statuses clear the node's class at once, then ask the module to stop while
      // keeping the callback for DONE.
      const uint8_t removedClass = ReportedNodeClass(nodeInfo, length);
      RemovedNodeClass.store(removedClass);
      RemovedNodeId.store(nodeId);
      if (status == REMOVE_NODE_STATUS_REMOVING_SLAVE) {
        LogPrint(
            "RNN: [REMOVE_NODE_STATUS_REMOVING_SLAVE(%02X)]  - Removing Slave Node %03u (%s)... (Nodeinformation "
            "length %u)",
            status, nodeId, GenericDeviceClassName(removedClass), length);
      } else {
        LogPrint(
            "RNN: [REMOVE_NODE_STATUS_REMOVING_CONTROLLER(%02X)]  - Removing Controller Node %03u (%s)... "
            "(Nodeinformation length %u)",
            status, nodeId, GenericDeviceClassName(removedClass), length);
      }
      if (nodeId != 0) NodeClass.Set(nodeId, 0);
      link.ZW_RemoveNodeFromNetwork(REMOVE_NODE_STOP, RemoveNodeStatus);
      break;
    }
    case REMOVE_NODE_STATUS_DONE: {
      const uint8_t removedClass = ReportedNodeClass(nodeInfo, length);
      RemovedNodeClass.store(removedClass);
      RemovedNodeId.store(nodeId);
      // A Long Range ID goes to its own table and a classic ID in range loses its list row; 0 or
      // an out-of-range ID changes neither.
      if (IsLongRangeNodeId(nodeId))
        NetworkManagement_ForgetLongRangeNode(nodeId);  // not node nodeId % 256's row
      else if (IsValidNodeId(nodeId))
        NodeList_RemoveNode(static_cast<NodeId>(nodeId));
      LogPrint("RNN: [REMOVE_NODE_STATUS_DONE(%02X)]  - Removing Node %03u (%s(%02X))... (Nodeinformation length %u)",
               status, nodeId, GenericDeviceClassName(removedClass), removedClass, length);
      const bool windowElsewhere = OtherModeRuns(InclusionMode::Remove);
      if (!windowElsewhere) {
        StopActivity();
        RemoveButtonsIdle();
      }
      if (nodeId != 0) NodeClass.Set(nodeId, 0);
      if (!windowElsewhere) {
        SetMode(InclusionMode::None);
        // The mode ends before the stop, so a waiter wakes before the module has left exclusion.
        link.ZW_RemoveNodeFromNetwork(REMOVE_NODE_STOP, nullptr);
      }
      break;
    }
    case REMOVE_NODE_STATUS_FAILED:
      LogPrint("RNN: [REMOVE_NODE_STATUS_FAILED(%02X)]  - Remove Node failed... (Nodeinformation length %u)", status,
               length);
      if (!OtherModeRuns(InclusionMode::Remove)) {
        SetMode(InclusionMode::None);
        StopActivity();
        RemoveButtonsIdle();
        link.ZW_RemoveNodeFromNetwork(REMOVE_NODE_STOP, nullptr);
      }
      break;
    default:
      LogPrint("RNN: [%02X]  - Unknown status, stopping... (Nodeinformation length %u)", status, length);
      // Also printed on screen, unlike the other statuses.
      ScreenPrint("RNN: [%02X]  - Unknown status, stopping... (Nodeinformation length %u)", status, length);
      if (!OtherModeRuns(InclusionMode::Remove)) {
        StopActivity();
        SetMode(InclusionMode::None);
        RemoveButtonsIdle();
        link.ZW_RemoveNodeFromNetwork(REMOVE_NODE_STOP, nullptr);
      }
      break;
  }
}

namespace {
// Completion of the failed-node removal: -1 while one is awaited.
std::mutex failedRemovalLock;
std::condition_variable failedRemovalDone;
// -1 while pending; otherwise the completion status or a refused start's result code.
// WaitForRemoveFailedNodeEnd returns it.
int failedRemovalStatus = 0;
// The node the last accepted request named; the current node may change
// before the module's completion arrives.
std::atomic<NodeId> failedRemovalNodeId{0};

void SetFailedRemovalStatus(int status)
{
  {
    std::lock_guard<std::mutex> guard(failedRemovalLock);
    failedRemovalStatus = status;
  }
  failedRemovalDone.notify_all();
}
}  // namespace

int WaitForRemoveFailedNodeEnd(std::chrono::milliseconds timeout)
{
  std::unique_lock<std::mutex> guard(failedRemovalLock);
  // On timeout returns whatever is stored: -1 if still pending, and 0 if no request was ever made.
  failedRemovalDone.wait_for(guard, timeout, [] { return failedRemovalStatus >= 0; });
  return failedRemovalStatus;
}

bool RemoveFailedNodeCommand()
{
  static const uint8_t needed[] = {FUNC_ID_ZW_REMOVE_FAILED_NODE_ID};
  // Checked before anything changes, so an unsupported module leaves the status slot as it was.
  if (!ModuleFunctionsSupported(needed, sizeof needed)) {
    LogPrint("ZW_RemoveFailedNode Not supported by Z-Wave SerialAPI module");
    return false;
  }
  const int nodeId = CurrentNodeId.load();
  LogPrint("ZW_RemoveFailedNode supported by Z-Wave SerialAPI module");
  LogPrint("ZW_RemoveFailedNode %s", FormatNodeId(unsigned(nodeId)).c_str());
  // Set to -1 before the call, so a completion that arrives during the call is not overwritten
  // afterwards.
  SetFailedRemovalStatus(-1);
  failedRemovalNodeId.store(static_cast<NodeId>(nodeId));
  const uint8_t result = TheSerialAPI().ZW_RemoveFailedNode(static_cast<NodeId>(nodeId), RemoveFailedNodeDone);
  // Without a start no completion follows: nobody waits for it.
  if (result != 0x00) SetFailedRemovalStatus(result);
  // Each nonzero code names why the start was refused; only 0x00 means the module accepted it.
  switch (result) {
    case 0x00: LogPrint("ZW_RemoveFailedNode started on node %s", FormatNodeId(unsigned(nodeId)).c_str()); break;
    case 0x02: LogPrint("ZW_RemoveFailedNode - ZW_NOT_PRIMARY_CONTROLLER"); break;
    case 0x04: LogPrint("ZW_RemoveFailedNode - ZW_NO_CALLBACK_FUNCTION"); break;
    case 0x08: LogPrint("ZW_RemoveFailedNode - ZW_FAILED_NODE_NOT_FOUND"); break;
    case 0x10: LogPrint("ZW_RemoveFailedNode - ZW_FAILED_NODE_REMOVE_PROCESS_BUSY"); break;
    case 0x20: LogPrint("ZW_RemoveFailedNode - ZW_FAILED_NODE_REMOVE_FAIL"); break;
    default: LogPrint("ZW_RemoveFailedNode failed - %d", result); break;
  }
  return result == 0x00;
}

void RemoveFailedNodeDone(uint8_t status)
{
  const int nodeId = failedRemovalNodeId.load();
  LogPrint("ZW_RemoveFailedNode callback status %02X", status);
  ScreenPrint("ZW_RemoveFailedNode callback status %02X", status);
  switch (status) {
    case 0x00: LogPrint("Failed node %s not removed\t- ZW_NODE_OK", FormatNodeId(unsigned(nodeId)).c_str()); break;
    case 0x01:
      LogPrint("Failed node %s removed\t\t- ZW_FAILED_NODE_REMOVED", FormatNodeId(unsigned(nodeId)).c_str());
      // The node is gone from the network: keep the node list in step.
      if (IsLongRangeNodeId(unsigned(nodeId))) {
        NetworkManagement_ForgetLongRangeNode(static_cast<NodeId>(nodeId));
      } else {
        // For a classic node the class is cleared by its byte ID, then its list row is removed.
        NodeClass.Set(static_cast<uint8_t>(nodeId), 0);
        NodeList_RemoveNode(static_cast<NodeId>(nodeId));
      }
      break;
    case 0x02:
      LogPrint("Failed node %s not removed\t- ZW_FAILED_NODE_NOT_REMOVED", FormatNodeId(unsigned(nodeId)).c_str());
      break;
    default: LogPrint("ZW_RemoveFailedNode unknown status %d", status); break;
  }
  // Set last, after the tables changed, so a waiter sees the node list already updated.
  SetFailedRemovalStatus(status);
}
