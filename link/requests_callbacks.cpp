// Requests whose outcome the module reports later in a completion frame.
#include "link/serialapi.h"

namespace {
inline uint8_t ResultOrZero(const uint8_t* response, uint8_t byLen) { return byLen > 3 ? response[3] : 0; }
}  // namespace

uint8_t CSerialAPI::ZW_SendData(NodeId nodeId, const uint8_t* data, uint8_t dataLength, uint8_t txOptions,
                                SendDataCallback completion)
{
  // A two-byte node ID leaves room for one data byte less.
  if (dataLength > SEND_DATA_MAX_LENGTH + 1 - WidthBytes() || (data == nullptr && dataLength > 0)) return 0;
  uint8_t encoded[2];
  if (!EncodeNodeId(NodeWidth(), nodeId, encoded)) return 0;
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  CRequestFrame frame(FUNC_ID_ZW_SEND_DATA);
  frame.AddNode(nodeId, NodeWidth()).Add(dataLength).Add(data, dataLength).Add(txOptions).Add(callbackId);
  callbacks_.Store(FUNC_ID_ZW_SEND_DATA, completion);
  callbacks_.NoteRequest(FUNC_ID_ZW_SEND_DATA, callbackId);
  // Watched from before the frame goes out: the completion may be dispatched
  // before the response has reached this thread.
  WatchSendData(callbackId);
  uint8_t response[256];
  uint8_t byLen = Exchange(frame, response);
  uint8_t result = ResultOrZero(response, byLen);
  // Response lost on an open link: a completion already handed on shows the
  // module took the frame; otherwise a late one is dropped, so the frame
  // counts once either way.
  if (byLen == 0 && completion != nullptr && IsOpen() &&
      !callbacks_.AbandonUnlessClaimed(FUNC_ID_ZW_SEND_DATA, callbackId))
    result = 1;
  if (result == 0 && completion != nullptr) UnwatchSendData(callbackId);  // no completion will come
  return result;
}

void CSerialAPI::WatchSendData(uint8_t callbackId)
{
  std::lock_guard<std::mutex> guard(watchLock_);
  watchedId_ = callbackId;
  if (callbackId == 0) {
    DisarmDispatcherTimer();
    return;
  }
  watchDeadline_ = std::chrono::steady_clock::now() + sendDataTimeout_;
  ArmDispatcherTimer(watchDeadline_);
}

void CSerialAPI::UnwatchSendData(uint8_t callbackId)
{
  std::lock_guard<std::mutex> guard(watchLock_);
  if (watchedId_ != callbackId) return;
  watchedId_ = 0;
  DisarmDispatcherTimer();
}

void CSerialAPI::OnDispatcherTimer()
{
  {
    std::lock_guard<std::mutex> guard(watchLock_);
    if (watchedId_ == 0) return;
    if (std::chrono::steady_clock::now() < watchDeadline_) {  // re-armed meanwhile
      ArmDispatcherTimer(watchDeadline_);
      return;
    }
  }
  GiveUpWatchedSendData(LINK_EVENT_SEND_DATA_NO_COMPLETION);
}

void CSerialAPI::GiveUpWatchedSendData(uint8_t event)
{
  SendDataCallback completion = nullptr;
  {
    std::lock_guard<std::mutex> guard(watchLock_);
    if (watchedId_ != 0) {
      callbacks_.Abandon(FUNC_ID_ZW_SEND_DATA, watchedId_);
      watchedId_ = 0;
      DisarmDispatcherTimer();
      completion = callbacks_.Load<SendDataCallback>(FUNC_ID_ZW_SEND_DATA);
    }
  }
  NotifyLinkEvent(event);
  if (completion != nullptr) completion(TRANSMIT_COMPLETE_FAIL, 0);
}

void CSerialAPI::ZW_SendNodeInformation(NodeId destNode, uint8_t txOptions, CompletionCallback completion)
{
  callbacks_.Store(FUNC_ID_ZW_SEND_NODE_INFORMATION, completion);
  Queue(CRequestFrame(FUNC_ID_ZW_SEND_NODE_INFORMATION)
            .AddNode(destNode, NodeWidth())
            .Add(txOptions)
            .Add(completion != nullptr ? CALLBACK_ID_FIXED : 0));
}

uint8_t CSerialAPI::ZW_SendTestFrame(NodeId nodeId, uint8_t powerLevel, CompletionCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(FUNC_ID_ZW_SEND_TEST_FRAME, completion);
  uint8_t response[256];
  uint8_t byLen =
      Exchange(CRequestFrame(FUNC_ID_ZW_SEND_TEST_FRAME).AddNode(nodeId, NodeWidth()).Add(powerLevel).Add(callbackId),
               response);
  return ResultOrZero(response, byLen);
}

uint8_t CSerialAPI::ZW_RequestNodeInfo(NodeId nodeId, CompletionCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(FUNC_ID_ZW_REQUEST_NODE_INFO, completion);
  uint8_t response[256];
  uint8_t byLen =
      Exchange(CRequestFrame(FUNC_ID_ZW_REQUEST_NODE_INFO).AddNode(nodeId, NodeWidth()).Add(callbackId), response);
  return ResultOrZero(response, byLen);
}

void CSerialAPI::ZW_RequestNodeNeighborUpdate(NodeId nodeId, CompletionCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(FUNC_ID_ZW_REQUEST_NODE_NEIGHBOR_UPDATE, completion);
  callbacks_.NoteRequest(FUNC_ID_ZW_REQUEST_NODE_NEIGHBOR_UPDATE, callbackId);
  CRequestFrame frame(FUNC_ID_ZW_REQUEST_NODE_NEIGHBOR_UPDATE);
  frame.AddNode(nodeId, NodeWidth()).Add(callbackId);
  // Not acknowledged: the module will never report, so say "failed" here.
  if ((!frame.NodeFits() || !SendFrameWaitAck(frame.Data(), frame.Length())) && completion != nullptr)
    completion(REQUEST_NEIGHBOR_UPDATE_FAILED);
}

void CSerialAPI::ZW_AddNodeToNetwork(uint8_t mode, NodeInfoCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(FUNC_ID_ZW_ADD_NODE_TO_NETWORK, completion);
  Queue(CRequestFrame(FUNC_ID_ZW_ADD_NODE_TO_NETWORK).Add(mode).Add(callbackId));
}

void CSerialAPI::ZW_RemoveNodeFromNetwork(uint8_t mode, NodeInfoCallback completion)
{
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(FUNC_ID_ZW_REMOVE_NODE_FROM_NETWORK, completion);
  Queue(CRequestFrame(FUNC_ID_ZW_REMOVE_NODE_FROM_NETWORK).Add(mode).Add(callbackId));
}

// The callback is in place before the frame goes out, so a completion that
// follows the response at once cannot miss it; without a response it is
// removed again, as the module will not report.
uint8_t CSerialAPI::FailedNodeRequest(uint8_t funcId, NodeId nodeId, CompletionCallback completion)
{
  uint8_t encoded[2];
  if (!EncodeNodeId(NodeWidth(), nodeId, encoded)) return 0xFF;  // not sent, as without an answer
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  callbacks_.Store(funcId, completion);
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(funcId).AddNode(nodeId, NodeWidth()).Add(callbackId), response);
  if (byLen > 3) return response[3];
  callbacks_.Clear(funcId);
  return 0xFF;
}

uint8_t CSerialAPI::ZW_RemoveFailedNode(NodeId nodeId, CompletionCallback completion)
{
  return FailedNodeRequest(FUNC_ID_ZW_REMOVE_FAILED_NODE_ID, nodeId, completion);
}

uint8_t CSerialAPI::ZW_ReplaceFailedNode(NodeId nodeId, CompletionCallback completion)
{
  return FailedNodeRequest(FUNC_ID_ZW_REPLACE_FAILED_NODE, nodeId, completion);
}

void CSerialAPI::ZW_ReplicationCommandComplete() { Queue(CRequestFrame(FUNC_ID_ZW_REPLICATION_COMMAND_COMPLETE)); }
