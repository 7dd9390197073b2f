/*
 * Implements the one-shot commands behind the window buttons. Each reads the selected node from
 * CurrentNodeId, calls one Serial API function through TheSerialAPI() and logs the outcome.
 * Asynchronous calls pass a completion from the end of this file, which the link later calls with
 * the module's status. BasicSetValue and LwrLocked carry toggle state between presses, so each
 * press sends the opposite of the previous one. The LWR injection is the only interactive command:
 * it reads repeater IDs and a speed line by line and checks each answer before any route reaches
 * the module.
 */
#include "network/commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/serialapi.h"
#include "network/class_names.h"
#include "network/command_classes.h"
#include "network/incoming.h"
#include "network/long_range.h"
#include "network/node_table.h"
#include "services/logging.h"
#include "ui/window_ops.h"

// Read and written only by SendBasicSetCommand, whose first press flips 0 to 0xFF.
std::atomic<uint8_t> BasicSetValue{0};
// Flipped only by ToggleLwrCommand, which SetLearnModeCommand also reaches; the first press locks.
std::atomic<uint8_t> LwrLocked{0};

namespace {

constexpr uint8_t BASIC_SET = 0x01;
constexpr uint8_t NODE_BROADCAST = 0xFF;
// Options for SendBasicSetCommand: request an acknowledgement, allow automatic routing and allow
// explorer frames.
constexpr uint8_t TRANSMIT_OPTIONS_EXPLORE =
    TRANSMIT_OPTION_ACK | TRANSMIT_OPTION_AUTO_ROUTE | TRANSMIT_OPTION_EXPLORE;
constexpr size_t VERSION_TEXT_SIZE = 100;
// GetVersionCommand cuts the module's version text to this many characters before printing it.
constexpr size_t VERSION_TEXT_SHOWN = 15;
// The widest mask line, byte 0xff, is "ff [" plus eight ids and "]": 28 characters plus the
// terminator, well inside this size.
constexpr size_t MASK_LINE_SIZE = 256;
constexpr unsigned LWR_REPEATERS = 4;
// Stored in the first route byte when the user ends input before naming any repeater, marking a
// route with no repeaters.
constexpr uint8_t LWR_NO_REPEATER_MARK = 0xFE;

// One answer line of the LWR injection; no input reads as 0.
long ReadInputNumber()
{
  // The extra byte holds the terminator of a line at full length.
  char line[LWR_INPUT_LINE_MAX + 1] = {};
  if (!ReadInputLine(line, sizeof line)) return 0;
  return ParseInputNumber(line);
}

}  // namespace

const char* RouteSpeedText(uint8_t speed)
{
  // Any value above 3 also shows as Auto, which matches InjectLwrCommand resetting out-of-range
  // speeds to 0.
  switch (speed) {
    case 3: return "100k";
    case 2: return "40k";
    case 1: return "9.6k";
    default: return "Auto";
  }
}

long ParseInputNumber(const char* text)
{
  if (text == nullptr) return 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // strtol leaves end at text when it reads no digits, so "" or "abc" give 0, while "12x" gives 12
  // because trailing text is ignored. Out-of-range input saturates to LONG_MIN or LONG_MAX.
  return end == text ? 0 : value;
}

void FormatFunctionMaskLine(unsigned k, uint8_t maskByte, char* out, size_t size)
{
  // Bit b of byte k stands for function id 8*k+b+1. Example: k=1 and byte 0x05 set bits 0 and 2,
  // which gives "05 [09,0B]".
  if (out == nullptr || size == 0) return;
  int used = std::snprintf(out, size, "%02x [", maskByte);
  bool first = true;
  // snprintf returns the length it wanted, so after truncation used can reach or pass size; the
  // loop stops there instead of using it as an offset.
  for (unsigned b = 0; b < 8 && used > 0 && static_cast<size_t>(used) < size; ++b) {
    if (!(maskByte & (1u << b))) continue;
    used += std::snprintf(out + used, size - used, first ? "%02X" : ",%02X", 8 * k + b + 1);
    first = false;
  }
  // The closing bracket is skipped once the buffer is full; snprintf has already terminated the
  // cut text.
  if (used > 0 && static_cast<size_t>(used) < size) std::snprintf(out + used, size - used, "]");
}

void ToggleIncomingFrames()
{
  // Any nonzero stored value counts as on, so the flip always stores exactly 0 or 1.
  const uint8_t now = ShowIncomingFrames.load() ? 0 : 1;
  ShowIncomingFrames.store(now);
  MessageList_Add(now ? "Toggling incomming notifications on" : "Toggling incomming notifications off");
}

void ToggleScreenLogging()
{
  const bool now = !ScreenLogging.load();
  ScreenLogging.store(now);
  char line[64];
  std::snprintf(line, sizeof line, "Logging to screen = %u\n", now ? 1u : 0u);
  MessageList_Add(line);
}

void RequestNeighborUpdateCommand()
{
  LogPrint("ZW_RequestNodeNeighborUpdate");
  const NodeId nodeId = CurrentNodeId.load();
  // Node 0 (no selection) and node 1 are both rejected with a warning box before the module is
  // called.
  if (nodeId == 0 || nodeId == 1) {
    ShowMessageBox("Please Select Node ID", "Warning");
    return;
  }
  // Long Range IDs are refused with the LONG_RANGE_NO_ROUTES reason text, and nothing is sent.
  if (IsLongRangeNodeId(nodeId)) {
    LogPrint("Request Node Neighbor Update not sent - %s", LongRangeRefusal(nodeId, LONG_RANGE_NO_ROUTES).c_str());
    return;
  }
  // Returns at once; NeighborUpdateDone later logs the status against whichever node is current
  // when it runs.
  TheSerialAPI().ZW_RequestNodeNeighborUpdate(nodeId, NeighborUpdateDone);
}

void GetProtocolInfoCommand()
{
  const NodeId nodeId = CurrentNodeId.load();
  uint8_t protocolInfo[NODE_PROTOCOL_INFO_LENGTH] = {};
  TheSerialAPI().GetNodeProtocolInfo(nodeId, protocolInfo);
  // The buffer starts zeroed, so a byte the call does not fill prints as 0. Only byte 3 is shown,
  // as the Basic node type.
  LogPrint("Get Protocol Info called for Node %u : Basic Nodetype = %u", nodeId, protocolInfo[3]);
}

void RequestNodeInfoCommand()
{
  const NodeId nodeId = CurrentNodeId.load();
  LogPrint("ZW_RequestNodeInfo for node %u", nodeId);
  // RequestNodeInfoSent reports the transmit result later; this line only logs whether the request
  // could be started.
  if (TheSerialAPI().ZW_RequestNodeInfo(nodeId, RequestNodeInfoSent)) {
    LogPrint("ZW_RequestNodeInfo initiated for node %u", nodeId);
  } else {
    LogPrint("ZW_RequestNodeInfo could not initiated for node %u", nodeId);
  }
}

void SendBasicSetCommand()
{
  // Alternates 0x00 and 0xFF; any nonzero previous value gives 0x00.
  const uint8_t value = BasicSetValue.load() == 0x00 ? 0xFF : 0x00;
  BasicSetValue.store(value);
  const NodeId nodeId = CurrentNodeId.load();
  // The frame is command class, command and value, for example 20 01 FF on the first press.
  const uint8_t frame[3] = {COMMAND_CLASS_BASIC, BASIC_SET, value};
  LogPrint("ZW_SendData Basic Set %02X, NodeID %s - ", value, FormatNodeId(nodeId).c_str());
  TheSerialAPI().ZW_SendData(nodeId, frame, sizeof frame, TRANSMIT_OPTIONS_EXPLORE, SendDataDone);
  LogPrint("Current NodeID now %s", FormatNodeId(nodeId).c_str());
}

void BroadcastNodeInfoCommand()
{
  LogPrint("ZW_SendNodeInformation Broadcast - start");
  // Destination 0xFF is the broadcast node; no callback is passed, so nothing reports whether the
  // frame went out.
  TheSerialAPI().ZW_SendNodeInformation(NODE_BROADCAST, 0x00, nullptr);
  LogPrint("ZW_SendNodeInformation Broadcast - done");
}

void CapabilityDumpCommand()
{
  uint8_t record[SERIAL_API_CAPABILITIES_LENGTH] = {};
  LogPrint("Calling Serial_Get_Capabilities");
  TheSerialAPI().Serial_Get_Capabilities(record);
  LogPrint("SERIAL_APPL_VERSION %02x, SERIAL_APPL_REVISION %02x", record[0], record[1]);
  LogPrint("SERIALAPI_MANUFACTURER_ID1 %02x, SERIALAPI_MANUFACTURER_ID2 %02x", record[2], record[3]);
  LogPrint("SERIALAPI_MANUFACTURER_PRODUCT_TYPE1 %02x, SERIALAPI_MANUFACTURER_PRODUCT_TYPE2 %02x", record[4],
           record[5]);
  LogPrint("SERIALAPI_MANUFACTURER_PRODUCT_ID1 %02x, SERIALAPI_MANUFACTURER_PRODUCT_ID2 %02x", record[6], record[7]);
  LogPrint("FUNCID_SUPPORTED_BITMASK[]");
  // Bytes 8..39 form a 256-bit mask of supported function ids; each of the 32 bytes becomes one
  // line.
  for (unsigned k = 0; k < 32; ++k) {
    char line[MASK_LINE_SIZE];
    FormatFunctionMaskLine(k, record[8 + k], line, sizeof line);
    LogPrintAndList("%s", line);
  }
}

void GetVersionCommand()
{
  char versionText[VERSION_TEXT_SIZE] = {};
  const uint8_t libraryType = TheSerialAPI().ZW_Version(versionText);
  versionText[VERSION_TEXT_SHOWN] = '\0';
  LogPrint("Z-Wave %s protocol Version %s", LibraryTypeName(libraryType), versionText);
}

void SetLearnModeCommand() { ToggleLwrCommand(); }

void SetDefaultCommand()
{
  LogPrint("ZW_SetDefault called...");
  TheSerialAPI().ZW_SetDefault(SetDefaultDone);
}

void SoftResetCommand()
{
  LogPrint("ZW_SoftReset called (watchdog)...");
  TheSerialAPI().ZW_SoftReset(1);
}

void InjectLwrCommand()
{
  static const uint8_t needed[] = {FUNC_ID_ZW_SET_LAST_WORKING_ROUTE};
  // The support check runs first, but its result is used only after the Long Range refusal and the
  // "Inject new LWR" line. A Long Range node therefore gets that refusal even on a module without
  // the function.
  const bool supported = ModuleFunctionsSupported(needed, sizeof needed) != 0;
  const NodeId nodeId = CurrentNodeId.load();
  if (IsLongRangeNodeId(nodeId)) {
    LogPrint("Inject new LWR NOT possible - %s", LongRangeRefusal(nodeId, LONG_RANGE_NO_ROUTES).c_str());
    return;
  }
  LogPrint("Inject new LWR for %03u", nodeId);
  if (!supported) {
    LogPrint("Inject new LWR NOT supported by attached SerialAPI module");
    return;
  }
  if (!IsValidNodeId(nodeId)) {
    LogPrint("Inject new LWR NOT possible for invalid nodeID %03u", nodeId);
    return;
  }
  CSerialAPI& link = TheSerialAPI();
  uint8_t route[ROUTE_LENGTH] = {};
  // A return of 1 means the module had a route: bytes 0..3 are repeaters and byte 4 is the speed.
  if (link.ZW_GetLastWorkingRoute(nodeId, route) == 1) {
    LogPrint("Existing valid LWR for %03u to - %03u,%03u,%03u,%03u at %s", nodeId, route[0], route[1], route[2],
             route[3], RouteSpeedText(route[4]));
  } else {
    LogPrint("No valid LWR exists for %03u", nodeId);
  }

  // The old route is cleared, so repeaters the user does not enter go out as 0.
  std::memset(route, 0, sizeof route);
  unsigned entered = 0;
  // Reads up to four repeaters; an answer below 1, including a blank or non-numeric line, ends the
  // list. Example: answers 5, 7 and a blank give 5,7,0,0; a blank first answer gives 0xFE,0,0,0.
  while (entered < LWR_REPEATERS) {
    // Prompts are logged only for typed input, not for scripted input.
    if (!InputIsScripted()) LogPrint("Repeater %u : ", entered + 1);
    const long value = ReadInputNumber();
    if (value < 1) {
      if (entered == 0) route[0] = LWR_NO_REPEATER_MARK;
      break;
    }
    // A number that is no node ID would reach the module cut to its low byte.
    if (!IsValidNodeId(static_cast<unsigned long>(value))) {
      LogPrint("Inject new LWR stopped - repeater %ld is not a node ID (1..%u), nothing set", value,
               static_cast<unsigned>(NODE_TABLE_SIZE));
      return;
    }
    route[entered++] = static_cast<uint8_t>(value);
  }
  if (!InputIsScripted()) LogPrint("Route speeed (1 = 9600, 2 = 40k, 3 = 100k) : ");
  long speed = ReadInputNumber();
  // A speed such as 5 or -1 becomes 0, shown as Auto; a blank line parses as 0 and is Auto as
  // well.
  if (speed < 0 || speed > 3) {
    LogPrint("Entered speed not valid %i - defaults to Auto", static_cast<int>(speed));
    speed = 0;
  }
  route[4] = static_cast<uint8_t>(speed);
  LogPrint("Setting LWR for %03u to - %03u,%03u,%03u,%03u at %s", nodeId, route[0], route[1], route[2], route[3],
           RouteSpeedText(route[4]));
  if (link.ZW_SetLastWorkingRoute(nodeId, route)) {
    LogPrint("Success new LWR set for nodeID %03u", nodeId);
  } else {
    LogPrint("Failed could not set new LWR for nodeID %03u", nodeId);
  }
}

void GetTxTimersCommand()
{
  // The timers start at 0, so a channel the call does not fill prints 0.
  uint32_t dwTXTimerChannel0 = 0, dwTXTimerChannel1 = 0, dwTXTimerChannel2 = 0;
  TheSerialAPI().ZW_GetTxTimers(&dwTXTimerChannel0, &dwTXTimerChannel1, &dwTXTimerChannel2);
  LogPrint("Tx timer for channel 0 %u", dwTXTimerChannel0);
  LogPrint("Tx timer for channel 1 %u", dwTXTimerChannel1);
  LogPrint("Tx timer for channel 2 %u", dwTXTimerChannel2);
}

void ClearTxTimersCommand()
{
  LogPrint("Clear TX Timers...");
  TheSerialAPI().ZW_ClearTxTimers();
  LogPrint("Clear TX Timers - Done");
}

void ToggleLwrCommand()
{
  // ZW_LockRoute gets the new state: 1 on the first press, then alternating.
  const uint8_t locked = LwrLocked.load() ? 0 : 1;
  LwrLocked.store(locked);
  TheSerialAPI().ZW_LockRoute(locked);
  LogPrint("LWR Lock %s", locked ? "ON" : "OFF");
}

void NeighborUpdateDone(uint8_t status)
{
  // CurrentNodeId is read at completion time, so if the selection changed meanwhile the line names
  // the new node.
  LogPrintAndList("RequestNodeNeighborUpdate_Compl [%03u]: %02X", unsigned(CurrentNodeId.load()), status);
}

void RequestNodeInfoSent(uint8_t txStatus)
{
  const unsigned nodeId = CurrentNodeId.load();
  if (txStatus == TRANSMIT_COMPLETE_OK) {
    LogPrintAndList("Request Node Info transmitted successfully for node %u", nodeId);
  } else {
    LogPrintAndList("Request Node Info transmit failed for node %u", nodeId);
  }
}

void SendDataDone(uint8_t txStatus, uint16_t txTime)
{
  // txTime counts 10 ms units, so 23 prints as 230ms.
  const unsigned milliseconds = txTime * 10u;
  if (txStatus == TRANSMIT_COMPLETE_OK) {
    LogPrintAndList("SendData : Success... [%02X] TxTime = %ums", txStatus, milliseconds);
  } else {
    LogPrintAndList("SendData : Failure... [%02X] TxTime = %ums", txStatus, milliseconds);
  }
}

void SetDefaultDone()
{
  LogPrint("ZW_SetDefault done...");
  // After a reset to defaults only the first entry of the node list is kept.
  NodeList_RemoveAllButFirst();
}
