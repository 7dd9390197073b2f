/*
 * Emulates the module's end of the serial line. Receive feeds host bytes to the frame parser,
 * answers each frame with ACK, NAK or CAN, and passes requests to the handler. With wire emulation
 * on, the handler runs once the frame has crossed the wire; otherwise it runs at once. Outgoing
 * frames queue in txQueue_, and only the head is in flight: after NAK, CAN or an ACK timeout it is
 * resent with growing back-off, and dropped after the retransmit limit. Emit schedules every byte
 * batch on lineFreeAt_ and adds it to the busy total, and the host collects due bytes with
 * TakeOutput.
 */
#include "sim/sim_line.h"

#include <algorithm>
#include <optional>

SimLine::SimLine(SimScheduler& scheduler, SimRandom& random, SimBusyTime& busy)
    : scheduler_(scheduler), busy_(busy), random_(random)
{
}

void SimLine::Reset()
{
  rx_.Reset();
  // Cancels pending timers so their callbacks cannot act on the reset state. Bytes already in out_
  // and lineFreeAt_ are kept.
  if (abandonEvent_) scheduler_.Cancel(abandonEvent_);
  if (ackEvent_) scheduler_.Cancel(ackEvent_);
  abandonEvent_ = ackEvent_ = 0;
  txQueue_.clear();
  waitingAck_ = resendPending_ = false;
  retransmits_ = 0;
}

void SimLine::Emit(const std::vector<uint8_t>& bytes, SimTime now)
{
  if (bytes.empty()) return;
  // Batches go out back to back. A batch emitted at 3 ms while the line is busy until 5 ms starts
  // at 5 ms.
  if (lineFreeAt_ < now) lineFreeAt_ = now;
  const SimTime start = lineFreeAt_;
  lineFreeAt_ += WireTime(bytes.size());
  busy_.Add(start, lineFreeAt_, now);
  out_.emplace_back(lineFreeAt_, bytes);
}

std::vector<uint8_t> SimLine::TakeOutput(SimTime now)
{
  std::vector<uint8_t> bytes;
  if (!out_.empty() && out_.front().first <= now) {
    // Lateness is counted from the later of the due time and the previous take, so one wait is
    // never counted twice. A batch due at 10 taken at 12 adds 2; a batch due at 11 taken at 15
    // then adds 3.
    const SimTime from = std::max(out_.front().first, lastTake_);
    if (now > from) stats_.outputLate += now - from;
  }
  lastTake_ = now;
  while (!out_.empty() && out_.front().first <= now) {
    bytes.insert(bytes.end(), out_.front().second.begin(), out_.front().second.end());
    out_.pop_front();
  }
  return bytes;
}

bool SimLine::HasOutputAfter(SimTime now, SimTime& when) const
{
  // Also returns false when output is already due, since it should be taken now rather than waited
  // for.
  if (out_.empty() || out_.front().first <= now) return false;
  when = out_.front().first;
  return true;
}

void SimLine::Receive(const uint8_t* data, size_t len, SimTime arrived)
{
  for (size_t i = 0; i < len; ++i) {
    // A byte the host wrote after a frame crosses the wire after that frame.
    const SimTime now = std::max(arrived, hostWireFreeAt_);
    const bool wasInFrame = rx_.InFrame();
    const RxEvent ev = rx_.Feed(data[i]);
    if (!wasInFrame && rx_.InFrame()) {
      // SOF: a frame not complete 1500 ms later is abandoned.
      abandonEvent_ = scheduler_.At(now + SimMs(SIM_LINE_RX_ABANDON_MS), [this](SimTime) {
        abandonEvent_ = 0;
        if (rx_.Timeout()) ++stats_.rxAbandoned;
      });
    }
    if (wasInFrame && !rx_.InFrame() && abandonEvent_) {
      scheduler_.Cancel(abandonEvent_);
      abandonEvent_ = 0;
    }
    switch (ev) {
      case RxEvent::Frame: OnFrame(rx_.Frame(), rx_.Length(), now, i + 1 == len); break;
      case RxEvent::BadChecksum:
        ++stats_.badFrames;
        // A bad checksum gets a NAK only while no silence is armed.
        if (faults_.silenceNext == 0) Control(FRAME_NAK, now);
        break;
      case RxEvent::Ack:
        // An ACK arriving when nothing awaits one is ignored.
        if (waitingAck_) {
          ++stats_.acksReceived;
          if (ackEvent_) scheduler_.Cancel(ackEvent_);
          ackEvent_ = 0;
          waitingAck_ = false;
          retransmits_ = 0;
          txQueue_.pop_front();
          if (!txQueue_.empty()) TransmitHead(now);
        }
        break;
      case RxEvent::Nak:
      case RxEvent::Can:
        if (waitingAck_) OnFailure(now);
        break;
      default: break;
    }
  }
}

void SimLine::OnFrame(const uint8_t* frame, uint8_t len, SimTime now, bool lastOfRead)
{
  ++stats_.framesReceived;
  // Fault counters are checked in this order, and each frame uses up at most one count. A -1
  // silence never counts down.
  if (faults_.silenceNext != 0) {
    if (faults_.silenceNext > 0) --faults_.silenceNext;
    return;
  }
  if (faults_.nakNext > 0) {
    --faults_.nakNext;
    Control(FRAME_NAK, now);
    return;
  }
  if (faults_.canNext > 0) {
    --faults_.canNext;
    ++stats_.cansSent;
    Control(FRAME_CAN, now);
    return;
  }
  if (waitingAck_) {
    // Collision: our frame is on the line; the host must send again later.
    ++stats_.cansSent;
    Control(FRAME_CAN, now);
    return;
  }
  Control(FRAME_ACK, now);
  if (len < 3 || !handler_) return;  // nothing to act on without a function id
  std::vector<uint8_t> copy(frame, frame + len);
  if (wire_) {
    // The module acts once the whole frame has crossed the wire.
    const SimTime crossed = now + WireTime(size_t(len) + 2);
    busy_.Add(now, crossed, now);
    const std::optional<SimTime> next = scheduler_.NextDeadline();
    if (lastOfRead && (!next || *next > crossed) && frame[1] == FRAME_TYPE_REQ && awaitsResponse_ &&
        awaitsResponse_(frame[2])) {
      // Nothing else happens before then and the host waits for the response: act now,
      // at that time, without a wake-up for it. A byte the host writes all the same
      // follows this frame on the wire.
      hostWireFreeAt_ = crossed;
      handler_(copy.data(), uint8_t(copy.size()), crossed);
      return;
    }
    // The lambda captures its own copy of the bytes, so the frame outlives this call.
    scheduler_.At(crossed, [this, copy](SimTime t) { handler_(copy.data(), uint8_t(copy.size()), t); });
  } else {
    handler_(copy.data(), uint8_t(copy.size()), now);
  }
}

void SimLine::Send(std::vector<uint8_t> frame, SimTime now)
{
  if (frame.empty()) return;
  // The first element is overwritten with the vector's size, so a 5-element frame starts with 5.
  frame[0] = uint8_t(frame.size());
  txQueue_.push_back(std::move(frame));
  // Transmits only when the line is idle; otherwise the frame waits behind the head until an ACK
  // or a drop moves the queue on.
  if (!waitingAck_ && !resendPending_ && txQueue_.size() == 1) TransmitHead(now);
}

void SimLine::TransmitHead(SimTime now)
{
  const std::vector<uint8_t>& f = txQueue_.front();
  uint8_t wire[FRAME_WIRE_MAX];
  size_t n = EncodeFrame(f.data(), uint8_t(f.size()), wire);
  if (faults_.badChecksumNext > 0) {
    --faults_.badChecksumNext;
    // Corrupts the last wire byte. `truncate` instead sends half the bytes, never fewer than 2.
    wire[n - 1] ^= 0x5A;
  } else if (faults_.truncateNext > 0) {
    --faults_.truncateNext;
    n = std::max<size_t>(2, n / 2);
  }
  Emit(std::vector<uint8_t>(wire, wire + n), now);
  ++stats_.framesSent;
  waitingAck_ = true;
  // The ACK timeout runs from when the last byte leaves the line, not from `now`, so queued output
  // cannot cause a false timeout.
  ackEvent_ = scheduler_.At(lineFreeAt_ + SimMs(SIM_LINE_ACK_TIMEOUT_MS), [this](SimTime t) {
    ackEvent_ = 0;
    if (waitingAck_) OnFailure(t);
  });
}

void SimLine::OnFailure(SimTime now)
{
  if (ackEvent_) scheduler_.Cancel(ackEvent_);
  ackEvent_ = 0;
  waitingAck_ = false;
  // At the limit the head is dropped and the next frame is sent at once.
  if (retransmits_ >= SIM_LINE_MAX_RETRANSMITS) {
    ++stats_.framesDropped;
    retransmits_ = 0;
    txQueue_.pop_front();
    if (!txQueue_.empty()) TransmitHead(now);
    return;
  }
  // Back-off grows linearly: BASE after the first failure, BASE+STEP after the second, and so on.
  const int64_t backoff = SIM_LINE_BACKOFF_BASE_MS + retransmits_ * SIM_LINE_BACKOFF_STEP_MS;
  ++retransmits_;
  resendPending_ = true;
  scheduler_.At(now + SimMs(backoff), [this](SimTime t) {
    resendPending_ = false;
    if (!txQueue_.empty()) {
      ++stats_.retransmissions;
      TransmitHead(t);
    }
  });
}

void SimLine::SendGarbage(size_t count, SimTime now)
{
  std::vector<uint8_t> bytes;
  while (bytes.size() < count) {
    const uint8_t b = uint8_t(random_.Below(256));
    // SOF and handshake bytes are skipped so the garbage never starts a frame or acts as an ACK,
    // NAK or CAN. Exactly `count` bytes are still produced.
    if (b == FRAME_SOF || b == FRAME_ACK || b == FRAME_NAK || b == FRAME_CAN) continue;
    bytes.push_back(b);
  }
  Emit(bytes, now);
}
