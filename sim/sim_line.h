// Module side of the Serial API data-link layer: ACK/NAK for every host frame,
// CAN when a host frame arrives while our own frame waits for its ACK, the
// 1500 ms receive abandon, retransmission of our frames after 1600 ms with
// 100 ms + n x 1000 ms back-off (at most three times), the line faults, and
// optional wire time at 115200 baud. Pure: time comes from the caller.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "link/frame.h"
#include "sim/sim_busy.h"
#include "sim/sim_scheduler.h"
#include "sim/sim_types.h"

constexpr int64_t SIM_LINE_RX_ABANDON_MS = 1500;
constexpr int64_t SIM_LINE_ACK_TIMEOUT_MS = 1600;
constexpr int64_t SIM_LINE_BACKOFF_BASE_MS = 100;
constexpr int64_t SIM_LINE_BACKOFF_STEP_MS = 1000;
constexpr int SIM_LINE_MAX_RETRANSMITS = 3;
constexpr int64_t SIM_LINE_BYTE_US = 87;  // 10 bits at 115200 baud

struct SimLineFaults {
  int nakNext = 0;          // answer the next N host frames with NAK
  int canNext = 0;          // ... with CAN
  int silenceNext = 0;      // ... with nothing; -1 = until switched off
  int badChecksumNext = 0;  // corrupt the checksum of our next N frames
  int truncateNext = 0;     // send only the first half of our next N frames
};

struct SimLineStats {
  uint64_t framesReceived = 0;
  uint64_t badFrames = 0;
  uint64_t acksReceived = 0;
  uint64_t framesSent = 0;
  uint64_t retransmissions = 0;
  uint64_t framesDropped = 0;  // ours, unacknowledged after the last retransmission
  uint64_t cansSent = 0;
  uint64_t rxAbandoned = 0;
  // How long due output waited for the simulator's loop to write it (wall time after the
  // emulated moment; overlapping waits counted once).
  SimTime outputLate{0};
};

class SimLine {
 public:
  // Called for every host frame that was acknowledged: [LEN][TYPE][FUNC][payload].
  using FrameHandler = std::function<void(const uint8_t* frame, uint8_t len, SimTime now)>;

  // Wire time, when emulated, is added to `busy`.
  SimLine(SimScheduler& scheduler, SimRandom& random, SimBusyTime& busy);
  void SetHandler(FrameHandler handler) { handler_ = std::move(handler); }
  // True for a request the host waits on for its response: with wire emulation such a
  // frame is acted on as soon as it has arrived, at the time it has crossed the wire
  // (the host writes nothing before that response), rather than on a wake-up then.
  using AwaitsResponse = std::function<bool(uint8_t func)>;
  void SetAwaitsResponse(AwaitsResponse test) { awaitsResponse_ = std::move(test); }

  void Receive(const uint8_t* data, size_t len, SimTime now);
  // Queues one frame of ours ([LEN][TYPE][FUNC][payload], LEN = size).
  void Send(std::vector<uint8_t> frame, SimTime now);
  void SendGarbage(size_t count, SimTime now);

  // Bytes due on the wire by `now`.
  std::vector<uint8_t> TakeOutput(SimTime now);
  bool HasOutputAfter(SimTime now, SimTime& when) const;

  void SetWireEmulation(bool on)
  {
    wire_ = on;
    if (!on) hostWireFreeAt_ = SimTime(0);
  }
  bool WireEmulation() const { return wire_; }
  SimLineFaults& Faults() { return faults_; }
  const SimLineStats& Stats() const { return stats_; }
  bool WaitingAck() const { return waitingAck_; }
  size_t QueuedFrames() const { return txQueue_.size(); }
  void Reset();

 private:
  void OnFrame(const uint8_t* frame, uint8_t len, SimTime now, bool lastOfRead);
  void Emit(const std::vector<uint8_t>& bytes, SimTime now);
  void Control(uint8_t byte, SimTime now) { Emit({byte}, now); }
  void TransmitHead(SimTime now);
  void OnFailure(SimTime now);
  SimTime WireTime(size_t bytes) const { return wire_ ? SimTime(int64_t(bytes) * SIM_LINE_BYTE_US) : SimTime(0); }

  SimScheduler& scheduler_;
  SimBusyTime& busy_;
  SimRandom& random_;
  FrameHandler handler_;
  AwaitsResponse awaitsResponse_;
  FrameReceiver rx_;
  SimScheduler::EventId abandonEvent_ = 0;
  std::deque<std::vector<uint8_t>> txQueue_;
  bool waitingAck_ = false;
  bool resendPending_ = false;
  int retransmits_ = 0;
  SimScheduler::EventId ackEvent_ = 0;
  std::deque<std::pair<SimTime, std::vector<uint8_t>>> out_;
  SimTime lineFreeAt_{0};
  SimTime hostWireFreeAt_{0};  // the end of the host's last frame on the emulated wire
  SimTime lastTake_{0};
  bool wire_ = false;
  SimLineFaults faults_;
  SimLineStats stats_;
};
