// The host requests of the Serial API and the dispatch of the frames the
// module sends on its own, on top of the transport (link/transport.h).
//
// Requests are synchronous calls on the caller's thread: W requests wait up to
// 5 s for the module's response, A requests wait for its ACK, Q requests are
// queued and return at once. Completions, command frames and controller
// updates run on the dispatcher thread, one at a time; they may issue requests
// themselves. Every request builds and receives its frame in buffers of its
// own, so requests from the window's thread, the timer worker and the
// dispatcher thread never share a buffer (the transport serialises them).
//
// Outputs read from a response: a missing response reads as all-zero bytes,
// and bytes past the end of a short response read as 0; they never come from
// the request frame or an earlier answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/callbacks.h"
#include "link/node_id.h"
#include "link/node_mask.h"
#include "link/signal_report.h"
#include "link/transport.h"

// Transmit status, first argument of every transmit completion.
constexpr uint8_t TRANSMIT_COMPLETE_OK = 0x00;
constexpr uint8_t TRANSMIT_COMPLETE_NO_ACK = 0x01;
constexpr uint8_t TRANSMIT_COMPLETE_FAIL = 0x02;

// Transmit options.
constexpr uint8_t TRANSMIT_OPTION_ACK = 0x01;
constexpr uint8_t TRANSMIT_OPTION_AUTO_ROUTE = 0x04;
constexpr uint8_t TRANSMIT_OPTION_EXPLORE = 0x20;

// Receive status of a command frame: bits 2..4 give the frame type.
constexpr uint8_t RECEIVE_STATUS_TYPE_MASK = 0x1C;
constexpr uint8_t RECEIVE_STATUS_TYPE_SINGLE = 0x00;
constexpr uint8_t RECEIVE_STATUS_TYPE_BROAD = 0x04;
constexpr uint8_t RECEIVE_STATUS_TYPE_MULTI = 0x08;
constexpr uint8_t RECEIVE_STATUS_TYPE_EXPLORE = 0x10;

// Completion status of ZW_RequestNodeNeighborUpdate.
constexpr uint8_t REQUEST_NEIGHBOR_UPDATE_STARTED = 0x21;
constexpr uint8_t REQUEST_NEIGHBOR_UPDATE_DONE = 0x22;
constexpr uint8_t REQUEST_NEIGHBOR_UPDATE_FAILED = 0x23;

// Callback id that ZW_SendNodeInformation and ZW_SendSUCID send with a callback.
constexpr uint8_t CALLBACK_ID_FIXED = 0x43;

// Sizes of the request outputs.
constexpr uint8_t VERSION_TEXT_MIN_LENGTH = 13;         // 12 characters + terminator
constexpr uint8_t SERIAL_API_CAPABILITIES_LENGTH = 64;  // capability record
constexpr uint8_t NODE_PROTOCOL_INFO_LENGTH = 6;
constexpr uint8_t ROUTE_LENGTH = 5;  // 4 repeaters + speed
constexpr uint8_t RTC_TIMER_DATA_LENGTH = 8;

// Largest payload counts that fit a frame (LEN is one byte).
constexpr uint8_t SEND_DATA_MAX_LENGTH = 248;
constexpr uint8_t MULTICAST_MAX_NODES = 64;
constexpr uint8_t MEMORY_PUT_BUFFER_MAX_LENGTH = 247;

// Function ids.
constexpr uint8_t FUNC_ID_SERIAL_API_GET_INIT_DATA = 0x02;
constexpr uint8_t FUNC_ID_SERIAL_API_APPL_NODE_INFORMATION = 0x03;
constexpr uint8_t FUNC_ID_APPLICATION_COMMAND_HANDLER = 0x04;
constexpr uint8_t FUNC_ID_ZW_GET_CONTROLLER_CAPABILITIES = 0x05;
constexpr uint8_t FUNC_ID_SERIAL_API_GET_CAPABILITIES = 0x07;
constexpr uint8_t FUNC_ID_SERIAL_API_SOFT_RESET = 0x08;
constexpr uint8_t FUNC_ID_ZW_SET_RF_RECEIVE_MODE = 0x10;
constexpr uint8_t FUNC_ID_ZW_SEND_NODE_INFORMATION = 0x12;
constexpr uint8_t FUNC_ID_ZW_SEND_DATA = 0x13;
constexpr uint8_t FUNC_ID_ZW_SEND_DATA_MULTI = 0x14;
constexpr uint8_t FUNC_ID_ZW_GET_VERSION = 0x15;
constexpr uint8_t FUNC_ID_ZW_RF_POWER_LEVEL_SET = 0x17;
constexpr uint8_t FUNC_ID_ZW_SEND_DATA_META = 0x18;
constexpr uint8_t FUNC_ID_ZW_SEND_DATA_ROUTE = 0x19;
constexpr uint8_t FUNC_ID_ZW_SEND_DATA_META_ROUTE = 0x1A;
constexpr uint8_t FUNC_ID_MEMORY_GET_ID = 0x20;
constexpr uint8_t FUNC_ID_MEMORY_GET_BYTE = 0x21;
constexpr uint8_t FUNC_ID_MEMORY_PUT_BYTE = 0x22;
constexpr uint8_t FUNC_ID_MEMORY_GET_BUFFER = 0x23;
constexpr uint8_t FUNC_ID_MEMORY_PUT_BUFFER = 0x24;
constexpr uint8_t FUNC_ID_CLOCK_SET = 0x30;
constexpr uint8_t FUNC_ID_CLOCK_GET = 0x31;
constexpr uint8_t FUNC_ID_CLOCK_COMPARE = 0x32;
constexpr uint8_t FUNC_ID_RTC_TIMER_CREATE = 0x33;
constexpr uint8_t FUNC_ID_RTC_TIMER_READ = 0x34;
constexpr uint8_t FUNC_ID_RTC_TIMER_DELETE = 0x35;
constexpr uint8_t FUNC_ID_RTC_TIMER_CALL = 0x36;
constexpr uint8_t FUNC_ID_CLEAR_TX_TIMERS = 0x37;
constexpr uint8_t FUNC_ID_GET_TX_TIMERS = 0x38;
constexpr uint8_t FUNC_ID_ZW_GET_NODE_PROTOCOL_INFO = 0x41;
constexpr uint8_t FUNC_ID_ZW_SET_DEFAULT = 0x42;
constexpr uint8_t FUNC_ID_ZW_REPLICATION_COMMAND_COMPLETE = 0x44;
constexpr uint8_t FUNC_ID_ZW_REPLICATION_SEND_DATA = 0x45;
constexpr uint8_t FUNC_ID_ZW_ASSIGN_RETURN_ROUTE = 0x46;
constexpr uint8_t FUNC_ID_ZW_DELETE_RETURN_ROUTE = 0x47;
constexpr uint8_t FUNC_ID_ZW_REQUEST_NODE_NEIGHBOR_UPDATE = 0x48;
constexpr uint8_t FUNC_ID_ZW_APPLICATION_UPDATE = 0x49;
constexpr uint8_t FUNC_ID_ZW_ADD_NODE_TO_NETWORK = 0x4A;
constexpr uint8_t FUNC_ID_ZW_REMOVE_NODE_FROM_NETWORK = 0x4B;
constexpr uint8_t FUNC_ID_ZW_CREATE_NEW_PRIMARY = 0x4C;
constexpr uint8_t FUNC_ID_ZW_CONTROLLER_CHANGE = 0x4D;
constexpr uint8_t FUNC_ID_ZW_SET_LEARN_MODE = 0x50;
constexpr uint8_t FUNC_ID_ZW_ASSIGN_SUC_RETURN_ROUTE = 0x51;
constexpr uint8_t FUNC_ID_ZW_ENABLE_SUC = 0x52;
constexpr uint8_t FUNC_ID_ZW_REQUEST_NETWORK_UPDATE = 0x53;
constexpr uint8_t FUNC_ID_ZW_SET_SUC_NODE_ID = 0x54;
constexpr uint8_t FUNC_ID_ZW_DELETE_SUC_RETURN_ROUTE = 0x55;
constexpr uint8_t FUNC_ID_ZW_GET_SUC_NODE_ID = 0x56;
constexpr uint8_t FUNC_ID_ZW_SEND_SUC_ID = 0x57;
constexpr uint8_t FUNC_ID_ZW_REQUEST_NODE_NEIGHBOR_UPDATE_OPTIONS = 0x5A;
constexpr uint8_t FUNC_ID_ZW_ONE_BYTE_QUERY = 0x5B;
constexpr uint8_t FUNC_ID_ZW_REQUEST_NODE_INFO = 0x60;
constexpr uint8_t FUNC_ID_ZW_REMOVE_FAILED_NODE_ID = 0x61;
constexpr uint8_t FUNC_ID_ZW_REPLACE_FAILED_NODE = 0x63;
constexpr uint8_t FUNC_ID_ZW_GET_ROUTING_INFO = 0x80;
constexpr uint8_t FUNC_ID_ZW_LOCK_ROUTE = 0x90;
constexpr uint8_t FUNC_ID_ZW_GET_LAST_WORKING_ROUTE = 0x92;
constexpr uint8_t FUNC_ID_ZW_SET_LAST_WORKING_ROUTE = 0x93;
constexpr uint8_t FUNC_ID_APPLICATION_COMMAND_HANDLER_BRIDGE = 0xA8;
constexpr uint8_t FUNC_ID_ZW_SEND_DATA_BRIDGE = 0xA9;
constexpr uint8_t FUNC_ID_ZW_SEND_DATA_META_BRIDGE = 0xAA;
constexpr uint8_t FUNC_ID_ZW_SEND_DATA_MULTI_BRIDGE = 0xAB;
constexpr uint8_t FUNC_ID_MODULE_COMMAND_B6 = 0xB6;
constexpr uint8_t FUNC_ID_MODULE_COMMAND_B7 = 0xB7;
constexpr uint8_t FUNC_ID_MODULE_COMMAND_B8 = 0xB8;
constexpr uint8_t FUNC_ID_ZW_RF_POWER_LEVEL_GET = 0xBA;
constexpr uint8_t FUNC_ID_ZW_SEND_TEST_FRAME = 0xBE;
constexpr uint8_t FUNC_ID_MODULE_COMMAND_D2 = 0xD2;
constexpr uint8_t FUNC_ID_MODULE_COMMAND_D3 = 0xD3;
constexpr uint8_t FUNC_ID_ZW_ONE_BYTE_SETTING = 0xD4;
constexpr uint8_t FUNC_ID_SERIAL_LINE_TEST = 0xEE;

// Handlers of the frames the module sends unasked. The byte sequences are
// copies that live only for the call; bytes past the given length read as 0.
typedef void (*ApplicationCommandHandlerFn)(uint8_t rxStatus, NodeId sourceNode, const uint8_t* cmd,
                                            uint8_t cmdLength);
// multicastMask: its length byte followed by that many mask bytes, or null.
typedef void (*ApplicationCommandHandlerBridgeFn)(uint8_t rxStatus, NodeId destNode, NodeId sourceNode,
                                                  const uint8_t* multicastMask, const uint8_t* cmd,
                                                  uint8_t cmdLength);
typedef void (*ApplicationControllerUpdateFn)(uint8_t status, NodeId nodeId, const uint8_t* info, uint8_t infoLength);
typedef void (*LinkEventHandlerFn)(uint8_t event);
// LinkEventHandler events.
constexpr uint8_t LINK_EVENT_PORT_LOST = 0x01;  // the device went away
// A ZW_SendData completion did not come in time; the caller was given
// TRANSMIT_COMPLETE_FAIL in its place.
constexpr uint8_t LINK_EVENT_SEND_DATA_NO_COMPLETION = 0x02;
// The module sent "Serial API started" (a reset or watchdog restart): it has
// forgotten every request in progress. A watched ZW_SendData was given
// TRANSMIT_COMPLETE_FAIL, as for a lost completion. LastModuleStart() holds
// the decoded frame.
constexpr uint8_t LINK_EVENT_MODULE_RESTARTED = 0x03;
// A frame from the module did not fit the node-ID mode (a one-byte node ID
// from a module in 16-bit mode, or the reverse, or a node ID no network
// holds): it was dropped. MalformedFrames() counts them.
constexpr uint8_t LINK_EVENT_MALFORMED_FRAME = 0x04;

// Outcome of a Serial API setup request.
constexpr uint8_t SERIAL_API_SETUP_OK = 0;
constexpr uint8_t SERIAL_API_SETUP_NO_ANSWER = 1;
constexpr uint8_t SERIAL_API_SETUP_UNSUPPORTED = 2;  // the module names sub-command 0
constexpr uint8_t SERIAL_API_SETUP_REFUSED = 3;      // known, but the module said "failed"

// How long an accepted ZW_SendData may go without its completion. Routed
// frames with explorer frames take seconds; the module reporting nothing for
// this long means the completion is lost.
constexpr std::chrono::milliseconds LINK_SEND_DATA_COMPLETION_TIMEOUT{15000};

// An RTC timer as the module keeps it: 8 data bytes, a parameter byte and the
// host callback its call frames are routed to.
struct RtcTimerRecord {
  uint8_t data[RTC_TIMER_DATA_LENGTH] = {};
  uint8_t parameter = 0;
  RtcTimerCallback callback = nullptr;
};

// Builds a request frame [LEN][0x00][FUNC][payload] in a buffer of its own.
// Bytes that would not fit a frame (LEN at most 255) mark it not Ok().
class CRequestFrame {
 public:
  explicit CRequestFrame(uint8_t funcId);
  CRequestFrame& Add(uint8_t byte);
  CRequestFrame& Add(const uint8_t* bytes, size_t count);
  // A node ID in the width's form. One that does not fit (above 255 in 8-bit
  // mode) marks the frame as naming no node: it is never sent.
  CRequestFrame& AddNode(NodeId id, NodeIdWidth width);
  bool NodeFits() const { return nodeFits_; }
  bool Ok() const { return ok_; }
  const uint8_t* Data() const { return buffer_; }
  uint8_t Length() const { return buffer_[0]; }
  uint8_t FuncId() const { return buffer_[2]; }

 private:
  uint8_t buffer_[256] = {};
  bool ok_ = true;
  bool nodeFits_ = true;
};

class CSerialAPI : public CSerialTransport {
 public:
  CSerialAPI();
  ~CSerialAPI() override;

  // ---- Opening -------------------------------------------------------------
  // Stores the handlers and opens the transport on `portName` (a device path
  // or tcp://HOST:PORT). False when the command handler or the link-event
  // handler is missing, or the port cannot be opened. The bridge handler may
  // be null: bridge command frames are then dropped.
  bool Open(const std::string& portName, uint8_t speedCode, ApplicationCommandHandlerFn commandHandler,
            ApplicationCommandHandlerBridgeFn bridgeHandler, LinkEventHandlerFn linkEventHandler);
  // Registers the controller-update handler (0x49 frames); null unregisters.
  void SetApplicationControllerUpdate(ApplicationControllerUpdateFn handler);

  // ---- Dispatch ------------------------------------------------------------
  // Routes one REQ frame [LEN][0x00][FUNC][payload] from the module to its
  // handler or completion callback. Reads at most `len` bytes of `frame`;
  // every length taken from the frame is bounded to the frame.
  void DispatchRequest(const uint8_t* frame, uint8_t len);
  // 1, 2, ..., 255, 1, ...: the callback id of the next request with a callback.
  uint8_t NextCallbackId() { return callbacks_.NextCallbackId(); }

  // ---- Module and controller queries ----------------------------------------
  // Library type, or 0 when the answer does not start with "Z-Wave"; then the
  // text (room for at least 13 bytes) is left as it was.
  uint8_t ZW_Version(char* versionText);
  // Version, capability flags, mask length (bounded to 29) and the node mask
  // (all 29 bytes written, unused ones 0). 1 when flag bit 0x04 is set.
  uint8_t SerialAPI_GetInitData(uint8_t* serialApiVersion, uint8_t* capabilities, uint8_t* maskLength,
                                uint8_t* nodeMask);
  // True when the module answered; the byte is 0 without an answer.
  bool ZW_GetControllerCapabilities(uint8_t* capabilities);
  // Fills the 64-byte record with the response payload (rest 0); true when
  // the module answered.
  bool Serial_Get_Capabilities(uint8_t* capabilityRecord);
  // HomeID (4 bytes, most significant first) and own node ID; zeros and
  // false without an answer.
  bool ZW_MemoryGetID(uint8_t* homeId, NodeId* nodeId);
  // The same with the node ID's low byte (classic callers).
  bool ZW_MemoryGetID(uint8_t* homeId, uint8_t* nodeId);
  // SUC node ID, 0 when there is none or no answer.
  NodeId ZW_GetSUCNodeID();
  // The 6 protocol-info bytes of a node; zeros and false without an answer.
  bool GetNodeProtocolInfo(NodeId nodeId, uint8_t* nodeInfo);
  // The node's 29-byte neighbour mask; zeros and false without an answer.
  bool ZW_GetRoutingInfo(NodeId nodeId, uint8_t* nodeMask, uint8_t removeBad, uint8_t removeNonRepeaters);
  // Module result (1 = a last working route exists), 0 without an answer;
  // `route` (5 bytes) is written only when the module answered.
  uint8_t ZW_GetLastWorkingRoute(NodeId nodeId, uint8_t* route);
  // Module result (non-zero = route set), 0 without an answer.
  uint8_t ZW_SetLastWorkingRoute(NodeId nodeId, const uint8_t* route);
  // The three channel timers, written only when the answer carries all 12 bytes.
  void ZW_GetTxTimers(uint32_t* channel0, uint32_t* channel1, uint32_t* channel2);
  uint8_t ZW_RFPowerLevelSet(uint8_t powerLevel);
  uint8_t ZW_RFPowerLevelGet();
  // True when the module acknowledged the frame.
  bool ZW_ClearTxTimers();
  void ZW_LockRoute(uint8_t lock);
  void ZW_SetDefault(NoArgCallback completion);
  void ZW_SoftReset(uint8_t value);
  static uint8_t IsNodeInMask(const uint8_t* nodeMask, uint8_t nodeId) { return ::IsNodeInMask(nodeMask, nodeId); }

  // ---- Requests with a completion --------------------------------------------
  // Module result (non-zero = accepted), 0 without an answer or when the data
  // does not fit a frame (more than 248 bytes; nothing is sent then).
  uint8_t ZW_SendData(NodeId nodeId, const uint8_t* data, uint8_t dataLength, uint8_t txOptions,
                      SendDataCallback completion);
  void ZW_SendNodeInformation(NodeId destNode, uint8_t txOptions, CompletionCallback completion);
  uint8_t ZW_SendTestFrame(NodeId nodeId, uint8_t powerLevel, CompletionCallback completion);
  uint8_t ZW_RequestNodeInfo(NodeId nodeId, CompletionCallback completion);
  // Waits for the ACK; when the module did not acknowledge, the completion is
  // called at once on this thread with REQUEST_NEIGHBOR_UPDATE_FAILED.
  void ZW_RequestNodeNeighborUpdate(NodeId nodeId, CompletionCallback completion);
  // The caller gave up on the latest ZW_RequestNodeNeighborUpdate: its reports,
  // should they still come, are dropped (by callback id) instead of reaching
  // the callback of a later request.
  void ZW_AbandonNeighborUpdate() { callbacks_.AbandonLatest(FUNC_ID_ZW_REQUEST_NODE_NEIGHBOR_UPDATE); }
  void ZW_AddNodeToNetwork(uint8_t mode, NodeInfoCallback completion);
  void ZW_RemoveNodeFromNetwork(uint8_t mode, NodeInfoCallback completion);
  // Module result, 0xFF without an answer (the callback is then unregistered).
  uint8_t ZW_RemoveFailedNode(NodeId nodeId, CompletionCallback completion);
  void ZW_ReplicationCommandComplete();

  // ---- Radio figures (modern modules) ------------------------------------------
  // Serial API setup: whether the module lists `subcommand` among its setup
  // sub-commands; false also without an answer (*answered false then).
  bool SerialAPI_SetupSupports(uint8_t subcommand, bool* answered);
  // Serial API setup: switches the extended transmit status in transmit
  // completions on or off. One of SERIAL_API_SETUP_*.
  uint8_t SerialAPI_SetupTxStatusReport(bool enable);
  // Background RSSI per channel; false (and `out` emptied) without an answer.
  bool ZW_GetBackgroundRSSI(BackgroundRssi* out);
  // The extended status of the transmit completion being dispatched: valid
  // only on the dispatcher thread inside a ZW_SendData completion, null
  // elsewhere (also for a completion the watchdog or a restart gave).
  static const TxStatusReport* CurrentTxStatusReport();
  // The last "Serial API started" frame the module sent.
  SerialApiStarted LastModuleStart() const;
  // True when the module answered ZW_MemoryGetID with a two-byte node ID:
  // it runs in 16-bit node ID mode. Every request, response and callback that
  // names a node then carries two bytes, most significant first.
  bool WideNodeIds() const { return wideNodeIds_.load(); }
  NodeIdWidth NodeWidth() const { return wideNodeIds_.load() ? NodeIdWidth::Word : NodeIdWidth::Byte; }
  // The mode as the module confirmed a switch (Serial API setup).
  void SetNodeWidth(NodeIdWidth width) { wideNodeIds_.store(width == NodeIdWidth::Word); }
  // Frames from the module dropped because they did not fit the node-ID mode.
  uint64_t MalformedFrames() const { return malformedFrames_.load(); }

  // ---- 800-series modules: node-ID mode, region, Long Range -------------------
  // The Serial API setup's supported sub-commands, asked once.
  struct SetupSupport {
    bool answered = false;
    uint8_t bytes[32] = {};  // after the sub-command echo
    size_t count = 0;
    bool Lists(uint8_t subcommand) const { return SetupSupportsSubcommand(bytes, count, subcommand); }
  };
  SetupSupport SerialAPI_SetupGetSupported();
  // The module's RF region code; one of SERIAL_API_SETUP_*.
  uint8_t SerialAPI_SetupRegionGet(uint8_t* region);
  // Switches the module's node-ID mode; on SERIAL_API_SETUP_OK the link speaks
  // the new width from the next request on.
  uint8_t SerialAPI_SetupNodeIdType(NodeIdWidth width);
  // The Long Range channel (0xDB); false without an answer.
  bool ZW_GetLongRangeChannel(uint8_t* channel);
  // The Long Range nodes (0xDA), at most the four segments IDs up to 4000
  // need; what was cut or refused is added to `problems`.
  std::vector<NodeId> ZW_GetLongRangeNodes(std::vector<std::string>& problems);

  // ---- Requests no other layer calls yet -------------------------------------
  void SerialAPI_ApplicationNodeInformation(uint8_t listening, uint16_t nodeType, const uint8_t* parameters,
                                            uint8_t parameterLength);
  void ZW_SetRFReceiveMode(uint8_t mode);
  // Multicast: at most 64 nodes; 0 and nothing sent when the frame would not fit.
  uint8_t ZW_SendDataMulti(const uint8_t* nodeList, uint8_t nodeCount, const uint8_t* data, uint8_t dataLength,
                           uint8_t txOptions, CompletionCallback completion);
  uint8_t ZW_SendDataMeta(NodeId nodeId, const uint8_t* data, uint8_t dataLength, uint8_t txOptions,
                          CompletionCallback completion);
  // `route`: 4 repeater bytes.
  uint8_t ZW_SendDataRoute(NodeId nodeId, const uint8_t* data, uint8_t dataLength, uint8_t txOptions,
                           const uint8_t* route, CompletionCallback completion);
  uint8_t ZW_SendDataMetaRoute(NodeId nodeId, const uint8_t* data, uint8_t dataLength, uint8_t txOptions,
                               const uint8_t* route, CompletionCallback completion);
  uint8_t ZW_MemoryGetByte(uint16_t offset);
  uint8_t ZW_MemoryPutByte(uint16_t offset, uint8_t value);
  // True (and `buffer` filled) only when the answer carries exactly `count` bytes.
  bool ZW_MemoryGetBuffer(uint16_t offset, uint8_t* buffer, uint8_t count);
  // At most 247 bytes; 0 and nothing sent above that.
  uint8_t ZW_MemoryPutBuffer(uint16_t offset, const uint8_t* buffer, uint16_t count, NoArgCallback completion);
  uint8_t ClockSet(const uint8_t* time3);
  // True when the module answered; `time3` (3 bytes) written only then.
  bool ClockGet(uint8_t* time3);
  uint8_t ClockCompare(const uint8_t* time3);
  // The module's timer handle, 0xFF when it failed, the table is full or no
  // answer came (the table entry is then released).
  uint8_t RTCTimerCreate(const RtcTimerRecord& timer, NoArgCallback completion);
  // Module result, 0 without an answer. When the module reports a timer (r1
  // not 0xFF), `timer` and `handle` are filled from the answer.
  uint8_t RTCTimerRead(uint8_t* handle, RtcTimerRecord* timer);
  // Queues the delete and frees the host entry; its index, 20 when none matched.
  uint8_t RTCTimerDelete(uint8_t handle);
  uint8_t ZW_ReplicationSend(NodeId nodeId, const uint8_t* data, uint8_t dataLength, uint8_t txOptions,
                             CompletionCallback completion);
  void ZW_AssignReturnRoute(NodeId nodeId, NodeId destNode, CompletionCallback completion);
  void ZW_DeleteReturnRoute(NodeId nodeId, CompletionCallback completion);
  void ZW_ControllerChange(uint8_t mode, NodeInfoCallback completion);
  void ZW_SetLearnMode(uint8_t mode, NodeInfoCallback completion);
  void ZW_AssignSUCReturnRoute(NodeId nodeId, uint8_t value, CompletionCallback completion);
  uint8_t ZW_EnableSUC(uint8_t state, uint8_t capabilities);
  void ZW_RequestNetworkUpdate(CompletionCallback completion);
  uint8_t ZW_SetSUCNodeID(NodeId nodeId, uint8_t sucState, uint8_t txOptions, uint8_t capabilities,
                          CompletionCallback completion);
  void ZW_DeleteSUCReturnRoute(NodeId nodeId, CompletionCallback completion);
  uint8_t ZW_SendSUCID(NodeId nodeId, uint8_t txOptions, CompletionCallback completion);
  void ZW_RequestNodeNeighborUpdateOptions(NodeId nodeId, uint8_t options, CompletionCallback completion);
  uint8_t ZW_OneByteQuery(uint8_t value);
  // As ZW_RemoveFailedNode.
  uint8_t ZW_ReplaceFailedNode(NodeId nodeId, CompletionCallback completion);
  // `route`: 4 repeater bytes.
  uint8_t ZW_SendData_Bridge(NodeId sourceNode, NodeId destNode, const uint8_t* data, uint8_t dataLength,
                             uint8_t txOptions, const uint8_t* route, CompletionCallback completion);
  uint8_t ZW_SendDataMeta_Bridge(NodeId sourceNode, NodeId destNode, const uint8_t* data, uint8_t dataLength,
                                 uint8_t txOptions, const uint8_t* route, CompletionCallback completion);
  uint8_t ZW_SendDataMulti_Bridge(NodeId sourceNode, const uint8_t* nodeList, uint8_t nodeCount, const uint8_t* data,
                                  uint8_t dataLength, uint8_t txOptions, CompletionCallback completion);
  // Queues one of the payload-less module commands 0xB6, 0xB7, 0xB8, 0xD2,
  // 0xD3; false (nothing sent) for any other id.
  bool ZW_ModuleCommand(uint8_t funcId);
  // `value` must not be 0 (0 is refused with result 0); module result, 0
  // without an answer.
  uint8_t ZW_OneByteSetting(uint8_t value);

  // Serial line test frames (0xEE). Subcommands 1..6 print the frame on
  // standard output and queue it; counts above their maximum are refused.
  void SerialLineTest_Byte(uint8_t value);  // 1
  void SerialLineTest_Pairs(uint8_t subcommand, uint8_t count, const uint8_t* first,
                            const uint8_t* second);  // 2, 6: count <= 4
  void SerialLineTest_Arrays(uint8_t value, uint8_t count, const uint8_t* first,
                             const uint8_t* second);            // 3: count <= 8
  void SerialLineTest_Word(uint8_t value, uint16_t word);       // 4
  void SerialLineTest_TwoBytes(uint8_t first, uint8_t second);  // 5
  uint8_t SerialLineTest_Response();                            // 7: r0, 0 without answer

  // Test hook: a shorter ZW_SendData completion time-out.
  void SetSendDataTimeoutForTest(std::chrono::milliseconds timeout) { sendDataTimeout_ = timeout; }

  // The RTC timer table (read-only view for callers and tests).
  const CRtcTimerTable& RtcTimerTable() const { return rtcTimers_; }

 private:
  // Sends `frame` and waits for its response into `response` (256 bytes,
  // zero-filled first and again when no answer came); returns byLen.
  uint8_t Exchange(const CRequestFrame& frame, uint8_t* response);
  void Queue(const CRequestFrame& frame);
  uint8_t CallbackIdFor(bool haveCallback) { return haveCallback ? NextCallbackId() : 0; }
  uint8_t SendDataVariant(uint8_t funcId, const uint8_t* prefix, size_t prefixLength, const uint8_t* data,
                          uint8_t dataLength, uint8_t txOptions, const uint8_t* route, CompletionCallback completion);
  uint8_t SendDataToNode(uint8_t funcId, NodeId nodeId, const uint8_t* data, uint8_t dataLength, uint8_t txOptions,
                         const uint8_t* route, CompletionCallback completion);
  uint8_t FailedNodeRequest(uint8_t funcId, NodeId nodeId, CompletionCallback completion);
  void SerialLineTestQueue(const CRequestFrame& frame);

  // ZW_SendData completion watchdog. Only the latest request is watched (only
  // it gets a completion); its completion disarms the watch. When the time
  // passes, the dispatcher thread gives the caller TRANSMIT_COMPLETE_FAIL and
  // abandons the request, so its real completion is dropped should it still
  // come. Watching id 0 (a request without a completion) ends the watch.
  void WatchSendData(uint8_t callbackId);
  void UnwatchSendData(uint8_t callbackId);  // when `callbackId` is the one watched
  void OnDispatcherTimer() override;
  // Gives the watched ZW_SendData caller TRANSMIT_COMPLETE_FAIL now and drops
  // its real completion; reports `event` first. Dispatcher thread.
  void GiveUpWatchedSendData(uint8_t event);
  void OnModuleStarted(const uint8_t* frame, uint8_t len);
  void NotifyLinkEvent(uint8_t event);

  void DispatchCommand(const uint8_t* frame, uint8_t len);
  void DispatchBridge(const uint8_t* frame, uint8_t len);
  void DispatchControllerUpdate(const uint8_t* frame, uint8_t len);

  CCallbackRegistry callbacks_;
  CRtcTimerTable rtcTimers_;
  mutable std::mutex handlerLock_;
  ApplicationCommandHandlerFn commandHandler_ = nullptr;
  ApplicationCommandHandlerBridgeFn bridgeHandler_ = nullptr;
  ApplicationControllerUpdateFn controllerUpdate_ = nullptr;
  LinkEventHandlerFn linkEventHandler_ = nullptr;

  std::mutex watchLock_;
  uint8_t watchedId_ = 0;  // callback id being watched (0: none)
  std::chrono::steady_clock::time_point watchDeadline_{};
  std::chrono::milliseconds sendDataTimeout_ = LINK_SEND_DATA_COMPLETION_TIMEOUT;

  mutable std::mutex startLock_;
  SerialApiStarted lastStart_;
  std::atomic<bool> wideNodeIds_{false};
  std::atomic<uint64_t> malformedFrames_{0};
  // Counts and reports a dropped frame; false so callers can return it.
  bool DropMalformed();
  unsigned WidthBytes() const { return wideNodeIds_.load() ? 2u : 1u; }
  // A node ID read from a module frame: 0 (none) or a network's node ID.
  static bool PlausibleNodeId(NodeId id) { return id == 0 || id == 0xFF || IsNetworkNodeId(id); }
};

// The program's one link.
CSerialAPI& TheSerialAPI();
