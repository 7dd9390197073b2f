// The rest of the module's host requests: send variants, memory, clock, SUC
// and return routes, learn mode, module commands.
#include <cstring>
#include <initializer_list>

#include "link/serialapi.h"

namespace {
inline uint8_t ResultOrZero(const uint8_t* response, uint8_t byLen) { return byLen > 3 ? response[3] : 0; }

// Sent in place of a route the caller did not give.
const uint8_t NO_ROUTE[4] = {};

// The node IDs at the head of a request in the module's width (at most two);
// 0 when one does not fit the width.
size_t EncodeNodes(NodeIdWidth width, std::initializer_list<NodeId> ids, uint8_t* out)
{
  size_t at = 0;
  for (NodeId id : ids) {
    if (!EncodeNodeId(width, id, out + at)) return 0;
    at += width == NodeIdWidth::Word ? 2 : 1;
  }
  return at;
}
}  // namespace

// [prefix][data length][data][options][4 route bytes, when given][callback id]
uint8_t CSerialAPI::SendDataVariant(uint8_t funcId, const uint8_t* prefix, size_t prefixLength, const uint8_t* data,
                                    uint8_t dataLength, uint8_t txOptions, const uint8_t* route,
                                    CompletionCallback completion)
{
  if (data == nullptr && dataLength > 0) return 0;
  size_t frameLength = 3 + prefixLength + 1 + dataLength + 1 + (route != nullptr ? 4 : 0) + 1;
  if (frameLength > 255) return 0;  // does not fit a frame: nothing is sent
  CRequestFrame sent(funcId);
  sent.Add(prefix, prefixLength).Add(dataLength).Add(data, dataLength).Add(txOptions);
  if (route != nullptr) sent.Add(route, 4);
  sent.Add(CallbackIdFor(completion != nullptr));
  callbacks_.Store(funcId, completion);
  uint8_t response[256];
  uint8_t byLen = Exchange(sent, response);
  return ResultOrZero(response, byLen);
}

// SendDataVariant with the one node the request names as its prefix (one byte or two).
uint8_t CSerialAPI::SendDataToNode(uint8_t funcId, NodeId nodeId, const uint8_t* data, uint8_t dataLength,
                                   uint8_t txOptions, const uint8_t* route, CompletionCallback completion)
{
  uint8_t head[2];
  const size_t headLength = EncodeNodes(NodeWidth(), {nodeId}, head);
  if (headLength == 0) return 0;
  return SendDataVariant(funcId, head, headLength, data, dataLength, txOptions, route, completion);
}

void CSerialAPI::SerialAPI_ApplicationNodeInformation(uint8_t listening, uint16_t nodeType, const uint8_t* parameters,
                                                      uint8_t parameterLength)
{
  if (parameters == nullptr && parameterLength > 0) return;
  CRequestFrame frame(FUNC_ID_SERIAL_API_APPL_NODE_INFORMATION);
  frame.Add(listening).Add(uint8_t(nodeType & 0xFF)).Add(uint8_t(nodeType >> 8)).Add(parameterLength);
  frame.Add(parameters, parameterLength);
  if (frame.Ok()) Queue(frame);
}

void CSerialAPI::ZW_SetRFReceiveMode(uint8_t mode) { Queue(CRequestFrame(FUNC_ID_ZW_SET_RF_RECEIVE_MODE).Add(mode)); }

uint8_t CSerialAPI::ZW_SendDataMulti(const uint8_t* nodeList, uint8_t nodeCount, const uint8_t* data,
                                     uint8_t dataLength, uint8_t txOptions, CompletionCallback completion)
{
  if (nodeCount > MULTICAST_MAX_NODES || (nodeList == nullptr && nodeCount > 0)) return 0;
  uint8_t prefix[1 + MULTICAST_MAX_NODES];
  prefix[0] = nodeCount;
  if (nodeCount > 0) std::memcpy(prefix + 1, nodeList, nodeCount);
  return SendDataVariant(FUNC_ID_ZW_SEND_DATA_MULTI, prefix, 1u + nodeCount, data, dataLength, txOptions, nullptr,
                         completion);
}

uint8_t CSerialAPI::ZW_SendDataMeta(NodeId nodeId, const uint8_t* data, uint8_t dataLength, uint8_t txOptions,
                                    CompletionCallback completion)
{
  return SendDataToNode(FUNC_ID_ZW_SEND_DATA_META, nodeId, data, dataLength, txOptions, nullptr, completion);
}

uint8_t CSerialAPI::ZW_SendDataRoute(NodeId nodeId, const uint8_t* data, uint8_t dataLength, uint8_t txOptions,
                                     const uint8_t* route, CompletionCallback completion)
{
  return SendDataToNode(FUNC_ID_ZW_SEND_DATA_ROUTE, nodeId, data, dataLength, txOptions, route ? route : NO_ROUTE,
                        completion);
}

uint8_t CSerialAPI::ZW_SendDataMetaRoute(NodeId nodeId, const uint8_t* data, uint8_t dataLength, uint8_t txOptions,
                                         const uint8_t* route, CompletionCallback completion)
{
  return SendDataToNode(FUNC_ID_ZW_SEND_DATA_META_ROUTE, nodeId, data, dataLength, txOptions,
                        route ? route : NO_ROUTE, completion);
}

uint8_t CSerialAPI::ZW_ReplicationSend(NodeId nodeId, const uint8_t* data, uint8_t dataLength, uint8_t txOptions,
                                       CompletionCallback completion)
{
  return SendDataToNode(FUNC_ID_ZW_REPLICATION_SEND_DATA, nodeId, data, dataLength, txOptions, nullptr, completion);
}

uint8_t CSerialAPI::ZW_SendData_Bridge(NodeId sourceNode, NodeId destNode, const uint8_t* data, uint8_t dataLength,
                                       uint8_t txOptions, const uint8_t* route, CompletionCallback completion)
{
  uint8_t prefix[4];
  const size_t prefixLength = EncodeNodes(NodeWidth(), {sourceNode, destNode}, prefix);
  if (prefixLength == 0) return 0;
  return SendDataVariant(FUNC_ID_ZW_SEND_DATA_BRIDGE, prefix, prefixLength, data, dataLength, txOptions,
                         route ? route : NO_ROUTE, completion);
}

uint8_t CSerialAPI::ZW_SendDataMeta_Bridge(NodeId sourceNode, NodeId destNode, const uint8_t* data,
                                           uint8_t dataLength, uint8_t txOptions, const uint8_t* route,
                                           CompletionCallback completion)
{
  uint8_t prefix[4];
  const size_t prefixLength = EncodeNodes(NodeWidth(), {sourceNode, destNode}, prefix);
  if (prefixLength == 0) return 0;
  return SendDataVariant(FUNC_ID_ZW_SEND_DATA_META_BRIDGE, prefix, prefixLength, data, dataLength, txOptions,
                         route ? route : NO_ROUTE, completion);
}

uint8_t CSerialAPI::ZW_SendDataMulti_Bridge(NodeId sourceNode, const uint8_t* nodeList, uint8_t nodeCount,
                                            const uint8_t* data, uint8_t dataLength, uint8_t txOptions,
                                            CompletionCallback completion)
{
  if (nodeCount > MULTICAST_MAX_NODES || (nodeList == nullptr && nodeCount > 0)) return 0;
  uint8_t prefix[3 + MULTICAST_MAX_NODES];
  const size_t sourceLength = EncodeNodes(NodeWidth(), {sourceNode}, prefix);
  if (sourceLength == 0) return 0;
  prefix[sourceLength] = nodeCount;
  if (nodeCount > 0) std::memcpy(prefix + sourceLength + 1, nodeList, nodeCount);
  return SendDataVariant(FUNC_ID_ZW_SEND_DATA_MULTI_BRIDGE, prefix, sourceLength + 1u + nodeCount, data, dataLength,
                         txOptions, nullptr, completion);
}

uint8_t CSerialAPI::ZW_MemoryGetByte(uint16_t offset)
{
  uint8_t response[256];
  uint8_t byLen = Exchange(
      CRequestFrame(FUNC_ID_MEMORY_GET_BYTE).Add(uint8_t(offset >> 8)).Add(uint8_t(offset & 0xFF)), response);
  return ResultOrZero(response, byLen);
}

uint8_t CSerialAPI::ZW_MemoryPutByte(uint16_t offset, uint8_t value)
{
  uint8_t response[256];
  uint8_t byLen = Exchange(
      CRequestFrame(FUNC_ID_MEMORY_PUT_BYTE).Add(uint8_t(offset >> 8)).Add(uint8_t(offset & 0xFF)).Add(value),
      response);
  return ResultOrZero(response, byLen);
}

bool CSerialAPI::ZW_MemoryGetBuffer(uint16_t offset, uint8_t* buffer, uint8_t count)
{
  uint8_t response[256];
  uint8_t byLen = Exchange(
      CRequestFrame(FUNC_ID_MEMORY_GET_BUFFER).Add(uint8_t(offset >> 8)).Add(uint8_t(offset & 0xFF)).Add(count),
      response);
  if (byLen < 3 || byLen - 3u != count) return false;
  if (buffer != nullptr && count > 0) std::memcpy(buffer, response + 3, count);
  return true;
}

uint8_t CSerialAPI::ZW_MemoryPutBuffer(uint16_t offset, const uint8_t* buffer, uint16_t count,
                                       NoArgCallback completion)
{
  if (count > MEMORY_PUT_BUFFER_MAX_LENGTH || (buffer == nullptr && count > 0)) return 0;
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  CRequestFrame frame(FUNC_ID_MEMORY_PUT_BUFFER);
  frame.Add(uint8_t(offset >> 8)).Add(uint8_t(offset & 0xFF)).Add(uint8_t(count >> 8)).Add(uint8_t(count & 0xFF));
  frame.Add(buffer, count).Add(callbackId);
  callbacks_.Store(FUNC_ID_MEMORY_PUT_BUFFER, completion);
  uint8_t response[256];
  uint8_t byLen = Exchange(frame, response);
  return ResultOrZero(response, byLen);
}

uint8_t CSerialAPI::ClockSet(const uint8_t* time3)
{
  static const uint8_t zero[3] = {};
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_CLOCK_SET).Add(time3 ? time3 : zero, 3), response);
  return ResultOrZero(response, byLen);
}

bool CSerialAPI::ClockGet(uint8_t* time3)
{
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_CLOCK_GET), response);
  if (byLen <= 3) return false;
  if (time3 != nullptr) std::memcpy(time3, response + 3, 3);
  return true;
}

uint8_t CSerialAPI::ClockCompare(const uint8_t* time3)
{
  static const uint8_t zero[3] = {};
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_CLOCK_COMPARE).Add(time3 ? time3 : zero, 3), response);
  return ResultOrZero(response, byLen);
}

void CSerialAPI::ZW_AssignReturnRoute(NodeId nodeId, NodeId destNode, CompletionCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(FUNC_ID_ZW_ASSIGN_RETURN_ROUTE, completion);
  Queue(CRequestFrame(FUNC_ID_ZW_ASSIGN_RETURN_ROUTE)
            .AddNode(nodeId, NodeWidth())
            .AddNode(destNode, NodeWidth())
            .Add(callbackId));
}

void CSerialAPI::ZW_DeleteReturnRoute(NodeId nodeId, CompletionCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(FUNC_ID_ZW_DELETE_RETURN_ROUTE, completion);
  Queue(CRequestFrame(FUNC_ID_ZW_DELETE_RETURN_ROUTE).AddNode(nodeId, NodeWidth()).Add(callbackId));
}

void CSerialAPI::ZW_ControllerChange(uint8_t mode, NodeInfoCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(FUNC_ID_ZW_CONTROLLER_CHANGE, completion);
  Queue(CRequestFrame(FUNC_ID_ZW_CONTROLLER_CHANGE).Add(mode).Add(callbackId));
}

void CSerialAPI::ZW_SetLearnMode(uint8_t mode, NodeInfoCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(FUNC_ID_ZW_SET_LEARN_MODE, completion);
  Queue(CRequestFrame(FUNC_ID_ZW_SET_LEARN_MODE).Add(mode).Add(callbackId));
}

void CSerialAPI::ZW_AssignSUCReturnRoute(NodeId nodeId, uint8_t value, CompletionCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(FUNC_ID_ZW_ASSIGN_SUC_RETURN_ROUTE, completion);
  Queue(CRequestFrame(FUNC_ID_ZW_ASSIGN_SUC_RETURN_ROUTE).AddNode(nodeId, NodeWidth()).Add(value).Add(callbackId));
}

uint8_t CSerialAPI::ZW_EnableSUC(uint8_t state, uint8_t capabilities)
{
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_ZW_ENABLE_SUC).Add(state).Add(capabilities), response);
  return ResultOrZero(response, byLen);
}

void CSerialAPI::ZW_RequestNetworkUpdate(CompletionCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(FUNC_ID_ZW_REQUEST_NETWORK_UPDATE, completion);
  Queue(CRequestFrame(FUNC_ID_ZW_REQUEST_NETWORK_UPDATE).Add(callbackId));
}

// The module takes the state, then the capabilities, then the options.
uint8_t CSerialAPI::ZW_SetSUCNodeID(NodeId nodeId, uint8_t sucState, uint8_t txOptions, uint8_t capabilities,
                                    CompletionCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(FUNC_ID_ZW_SET_SUC_NODE_ID, completion);
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_ZW_SET_SUC_NODE_ID)
                               .AddNode(nodeId, NodeWidth())
                               .Add(sucState)
                               .Add(capabilities)
                               .Add(txOptions)
                               .Add(callbackId),
                           response);
  return ResultOrZero(response, byLen);
}

void CSerialAPI::ZW_DeleteSUCReturnRoute(NodeId nodeId, CompletionCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(FUNC_ID_ZW_DELETE_SUC_RETURN_ROUTE, completion);
  Queue(CRequestFrame(FUNC_ID_ZW_DELETE_SUC_RETURN_ROUTE).AddNode(nodeId, NodeWidth()).Add(callbackId));
}

uint8_t CSerialAPI::ZW_SendSUCID(NodeId nodeId, uint8_t txOptions, CompletionCallback completion)
{
  callbacks_.Store(FUNC_ID_ZW_SEND_SUC_ID, completion);
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_ZW_SEND_SUC_ID)
                               .AddNode(nodeId, NodeWidth())
                               .Add(txOptions)
                               .Add(completion != nullptr ? CALLBACK_ID_FIXED : 0),
                           response);
  return ResultOrZero(response, byLen);
}

void CSerialAPI::ZW_RequestNodeNeighborUpdateOptions(NodeId nodeId, uint8_t options, CompletionCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(FUNC_ID_ZW_REQUEST_NODE_NEIGHBOR_UPDATE_OPTIONS, completion);
  Queue(CRequestFrame(FUNC_ID_ZW_REQUEST_NODE_NEIGHBOR_UPDATE_OPTIONS)
            .AddNode(nodeId, NodeWidth())
            .Add(options)
            .Add(callbackId));
}

uint8_t CSerialAPI::ZW_OneByteQuery(uint8_t value)
{
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_ZW_ONE_BYTE_QUERY).Add(value), response);
  return ResultOrZero(response, byLen);
}

bool CSerialAPI::ZW_ModuleCommand(uint8_t funcId)
{
  switch (funcId) {
    case FUNC_ID_MODULE_COMMAND_B6:
    case FUNC_ID_MODULE_COMMAND_B7:
    case FUNC_ID_MODULE_COMMAND_B8:
    case FUNC_ID_MODULE_COMMAND_D2:
    case FUNC_ID_MODULE_COMMAND_D3: Queue(CRequestFrame(funcId)); return true;
    default: return false;
  }
}

uint8_t CSerialAPI::ZW_OneByteSetting(uint8_t value)
{
  if (value == 0) return 0;
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_ZW_ONE_BYTE_SETTING).Add(value), response);
  return byLen > 0 ? response[3] : 0;
}
