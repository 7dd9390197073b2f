/*
 * Decodes what the module passes up from the network. Application commands are sorted by command
 * class into log lines, a replication completion or an optional network-health hook. Controller
 * updates refresh the node table's protocol info and node information, then log the update.
 * DumpNodeInfo prints what the table holds for one node. ShowIncomingFrames gates only the
 * informational lines, and UpdatedNodeClass carries a class from the start of
 * ApplicationControllerUpdate to its log lines.
 */
#include "network/incoming.h"

#include <cstdio>
#include <string>

#include "link/serialapi.h"
#include "network/class_names.h"
#include "network/command_classes.h"
#include "network/health_hooks.h"
#include "network/node_table.h"
#include "services/logging.h"
#include "ui/window_ops.h"

// Read once per frame by ApplicationCommandHandler. It silences the BASIC, SWITCH MULTILEVEL,
// METER and unknown-class lines; VERSION lines, replication completion and the power level hook
// run whatever its value.
std::atomic<uint8_t> ShowIncomingFrames{1};
// Written only when an update carries node information, so the included or removed line of an
// update without information prints the class of an earlier one.
std::atomic<uint8_t> UpdatedNodeClass{0};

namespace {

constexpr uint8_t CMD_SET = 0x01;
constexpr uint8_t CMD_GET = 0x02;
constexpr uint8_t CMD_REPORT = 0x03;
constexpr uint8_t METER_REPORT = 0x02;
constexpr uint8_t VERSION_REPORT = 0x12;

// Byte i of a command, 0 past its end: short frames never read beyond the
// copy the link handed over.
uint8_t CommandByte(const uint8_t* cmd, uint8_t length, unsigned i)
{
  return (cmd != nullptr && i < length) ? cmd[i] : 0;
}

// "%u" as ever for classic nodes, four digits for Long Range nodes.
std::string NodeText(NodeId id)
{
  char text[8];
  // Eight bytes hold any 16-bit id with its terminator. Ids from NODE_ID_LR_FIRST up are zero
  // padded to four digits, while a classic node 5 prints as 5.
  std::snprintf(text, sizeof text, id >= NODE_ID_LR_FIRST ? "%04u" : "%u", unsigned(id));
  return text;
}

void HandleVersionReport(NodeId sourceNode, const uint8_t* cmd, uint8_t length, const char* frameType)
{
  LogPrint("Node %s says VERSION REPORT (%s)", NodeText(sourceNode).c_str(), frameType);
  // Bytes 2 to 6 follow the command class and command. Because they are read through CommandByte,
  // a report cut short prints and passes zeros for its missing bytes.
  LogPrint("Z-Wave %s protocol v%02u.%02u, App. v%02u.%02u", LibraryTypeName(CommandByte(cmd, length, 2)),
           CommandByte(cmd, length, 3), CommandByte(cmd, length, 4), CommandByte(cmd, length, 5),
           CommandByte(cmd, length, 6));
  const VersionReportValues values{CommandByte(cmd, length, 2), CommandByte(cmd, length, 3),
                                   CommandByte(cmd, length, 4), CommandByte(cmd, length, 5),
                                   CommandByte(cmd, length, 6)};
  // The hook is optional; when it is unset, the report is only logged.
  if (auto hook = GetNetworkHealthHooks().versionReportReceived) hook(sourceNode, values);
}

}  // namespace

const char* FrameTypeText(uint8_t rxStatus)
{
  // Only the frame type bits take part in the comparison, so other status bits do not change the
  // text.
  switch (rxStatus & RECEIVE_STATUS_TYPE_MASK) {
    case RECEIVE_STATUS_TYPE_SINGLE: return "singlecast";
    case RECEIVE_STATUS_TYPE_BROAD: return "broadcast";
    case RECEIVE_STATUS_TYPE_MULTI: return "multicast";
    case RECEIVE_STATUS_TYPE_EXPLORE: return "explorer";
    default: return "Unknown frametype";
  }
}

void ApplicationCommandHandler(uint8_t rxStatus, NodeId sourceNode, const uint8_t* cmd, uint8_t cmdLength)
{
  // After this check cmd[0] is in range. The later bytes still go through CommandByte, so a
  // one-byte frame reads its command and value as 0.
  if (cmd == nullptr || cmdLength == 0) return;  // nothing to decode
  const char* frameType = FrameTypeText(rxStatus);
  const bool show = ShowIncomingFrames.load() != 0;
  const uint8_t commandClass = cmd[0];
  const uint8_t command = CommandByte(cmd, cmdLength, 1);
  const uint8_t value = CommandByte(cmd, cmdLength, 2);

  switch (commandClass) {
    case COMMAND_CLASS_BASIC:
      if (!show) break;
      if (command == CMD_SET) {
        LogPrint("Node %s says BASIC SET %u (%s)", NodeText(sourceNode).c_str(), value, frameType);
      } else if (command == CMD_GET) {
        LogPrint("Node %s says BASIC GET (%s)", NodeText(sourceNode).c_str(), frameType);
      } else if (command == CMD_REPORT) {
        LogPrint("Node %s says BASIC REPORT %u (%s)", NodeText(sourceNode).c_str(), value, frameType);
      } else {
        LogPrint("Node %s says none supported BASIC command %u (%s)", NodeText(sourceNode).c_str(), command,
                 frameType);
      }
      break;
    // Replication frames complete the link's replication step whether or not frames are shown.
    case COMMAND_CLASS_CONTROLLER_REPLICATION: TheSerialAPI().ZW_ReplicationCommandComplete(); break;
    case COMMAND_CLASS_SWITCH_MULTILEVEL:
      if (!show) break;
      if (command == CMD_SET) {
        LogPrint("Node %s says SWITCH MULTILEVEL SET %u (%s)", NodeText(sourceNode).c_str(), value, frameType);
      } else if (command == CMD_GET) {
        LogPrint("Node %s says SWITCH MULTILEVEL GET (%s)", NodeText(sourceNode).c_str(), frameType);
      } else if (command == CMD_REPORT) {
        LogPrint("Node %s says SWITCH MULTILEVEL REPORT %u (%s)", NodeText(sourceNode).c_str(), value, frameType);
      }
      break;
    // Binary sensor frames are taken without a log line, even when frames are shown.
    case COMMAND_CLASS_SENSOR_BINARY: break;
    case COMMAND_CLASS_METER:
      if (show && command == METER_REPORT)
        LogPrint("Node %s says METER REPORT (%s)\n", NodeText(sourceNode).c_str(), frameType);
      break;
    case COMMAND_CLASS_POWERLEVEL:
      // The hook takes an 8-bit node id, so frames from nodes above 255 are not passed on.
      if (auto hook = GetNetworkHealthHooks().powerLevelCommand; hook && sourceNode <= 0xFF)
        hook(rxStatus, uint8_t(sourceNode), cmd, cmdLength);
      break;
    case COMMAND_CLASS_VERSION:
      // VERSION lines are printed even when ShowIncomingFrames is off.
      if (command == VERSION_REPORT) {
        HandleVersionReport(sourceNode, cmd, cmdLength, frameType);
      } else {
        LogPrint("Node %s says VERSION command %u (%s)", NodeText(sourceNode).c_str(), command, frameType);
      }
      break;
    default:
      if (show) {
        LogPrint("Node %s says commandclass %u, command %u (%s)", NodeText(sourceNode).c_str(), commandClass, command,
                 frameType);
      }
      break;
  }
}

void ApplicationCommandHandler_Bridge(uint8_t /*rxStatus*/, NodeId /*destNode*/, NodeId /*sourceNode*/,
                                      const uint8_t* /*multicastMask*/, const uint8_t* cmd, uint8_t cmdLength)
{
  // Only replication frames are acted on here; the bridge addressing arguments are ignored.
  if (CommandByte(cmd, cmdLength, 0) == COMMAND_CLASS_CONTROLLER_REPLICATION && cmdLength > 0) {
    TheSerialAPI().ZW_ReplicationCommandComplete();
  }
}

void ApplicationControllerUpdate(uint8_t status, NodeId nodeId, const uint8_t* info, uint8_t infoLength)
{
  if (infoLength != 0) {
    // Zero-filled, so a module that does not answer yields class 0 below: byte 3 is 0, which is
    // below 3 and is therefore the one taken.
    uint8_t protocolInfo[NODE_PROTOCOL_INFO_LENGTH] = {};
    const bool answered = TheSerialAPI().GetNodeProtocolInfo(nodeId, protocolInfo);
    // Same rule as ReportedNodeClass. A basic class below 3 (controllers) is kept, else the
    // generic class in byte 4 is used; for example, bytes 3 and 4 of 0x04 and 0x10 give 0x10.
    UpdatedNodeClass.store(protocolInfo[3] < 3 ? protocolInfo[3] : protocolInfo[4]);
    // A module that did not answer leaves the known protocol info as it was.
    if (answered) NodeTable.SetProtocolInfo(nodeId, protocolInfo);
  }
  switch (status) {
    case UPDATE_STATE_NODE_INFO_REQ_DONE: LogPrint("waiting ..."); break;
    case UPDATE_STATE_NEW_ID_ASSIGNED:
      LogPrint("Node %s included ... type %u", NodeText(nodeId).c_str(), UpdatedNodeClass.load());
      break;
    case UPDATE_STATE_DELETE_DONE:
      LogPrint("Node %s removed  ... type %u", NodeText(nodeId).c_str(), UpdatedNodeClass.load());
      break;
    case UPDATE_STATE_NODE_INFO_RECEIVED:
      LogPrint("Node %s sends nodeinformation", NodeText(nodeId).c_str());
      // The health hook fires only when the table took the information, and only for ids that fit
      // in a byte.
      if (NodeTable.SetNodeInformation(nodeId, info, infoLength)) {
        if (auto hook = GetNetworkHealthHooks().nodeInformationReceived; hook && nodeId <= 0xFF)
          hook(uint8_t(nodeId));
      }
      break;
    // Unknown statuses log the first information byte, or 0 when there is no information.
    default: LogPrint("Node %s sends %02x", NodeText(nodeId).c_str(), CommandByte(info, infoLength, 0)); break;
  }
}

void DumpNodeInfo(NodeId nodeId)
{
  // An invalid id ends the dump with one line, before the table is read.
  if (!IsNetworkNodeId(nodeId)) {
    LogPrintAndList("DumpNodeInfo nodeid not valid %03d", nodeId);
    return;
  }
  const NodeRecord record = NodeTable.Get(nodeId);
  LogPrintAndList("Nodeinformation registered for nodeID %s", FormatNodeId(nodeId).c_str());
  LogPrintAndList("capability %02X, security %02X, reserved %02X, nodeType Basic %02X, Generic %02X, Specific %02X",
                  record.capability, record.security, record.reserved, record.nodeType[0], record.nodeType[1],
                  record.nodeType[2]);
  LogPrintAndList("Command Classes registered as supported for nodeID %s", FormatNodeId(nodeId).c_str());
  for (uint8_t commandClass : record.commandClasses) {
    // A 0 entry ends the registered command classes, so entries after it are not printed.
    if (commandClass == 0) break;
    LogPrintAndList("%s", CommandClassName(commandClass));
  }
}
