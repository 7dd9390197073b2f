// Requests that read or change the state of the controller module itself.
#include <cstring>

#include "link/serialapi.h"

namespace {
// Payload byte n of a response held as [LEN][0x01][FUNC][r0 r1 ...].
inline uint8_t R(const uint8_t* response, unsigned n) { return response[3 + n]; }
// Payload bytes present in a response of length byLen.
inline unsigned PayloadLength(uint8_t byLen) { return byLen > 3 ? byLen - 3u : 0u; }
}  // namespace

uint8_t CSerialAPI::ZW_Version(char* versionText)
{
  uint8_t response[256];
  Exchange(CRequestFrame(FUNC_ID_ZW_GET_VERSION), response);
  // Returns 0 when the payload does not begin with those six characters.
  if (std::memcmp(response + 3, "Z-Wave", 6) != 0) return 0;
  if (versionText != nullptr) {
    // Twelve payload bytes are copied as text and terminated, so versionText needs room for 13;
    // payload byte 12 is the return value.
    std::memcpy(versionText, response + 3, 12);
    versionText[12] = '\0';
  }
  return R(response, 12);
}

uint8_t CSerialAPI::SerialAPI_GetInitData(uint8_t* serialApiVersion, uint8_t* capabilities, uint8_t* maskLength,
                                          uint8_t* nodeMask)
{
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_SERIAL_API_GET_INIT_DATA), response);
  // The mask can be no longer than the caller's NodeMask nor than the frame.
  unsigned present = PayloadLength(byLen) > 3 ? PayloadLength(byLen) - 3 : 0;
  // The payload is [version][capabilities][mask length][mask...], so the mask starts at
  // response+6, and present counts the bytes after the length byte.
  unsigned length = R(response, 2);
  if (length > NODE_MASK_LENGTH) length = NODE_MASK_LENGTH;
  // For example, a claimed length of 29 with a 20-byte payload leaves present at 17, so 17 bytes
  // are copied and maskLength is 17.
  if (length > present) length = present;
  if (serialApiVersion != nullptr) *serialApiVersion = R(response, 0);
  if (capabilities != nullptr) *capabilities = R(response, 1);
  if (maskLength != nullptr) *maskLength = uint8_t(length);
  if (nodeMask != nullptr) {
    // The whole NodeMask is zeroed first, so nodes past a short mask read as absent.
    std::memset(nodeMask, 0, NODE_MASK_LENGTH);
    std::memcpy(nodeMask, response + 6, length);
  }
  // Bit 0x04 of the capabilities byte alone decides whether 1 or 0 is returned.
  return (R(response, 1) & 0x04) ? 1 : 0;
}

bool CSerialAPI::ZW_GetControllerCapabilities(uint8_t* capabilities)
{
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_ZW_GET_CONTROLLER_CAPABILITIES), response);
  // The byte is written whether or not an answer came; the return value tells which.
  if (capabilities != nullptr) *capabilities = R(response, 0);
  return byLen > 3;
}

bool CSerialAPI::Serial_Get_Capabilities(uint8_t* capabilityRecord)
{
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_SERIAL_API_GET_CAPABILITIES), response);
  unsigned length = PayloadLength(byLen);
  // At most SERIAL_API_CAPABILITIES_LENGTH bytes are copied, and the rest of the record stays 0
  // from the memset.
  if (length > SERIAL_API_CAPABILITIES_LENGTH) length = SERIAL_API_CAPABILITIES_LENGTH;
  if (capabilityRecord != nullptr) {
    std::memset(capabilityRecord, 0, SERIAL_API_CAPABILITIES_LENGTH);
    std::memcpy(capabilityRecord, response + 3, length);
  }
  return byLen > 3;
}

bool CSerialAPI::ZW_MemoryGetID(uint8_t* homeId, NodeId* nodeId)
{
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_MEMORY_GET_ID), response);
  if (homeId != nullptr) std::memcpy(homeId, response + 3, 4);
  // Home ID and a two-byte node ID: the module runs in 16-bit node ID mode.
  const bool wide = byLen == 3 + 4 + 2;
  // The mode is stored for the whole link: any byLen other than 9 stores 8-bit mode.
  wideNodeIds_.store(wide);
  // For example, in wide mode payload bytes 4 and 5 of 0x01,0x00 give node 256.
  if (nodeId != nullptr) *nodeId = wide ? NodeId((R(response, 4) << 8) | R(response, 5)) : R(response, 4);
  return byLen > 3;
}

bool CSerialAPI::ZW_MemoryGetID(uint8_t* homeId, uint8_t* nodeId)
{
  NodeId id = 0;
  const bool answered = ZW_MemoryGetID(homeId, &id);
  // This overload keeps only the low byte of the ID, so node 256 reads as 0 here.
  if (nodeId != nullptr) *nodeId = uint8_t(id);
  return answered;
}

NodeId CSerialAPI::ZW_GetSUCNodeID()
{
  uint8_t response[256];
  const uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_ZW_GET_SUC_NODE_ID), response);
  // Bytes past the payload read as 0, so no answer gives node 0; in 16-bit mode two bytes are
  // read.
  return DecodeNodeId(NodeWidth(), response + 3, PayloadLength(byLen), 0);
}

bool CSerialAPI::GetNodeProtocolInfo(NodeId nodeId, uint8_t* nodeInfo)
{
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_ZW_GET_NODE_PROTOCOL_INFO).AddNode(nodeId, NodeWidth()), response);
  // A fixed NODE_PROTOCOL_INFO_LENGTH bytes are copied from the payload start; the return value
  // tells whether any payload came.
  if (nodeInfo != nullptr) std::memcpy(nodeInfo, response + 3, NODE_PROTOCOL_INFO_LENGTH);
  return byLen > 3;
}

bool CSerialAPI::ZW_GetRoutingInfo(NodeId nodeId, uint8_t* nodeMask, uint8_t removeBad, uint8_t removeNonRepeaters)
{
  uint8_t response[256];
  uint8_t byLen = Exchange(
      CRequestFrame(FUNC_ID_ZW_GET_ROUTING_INFO).AddNode(nodeId, NodeWidth()).Add(removeBad).Add(removeNonRepeaters),
      response);
  // A fixed NODE_MASK_LENGTH bytes are copied from the payload start.
  if (nodeMask != nullptr) std::memcpy(nodeMask, response + 3, NODE_MASK_LENGTH);
  return byLen > 3;
}

// Answers [node][result][4 repeaters][speed], the node in the mode's width.
uint8_t CSerialAPI::ZW_GetLastWorkingRoute(NodeId nodeId, uint8_t* route)
{
  uint8_t response[256];
  // w is the byte count of the echoed node ID: the result is at payload byte w and the four
  // repeaters start at payload byte w+1, which is response+4+w.
  const unsigned w = NodeWidth() == NodeIdWidth::Word ? 2 : 1;
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_ZW_GET_LAST_WORKING_ROUTE).AddNode(nodeId, NodeWidth()), response);
  if (byLen == 0) return 0;
  // route needs five bytes: four repeaters, then the speed byte in route[4].
  if (route != nullptr) {
    std::memcpy(route, response + 4 + w, 4);
    route[4] = byLen > 5 + w ? R(response, w + 5) : 0;
  }
  return R(response, w);
}

uint8_t CSerialAPI::ZW_SetLastWorkingRoute(NodeId nodeId, const uint8_t* route)
{
  // A null route sends ROUTE_LENGTH zero bytes.
  static const uint8_t noRoute[ROUTE_LENGTH] = {};
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_ZW_SET_LAST_WORKING_ROUTE)
                               .AddNode(nodeId, NodeWidth())
                               .Add(route ? route : noRoute, ROUTE_LENGTH),
                           response);
  // The result follows the echoed node ID, at payload byte 1 or 2 depending on the width.
  return byLen > 0 ? R(response, NodeWidth() == NodeIdWidth::Word ? 2 : 1) : 0;
}

void CSerialAPI::ZW_GetTxTimers(uint32_t* channel0, uint32_t* channel1, uint32_t* channel2)
{
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_GET_TX_TIMERS), response);
  // All three timers or none: a short answer must not yield half a timer.
  if (PayloadLength(byLen) < 12) return;
  uint32_t* outputs[3] = {channel0, channel1, channel2};
  for (unsigned t = 0; t < 3; ++t) {
    unsigned i = 4 * t;
    // Each timer is big-endian: bytes 00 00 01 2C give 300.
    uint32_t value = (uint32_t(R(response, i)) << 24) | (uint32_t(R(response, i + 1)) << 16) |
                     (uint32_t(R(response, i + 2)) << 8) | uint32_t(R(response, i + 3));
    if (outputs[t] != nullptr) *outputs[t] = value;
  }
}

uint8_t CSerialAPI::ZW_RFPowerLevelSet(uint8_t powerLevel)
{
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_ZW_RF_POWER_LEVEL_SET).Add(powerLevel), response);
  // Returns 0 both when no payload came and when the module answered 0.
  return byLen > 3 ? R(response, 0) : 0;
}

uint8_t CSerialAPI::ZW_RFPowerLevelGet()
{
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_ZW_RF_POWER_LEVEL_GET), response);
  return byLen > 3 ? R(response, 0) : 0;
}

bool CSerialAPI::ZW_ClearTxTimers()
{
  CRequestFrame frame(FUNC_ID_CLEAR_TX_TIMERS);
  // Only the ACK is awaited; no response frame is read.
  return SendFrameWaitAck(frame.Data(), frame.Length());
}

// The frame is queued and nothing waits for an answer.
void CSerialAPI::ZW_LockRoute(uint8_t lock) { Queue(CRequestFrame(FUNC_ID_ZW_LOCK_ROUTE).Add(lock)); }

void CSerialAPI::ZW_SetDefault(NoArgCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  // The completion is stored under the function ID before the frame is queued.
  callbacks_.Store(FUNC_ID_ZW_SET_DEFAULT, completion);
  Queue(CRequestFrame(FUNC_ID_ZW_SET_DEFAULT).Add(callbackId));
}

// The frame is queued with no wait for an answer.
void CSerialAPI::ZW_SoftReset(uint8_t value) { Queue(CRequestFrame(FUNC_ID_SERIAL_API_SOFT_RESET).Add(value)); }
