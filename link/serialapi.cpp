#include "link/serialapi.h"

#include <cstring>

CRequestFrame::CRequestFrame(uint8_t funcId)
{
  buffer_[0] = 3;
  buffer_[1] = 0x00;  // REQ
  buffer_[2] = funcId;
}

CRequestFrame& CRequestFrame::Add(uint8_t byte)
{
  if (buffer_[0] == 255) {
    ok_ = false;
    return *this;
  }
  buffer_[buffer_[0]] = byte;
  ++buffer_[0];
  return *this;
}

CRequestFrame& CRequestFrame::Add(const uint8_t* bytes, size_t count)
{
  if (count > size_t(255 - buffer_[0])) {
    ok_ = false;
    return *this;
  }
  if (count > 0) std::memcpy(buffer_ + buffer_[0], bytes, count);
  buffer_[0] = uint8_t(buffer_[0] + count);
  return *this;
}

CRequestFrame& CRequestFrame::AddNode(NodeId id, NodeIdWidth width)
{
  uint8_t bytes[2];
  if (!EncodeNodeId(width, id, bytes)) {
    nodeFits_ = false;
    return *this;
  }
  return Add(bytes, width == NodeIdWidth::Word ? 2 : 1);
}

CSerialAPI::CSerialAPI() = default;

// The dispatcher thread calls back into this object: stop it before the
// members it uses go away.
CSerialAPI::~CSerialAPI() { Close(); }

bool CSerialAPI::Open(const std::string& portName, uint8_t speedCode, ApplicationCommandHandlerFn commandHandler,
                      ApplicationCommandHandlerBridgeFn bridgeHandler, LinkEventHandlerFn linkEventHandler)
{
  if (commandHandler == nullptr || linkEventHandler == nullptr) return false;
  {
    std::lock_guard<std::mutex> guard(handlerLock_);
    commandHandler_ = commandHandler;
    bridgeHandler_ = bridgeHandler;
    linkEventHandler_ = linkEventHandler;
  }
  {
    std::lock_guard<std::mutex> guard(watchLock_);
    watchedId_ = 0;
  }
  SetPortLostHook([this] { NotifyLinkEvent(LINK_EVENT_PORT_LOST); });
  return OpenTransport(portName, speedCode,
                       [this](const uint8_t* frame, uint8_t len) { DispatchRequest(frame, len); });
}

void CSerialAPI::NotifyLinkEvent(uint8_t event)
{
  LinkEventHandlerFn handler;
  {
    std::lock_guard<std::mutex> guard(handlerLock_);
    handler = linkEventHandler_;
  }
  if (handler != nullptr) handler(event);
}

void CSerialAPI::SetApplicationControllerUpdate(ApplicationControllerUpdateFn handler)
{
  std::lock_guard<std::mutex> guard(handlerLock_);
  controllerUpdate_ = handler;
}

uint8_t CSerialAPI::Exchange(const CRequestFrame& frame, uint8_t* response)
{
  std::memset(response, 0, 256);
  uint8_t byLen = 0;
  if (!frame.NodeFits()) return 0;  // a node ID the module's mode cannot carry
  SendFrameWaitResponse(frame.Data(), frame.Length(), frame.FuncId(), response, &byLen);
  if (byLen < 3) {
    // Nothing usable came back: no byte of this buffer may pass as an answer.
    std::memset(response, 0, 256);
    byLen = 0;
  }
  return byLen;
}

void CSerialAPI::Queue(const CRequestFrame& frame)
{
  if (frame.NodeFits()) SendFrame(frame.Data(), frame.Length());
}

bool CSerialAPI::DropMalformed()
{
  ++malformedFrames_;
  NotifyLinkEvent(LINK_EVENT_MALFORMED_FRAME);
  return false;
}

CSerialAPI& TheSerialAPI()
{
  static CSerialAPI link;
  return link;
}
