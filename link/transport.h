// Host side of the Serial API data-link layer: the port, the transport and
// dispatcher threads, the TxQueue/RxQueue, the response slot and the three
// send operations. CSerialAPI (link/serialapi.h) builds the host requests on it.
//
// Threads: the transport thread does all port I/O (it waits in poll() on the
// port and a wake-up descriptor); the dispatcher thread hands received REQ
// frames to the FrameSink one at a time. Send operations run on the caller's
// thread; the waiting ones are serialised (one waiting request at a time) and
// may be called from the FrameSink. Every wait is bounded.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "link/failure_rule.h"
#include "link/frame.h"
#include "link/serial.h"

constexpr size_t LINK_TXQUEUE_SIZE = 4;  // the frame on the line counts as one
constexpr size_t LINK_RXQUEUE_SIZE = 10;
constexpr std::chrono::milliseconds LINK_SILENCE_TIMEOUT{SERIAL_READ_TIMEOUT_MS};
constexpr std::chrono::milliseconds LINK_RESPONSE_TIMEOUT{5000};
// Safety bounds of SendFrameWaitAck; the failure rule ends a frame on the
// line well before (at most nine failure events, about 5.4 s).
constexpr std::chrono::milliseconds LINK_ACK_ON_LINE_BOUND{10000};
constexpr std::chrono::milliseconds LINK_ACK_QUEUED_BOUND{LINK_ACK_ON_LINE_BOUND * LINK_TXQUEUE_SIZE};

class CSerialTransport {
 public:
  // Called on the dispatcher thread for every received REQ frame with a
  // zero-filled 256-byte copy [LEN][0x00][FUNC][payload] and its LEN.
  using FrameSink = std::function<void(const uint8_t* frame, uint8_t len)>;
  // Receives the frame-layer trace lines ("Transmit - 01 03 ..."), on the
  // transport thread. Unset: the trace is discarded without being formatted.
  using TraceHook = std::function<void(const std::string& line)>;
  // Called once on the dispatcher thread when the device went away (unplugged
  // stick, closed pseudo-terminal or connection).
  using PortLostHook = std::function<void()>;

  CSerialTransport();
  virtual ~CSerialTransport();
  CSerialTransport(const CSerialTransport&) = delete;
  CSerialTransport& operator=(const CSerialTransport&) = delete;

  // Opens the port (device path or tcp://HOST:PORT, at most
  // SERIAL_PORT_NAME_MAX characters), starts both threads and writes one ACK
  // byte. False when the name is refused, the port cannot be opened (see
  // CSerial::LastError) or `sink` is empty. An open link is closed first.
  bool OpenTransport(const std::string& portName, uint8_t speedCode, FrameSink sink);
  // Stops and joins both threads and closes the port; waiting callers return
  // at once (false / length 0). Safe to call twice and from any thread; from
  // the link's own threads (a FrameSink) it only asks them to stop, and the
  // next Close, OpenTransport or the destructor joins them.
  void Close();
  bool IsOpen() const;

  // Queue and return. The frame is copied; `len` must equal frame[0] and be
  // at least 3. A full TxQueue, a bad frame or a closed link drops it.
  void SendFrame(const uint8_t* frame, uint8_t len);
  // Queue and wait for the module's ACK: true = acknowledged, false = abandoned,
  // dropped (queue full), link closed, or the bound passed.
  bool SendFrameWaitAck(const uint8_t* frame, uint8_t len);
  // Queue and wait up to 5 s for the RES frame of `funcId`. `response` (room
  // for 256, may be null) receives [LEN][0x01][FUNC][payload]; *byLen = LEN,
  // or 0 when no response came. `byLen` may be null. Returns at once with 0
  // when the frame was dropped, abandoned by the failure rule, or the link
  // closes. A response already waiting in the slot for `funcId` (one that
  // came after its caller gave up) is taken at once.
  void SendFrameWaitResponse(const uint8_t* frame, uint8_t len, uint8_t funcId, uint8_t* response, uint8_t* byLen);

  // True once the device went away; every send then fails at once, until the
  // next OpenTransport.
  bool PortLost() const { return portLost_; }

  // Liveness (any thread): Probe asks both link threads for a sign of life and returns its
  // ticket; each thread answers from its loop when it next comes round (the transport after
  // its poll(), the dispatcher between frames), so a thread stuck in a handler or a write
  // does not. Answered(ticket): both answered it (or a later probe).
  uint64_t Probe();
  bool Answered(uint64_t ticket) const;
  uint64_t TransportAnswered() const { return transportAnswered_; }
  uint64_t DispatcherAnswered() const { return dispatcherAnswered_; }

  // Frame-layer counts since the program started (any thread; for /metrics): the module's ACK,
  // NAK and CAN answers to our frames, frames sent again, and waits for an ACK that ran out.
  struct FrameCounters {
    uint64_t acks = 0;
    uint64_t naks = 0;
    uint64_t cans = 0;
    uint64_t retransmissions = 0;
    uint64_t timeouts = 0;
  };
  FrameCounters Counters() const;

  // Set before OpenTransport.
  void SetTraceHook(TraceHook hook);
  void SetPortLostHook(PortLostHook hook);
  // Test hook: shorter silence (failure event) and response deadline. Set
  // before OpenTransport.
  void SetTimingForTest(std::chrono::milliseconds silence, std::chrono::milliseconds response);

 protected:
  using Clock = std::chrono::steady_clock;
  // One timer on the dispatcher thread for the layer above: once `when` has
  // passed and no received frame is waiting, OnDispatcherTimer runs there,
  // between frames. Arming again replaces the time; any thread may arm.
  void ArmDispatcherTimer(Clock::time_point when);
  void DisarmDispatcherTimer();
  virtual void OnDispatcherTimer() {}

 private:
  struct TxEntry {
    uint8_t len = 0;
    uint32_t seq = 0;
    uint8_t frame[FRAME_BUFFER_SIZE + 3] = {};
  };
  struct RxEntry {
    uint8_t len = 0;
    uint8_t frame[FRAME_BUFFER_SIZE] = {};
  };

  void TransportThread();
  void DispatcherThread();
  // Transport-thread steps.
  void TransmitHeadIfIdle();
  void TransmitFrame(bool resend);
  void HandleByte(uint8_t byte);
  void HandleTimeout();
  void HandleFrame(const uint8_t* frame, uint8_t len);
  void HandleFailure(FailureEvent event);
  void FinishHead(bool acknowledged);
  void WriteAck();
  void Wake();
  void MarkPortLost();

  // Caller side.
  uint32_t Enqueue(const uint8_t* frame, uint8_t len);  // under stateMutex_; 0 = dropped
  bool ValidFrame(const uint8_t* frame, uint8_t len) const;
  void JoinThreads();
  bool OnLinkThread() const;

  void Trace(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void TraceHex(const char* prefix, const uint8_t* bytes, size_t count);

  // Lifecycle (OpenTransport/Close).
  std::mutex lifecycleMutex_;
  std::atomic<bool> open_{false};
  std::atomic<bool> stop_{true};
  SerialHandle port_ = SERIAL_HANDLE_NONE;
  int wakeFd_ = -1;  // eventfd: from the first OpenTransport to the destructor
  std::thread transport_;
  std::thread dispatcher_;
  FrameSink sink_;
  TraceHook trace_;
  PortLostHook portLostHook_;
  std::atomic<bool> portLost_{false};
  std::atomic<uint64_t> probeAsked_{0};
  std::atomic<uint64_t> countAcks_{0};
  std::atomic<uint64_t> countNaks_{0};
  std::atomic<uint64_t> countCans_{0};
  std::atomic<uint64_t> countResends_{0};
  std::atomic<uint64_t> countTimeouts_{0};
  std::atomic<uint64_t> transportAnswered_{0};
  std::atomic<uint64_t> dispatcherAnswered_{0};
  std::chrono::milliseconds silence_ = LINK_SILENCE_TIMEOUT;
  std::chrono::milliseconds responseTimeout_ = LINK_RESPONSE_TIMEOUT;

  // One waiting request at a time.
  std::mutex requestMutex_;

  // Shared between callers and the transport thread.
  std::mutex stateMutex_;
  std::condition_variable stateCv_;
  std::array<TxEntry, LINK_TXQUEUE_SIZE> txQueue_;
  size_t txCount_ = 0;
  uint32_t nextSeq_ = 1;
  uint32_t onLineSeq_ = 0;  // seq of the head entry while it is on the line
  uint32_t waitSeq_ = 0;    // the frame a waiting caller follows (0: none)
  // What that caller waits for: stateCv_ is notified only for a change it looks at.
  enum class WaitFor : uint8_t { Ack, Response };
  WaitFor waitFor_ = WaitFor::Ack;
  uint8_t waitFuncId_ = 0;   // the response's function id
  bool waitOnLine_ = false;  // it went on the line
  bool waitDone_ = false;    // it left the queue
  bool waitAcked_ = false;   // ... acknowledged (else abandoned)
  uint8_t slotLen_ = 0;      // ResponseSlot: 0 = empty
  uint8_t slot_[FRAME_BUFFER_SIZE] = {};

  // Shared between the transport and the dispatcher thread.
  std::mutex rxMutex_;
  std::condition_variable rxCv_;
  std::array<RxEntry, LINK_RXQUEUE_SIZE> rxQueue_;
  size_t rxCount_ = 0;
  bool portLostPending_ = false;  // the dispatcher still has to call portLostHook_
  bool timerArmed_ = false;
  Clock::time_point timerAt_{};

  // Transport thread only.
  FrameReceiver receiver_;
  FailureRule rule_;
  bool waitingAck_ = false;
  bool strayBytes_ = false;  // bytes skipped since the last event
  uint8_t lastFrame_[FRAME_BUFFER_SIZE + 3] = {};
  uint8_t lastLen_ = 0;
};
