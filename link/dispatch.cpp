// Routing of the REQ frames the module sends on its own: completions by
// function id, command frames and controller updates to their handlers.
#include <cstring>

#include "link/serialapi.h"

namespace {

// Argument shape of each function id the dispatcher knows.
enum class DispatchShape : uint8_t {
  None,              // not in the table: dropped
  Status,            // callback(p1)
  NoArg,             // callback()
  SendData,          // callback(p1, p2*256 + p3)
  NodeInfo,          // callback(p1, p2, p4.., p3), 0x4A..0x4D
  LearnMode,         // as NodeInfo, length 0 and no bytes when LEN < 7
  Command,           // 0x04
  Bridge,            // 0xA8
  ControllerUpdate,  // 0x49
  RtcTimerCall,      // 0x36
  ModuleStarted,     // 0x0A
};

DispatchShape ShapeOf(uint8_t funcId)
{
  switch (funcId) {
    case 0x12:
    case 0x14:
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x45:
    case 0x46:
    case 0x47:
    case 0x48:
    case 0x51:
    case 0x53:
    case 0x54:
    case 0x55:
    case 0x57:
    case 0x5A:
    case 0x60:
    case 0x61:
    case 0x63:
    case 0xA9:
    case 0xAA:
    case 0xAB:
    case 0xBE: return DispatchShape::Status;
    case 0x24:
    case 0x33:
    case 0x42: return DispatchShape::NoArg;
    case 0x13: return DispatchShape::SendData;
    case 0x4A:
    case 0x4B:
    case 0x4C:
    case 0x4D: return DispatchShape::NodeInfo;
    case 0x50: return DispatchShape::LearnMode;
    case 0x04: return DispatchShape::Command;
    case 0xA8: return DispatchShape::Bridge;
    case 0x49: return DispatchShape::ControllerUpdate;
    case 0x36: return DispatchShape::RtcTimerCall;
    case 0x0A: return DispatchShape::ModuleStarted;
    default: return DispatchShape::None;
  }
}

// A received frame held in a zero-filled 256-byte buffer: bytes past LEN read
// as 0, and every run of bytes taken from it is cut at the frame's end.
class CReceivedFrame {
 public:
  CReceivedFrame(const uint8_t* frame, uint8_t len) : len_(len)
  {
    if (frame != nullptr) std::memcpy(bytes_, frame, len);
  }
  uint8_t Len() const { return len_; }
  uint8_t At(unsigned position) const { return position < sizeof bytes_ ? bytes_[position] : 0; }
  // Payload byte n (frame position n + 3).
  uint8_t P(unsigned n) const { return At(3 + n); }
  // How many of `wanted` bytes from frame position `start` lie inside the frame.
  uint8_t Bounded(unsigned start, unsigned wanted) const
  {
    unsigned available = start < len_ ? len_ - start : 0;
    return uint8_t(wanted < available ? wanted : available);
  }
  // A node ID at payload byte n in the width's form.
  NodeId Node(NodeIdWidth width, unsigned n) const { return DecodeNodeId(width, bytes_, len_, 3 + n); }
  // Copies `count` bytes from `start` into a zero-filled 256-byte buffer.
  void CopyOut(unsigned start, uint8_t count, uint8_t* out) const
  {
    std::memset(out, 0, 256);
    if (count > 0) std::memcpy(out, bytes_ + start, count);
  }

 private:
  uint8_t bytes_[256] = {};
  uint8_t len_;
};

thread_local const TxStatusReport* currentTxStatusReport = nullptr;

// Publishes a report to the completion it belongs to, for the call only.
class CCurrentTxStatusReport {
 public:
  explicit CCurrentTxStatusReport(const TxStatusReport* report) : previous_(currentTxStatusReport)
  {
    currentTxStatusReport = report;
  }
  ~CCurrentTxStatusReport() { currentTxStatusReport = previous_; }
  CCurrentTxStatusReport(const CCurrentTxStatusReport&) = delete;
  CCurrentTxStatusReport& operator=(const CCurrentTxStatusReport&) = delete;

 private:
  const TxStatusReport* previous_;
};

}  // namespace

const TxStatusReport* CSerialAPI::CurrentTxStatusReport() { return currentTxStatusReport; }

SerialApiStarted CSerialAPI::LastModuleStart() const
{
  std::lock_guard<std::mutex> guard(startLock_);
  return lastStart_;
}

// The module restarted: nothing it was doing for us will complete. The watched
// ZW_SendData ends as failed at once instead of after its watchdog time.
void CSerialAPI::OnModuleStarted(const uint8_t* frame, uint8_t len)
{
  {
    std::lock_guard<std::mutex> guard(startLock_);
    lastStart_ = DecodeSerialApiStarted(frame + 3, len > 3 ? size_t(len - 3) : 0);
  }
  GiveUpWatchedSendData(LINK_EVENT_MODULE_RESTARTED);
}

void CSerialAPI::DispatchRequest(const uint8_t* frame, uint8_t len)
{
  if (frame == nullptr || len < 3) return;  // no function id
  CReceivedFrame f(frame, len);
  const uint8_t funcId = f.At(2);
  uint8_t copy[256];

  switch (ShapeOf(funcId)) {
    case DispatchShape::None: return;
    case DispatchShape::Status:
      if (callbacks_.IsAbandoned(funcId, f.P(0))) return;  // its caller gave up on it
      if (auto cb = callbacks_.Load<CompletionCallback>(funcId)) cb(f.P(1));
      return;
    case DispatchShape::NoArg:
      if (auto cb = callbacks_.Load<NoArgCallback>(funcId)) cb();
      return;
    case DispatchShape::SendData:
      if (!callbacks_.ClaimCompletion(funcId, f.P(0))) return;  // its caller gave up on it
      UnwatchSendData(f.P(0));
      if (auto cb = callbacks_.Load<SendDataCallback>(funcId)) {
        // The extended status, when the module sends one, follows the status
        // byte; it is read only up to the frame's end.
        const TxStatusReport report =
            DecodeTxStatusReport(len > 5 ? frame + 5 : nullptr, len > 5 ? size_t(len - 5) : 0);
        CCurrentTxStatusReport current(report.length > 2 ? &report : nullptr);  // more than the ticks
        cb(f.P(1), len > 5 ? uint16_t(f.P(2) * 256u + f.P(3)) : uint16_t(0));
      }
      return;
    case DispatchShape::NodeInfo:
    case DispatchShape::LearnMode: {
      // [callback id][status][node][n][n information bytes]
      auto cb = callbacks_.Load<NodeInfoCallback>(funcId);
      if (cb == nullptr) return;
      const unsigned w = WidthBytes();
      bool learnMode = ShapeOf(funcId) == DispatchShape::LearnMode;
      const unsigned infoAt = 6 + w;
      uint8_t count = (learnMode && len < infoAt) ? 0 : f.Bounded(infoAt, f.P(2 + w));
      const NodeId node = f.Node(NodeWidth(), 2);
      if (w == 2 && (!PlausibleNodeId(node) || (len >= infoAt && count != f.P(2 + w)))) {
        DropMalformed();
        return;
      }
      f.CopyOut(infoAt, count, copy);
      cb(f.P(1), node, (learnMode && count == 0) ? nullptr : copy, count);
      return;
    }
    case DispatchShape::Command: DispatchCommand(frame, len); return;
    case DispatchShape::Bridge: DispatchBridge(frame, len); return;
    case DispatchShape::ControllerUpdate: DispatchControllerUpdate(frame, len); return;
    case DispatchShape::ModuleStarted: OnModuleStarted(frame, len); return;
    case DispatchShape::RtcTimerCall:
      // Routed by the entry index the module echoes; unknown entries are dropped.
      if (auto cb = rtcTimers_.CallbackOfEntry(f.P(0))) cb(f.P(1), f.P(2));
      return;
  }
}

void CSerialAPI::DispatchCommand(const uint8_t* frame, uint8_t len)
{
  ApplicationCommandHandlerFn handler;
  {
    std::lock_guard<std::mutex> guard(handlerLock_);
    handler = commandHandler_;
  }
  if (handler == nullptr) return;
  // [rx status][source][n][n command bytes]...
  CReceivedFrame f(frame, len);
  const unsigned w = WidthBytes();
  uint8_t count = f.Bounded(5 + w, f.P(1 + w));
  const NodeId source = f.Node(NodeWidth(), 1);
  // No node sends from ID 0: in 8-bit mode that is the high byte of a two-byte node ID.
  if (source == 0 || (w == 2 && (!IsNetworkNodeId(source) || count != f.P(1 + w)))) {
    DropMalformed();
    return;
  }
  uint8_t cmd[256];
  f.CopyOut(5 + w, count, cmd);
  handler(f.P(0), source, cmd, count);
}

void CSerialAPI::DispatchControllerUpdate(const uint8_t* frame, uint8_t len)
{
  ApplicationControllerUpdateFn handler;
  {
    std::lock_guard<std::mutex> guard(handlerLock_);
    handler = controllerUpdate_;
  }
  if (handler == nullptr) return;  // not registered yet: dropped
  // [status][node][n][n information bytes]
  CReceivedFrame f(frame, len);
  const unsigned w = WidthBytes();
  uint8_t count = f.Bounded(5 + w, f.P(1 + w));
  const NodeId node = f.Node(NodeWidth(), 1);
  if (w == 2 && (!PlausibleNodeId(node) || count != f.P(1 + w))) {
    DropMalformed();
    return;
  }
  uint8_t info[256];
  f.CopyOut(5 + w, count, info);
  handler(f.P(0), node, info, count);
}

// [rx status][dest][source][n][n command bytes][m][m mask bytes], nodes in the mode's width
void CSerialAPI::DispatchBridge(const uint8_t* frame, uint8_t len)
{
  ApplicationCommandHandlerBridgeFn handler;
  {
    std::lock_guard<std::mutex> guard(handlerLock_);
    handler = bridgeHandler_;
  }
  if (handler == nullptr) return;  // no bridge handler: dropped
  CReceivedFrame f(frame, len);
  const unsigned w = WidthBytes();
  unsigned n = f.P(1 + 2 * w);
  const unsigned cmdAt = 5 + 2 * w;
  uint8_t count = f.Bounded(cmdAt, n);
  const NodeId dest = f.Node(NodeWidth(), 1);
  const NodeId source = f.Node(NodeWidth(), 1 + w);
  if (source == 0 || (w == 2 && (!PlausibleNodeId(dest) || !IsNetworkNodeId(source) || count != n))) {
    DropMalformed();
    return;
  }
  uint8_t cmd[256];
  f.CopyOut(cmdAt, count, cmd);

  // The mask length byte follows the full command as the frame states it; when
  // that lies past the frame, there is no mask.
  unsigned maskLengthPos = cmdAt + n;
  uint8_t maskCount = maskLengthPos < len ? f.Bounded(maskLengthPos + 1, f.At(maskLengthPos)) : 0;
  uint8_t mask[256];
  std::memset(mask, 0, sizeof mask);
  if (maskCount > 0) {
    mask[0] = maskCount;
    for (uint8_t i = 0; i < maskCount; ++i) mask[1 + i] = f.At(maskLengthPos + 1 + i);
  }
  handler(f.P(0), dest, source, maskCount > 0 ? mask : nullptr, cmd, count);
}
