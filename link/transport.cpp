#include "link/transport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The link whose thread is running here (transport or dispatcher), if any.
thread_local const CSerialTransport* linkThreadOwner = nullptr;

}  // namespace

CSerialTransport::CSerialTransport() = default;

CSerialTransport::~CSerialTransport()
{
  Close();
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool CSerialTransport::IsOpen() const { return open_; }

bool CSerialTransport::OnLinkThread() const { return linkThreadOwner == this; }

void CSerialTransport::SetTraceHook(TraceHook hook) { trace_ = std::move(hook); }

void CSerialTransport::SetPortLostHook(PortLostHook hook) { portLostHook_ = std::move(hook); }

void CSerialTransport::SetTimingForTest(std::chrono::milliseconds silence, std::chrono::milliseconds response)
{
  silence_ = silence;
  responseTimeout_ = response;
}

// ---------------------------------------------------------------- lifecycle

bool CSerialTransport::OpenTransport(const std::string& portName, uint8_t speedCode, FrameSink sink)
{
  if (OnLinkThread()) return false;  // cannot join ourselves
  if (!sink || portName.empty() || portName.size() > SERIAL_PORT_NAME_MAX || portName.find('\0') != std::string::npos)
    return false;
  Close();
  std::lock_guard<std::mutex> life(lifecycleMutex_);
  const SerialHandle port = CSerial::OpenPort(portName.c_str(), speedCode > 3 ? 0 : speedCode);
  if (port == SERIAL_HANDLE_NONE) return false;
  if (wakeFd_ < 0) {
    // Kept open until the destructor: a caller may wake the transport thread without a
    // lock and never meets a closed (or reused) descriptor. A count left from an earlier
    // link only makes the new thread look round once.
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
      CSerial::ClosePort(port);
      return false;
    }
    wakeFd_ = wake;
  }
  port_ = port;
  sink_ = std::move(sink);
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    txCount_ = 0;
    onLineSeq_ = waitSeq_ = 0;
    waitOnLine_ = waitDone_ = waitAcked_ = false;
    slotLen_ = 0;
    stop_ = false;
    portLost_ = false;
  }
  {
    std::lock_guard<std::mutex> g(rxMutex_);
    rxCount_ = 0;
    portLostPending_ = false;
  }
  receiver_.Reset();
  rule_.Reset();
  waitingAck_ = false;
  strayBytes_ = false;
  lastLen_ = 0;
  transport_ = std::thread([this] { TransportThread(); });
  dispatcher_ = std::thread([this] { DispatcherThread(); });
  CSerial::WriteByte(port_, FRAME_ACK);
  // A NAK makes the module drop a frame it may have half received before we
  // opened the port (host start-up as the Serial API host guide describes).
  CSerial::WriteByte(port_, FRAME_NAK);
  open_ = true;
  return true;
}

void CSerialTransport::Close()
{
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    stop_ = true;
  }
  stateCv_.notify_all();
  {
    std::lock_guard<std::mutex> g(rxMutex_);
  }
  rxCv_.notify_all();
  open_ = false;
  if (OnLinkThread()) {  // a FrameSink closing the link: the threads just end
    Wake();
    return;
  }
  std::lock_guard<std::mutex> life(lifecycleMutex_);
  Wake();
  JoinThreads();
  if (port_ != SERIAL_HANDLE_NONE) {
    CSerial::Purge(port_);
    CSerial::ClosePort(port_);
    port_ = SERIAL_HANDLE_NONE;
  }
}

void CSerialTransport::JoinThreads()
{
  if (transport_.joinable()) transport_.join();
  if (dispatcher_.joinable()) dispatcher_.join();
}

void CSerialTransport::Wake()
{
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

// ---------------------------------------------------------------- callers

uint64_t CSerialTransport::Probe()
{
  const uint64_t ticket = ++probeAsked_;
  {
    std::lock_guard<std::mutex> g(rxMutex_);  // the dispatcher sees the ticket when it wakes
  }
  rxCv_.notify_all();
  std::lock_guard<std::mutex> g(stateMutex_);  // the wake-up descriptor lives while stop_ is false
  if (!stop_) Wake();
  return ticket;
}

CSerialTransport::FrameCounters CSerialTransport::Counters() const
{
  return {countAcks_.load(), countNaks_.load(), countCans_.load(), countResends_.load(), countTimeouts_.load()};
}

bool CSerialTransport::Answered(uint64_t ticket) const
{
  return transportAnswered_ >= ticket && dispatcherAnswered_ >= ticket;
}

bool CSerialTransport::ValidFrame(const uint8_t* frame, uint8_t len) const
{
  return frame && len >= 3 && frame[0] == len;
}

uint32_t CSerialTransport::Enqueue(const uint8_t* frame, uint8_t len)
{
  if (stop_ || portLost_ || txCount_ >= LINK_TXQUEUE_SIZE) return 0;
  TxEntry& e = txQueue_[txCount_++];
  e.len = len;
  e.seq = nextSeq_++;
  if (nextSeq_ == 0) nextSeq_ = 1;  // 0 means "none"
  std::memcpy(e.frame, frame, len);
  return e.seq;
}

void CSerialTransport::SendFrame(const uint8_t* frame, uint8_t len)
{
  if (!ValidFrame(frame, len)) return;
  uint32_t seq;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    seq = Enqueue(frame, len);
  }
  if (seq) Wake();
}

bool CSerialTransport::SendFrameWaitAck(const uint8_t* frame, uint8_t len)
{
  if (!ValidFrame(frame, len)) return false;
  std::lock_guard<std::mutex> one(requestMutex_);
  std::unique_lock<std::mutex> lk(stateMutex_);
  const uint32_t seq = Enqueue(frame, len);
  if (!seq) return false;  // closed or TxQueue full: it never reaches the line
  waitSeq_ = seq;
  waitFor_ = WaitFor::Ack;
  waitOnLine_ = waitDone_ = waitAcked_ = false;
  // Woken without the lock, so the transport thread does not wake only to wait for it;
  // whatever it does meanwhile is seen by the waits' conditions.
  lk.unlock();
  Wake();
  lk.lock();
  stateCv_.wait_until(lk, Clock::now() + LINK_ACK_QUEUED_BOUND, [&] { return stop_ || waitOnLine_ || waitDone_; });
  if (!stop_ && waitOnLine_ && !waitDone_)
    stateCv_.wait_until(lk, Clock::now() + LINK_ACK_ON_LINE_BOUND, [&] { return stop_ || waitDone_; });
  if (!waitOnLine_ && !waitDone_) {
    // Never reached the line: take it out so it does not go out later.
    for (size_t i = 0; i < txCount_; ++i) {
      if (txQueue_[i].seq != seq) continue;
      for (size_t j = i + 1; j < txCount_; ++j) txQueue_[j - 1] = txQueue_[j];
      --txCount_;
      break;
    }
  }
  const bool acked = waitDone_ && waitAcked_;
  waitSeq_ = 0;
  return acked;
}

void CSerialTransport::SendFrameWaitResponse(const uint8_t* frame, uint8_t len, uint8_t funcId, uint8_t* response,
                                             uint8_t* byLen)
{
  if (byLen) *byLen = 0;
  if (!ValidFrame(frame, len)) return;
  std::lock_guard<std::mutex> one(requestMutex_);
  std::unique_lock<std::mutex> lk(stateMutex_);
  const uint32_t seq = Enqueue(frame, len);
  if (seq) {
    waitSeq_ = seq;
    waitFor_ = WaitFor::Response;
    waitFuncId_ = funcId;
    waitOnLine_ = waitDone_ = waitAcked_ = false;
    lk.unlock();  // as in SendFrameWaitAck
    Wake();
    lk.lock();
    bool found = false;
    stateCv_.wait_until(lk, Clock::now() + responseTimeout_, [&] {
      if (stop_) return true;
      found = slotLen_ >= 3 && slot_[1] == FRAME_TYPE_RES && slot_[2] == funcId;
      return found || (waitDone_ && !waitAcked_);
    });
    if (found && !stop_) {
      if (response) std::memcpy(response, slot_, slotLen_);
      if (byLen) *byLen = slotLen_;
    }
    waitSeq_ = 0;
  }
  slotLen_ = 0;  // the slot is emptied whenever a wait ends
}

// ---------------------------------------------------------------- dispatcher

void CSerialTransport::ArmDispatcherTimer(Clock::time_point when)
{
  {
    std::lock_guard<std::mutex> g(rxMutex_);
    timerArmed_ = true;
    timerAt_ = when;
  }
  rxCv_.notify_all();
}

void CSerialTransport::DisarmDispatcherTimer()
{
  std::lock_guard<std::mutex> g(rxMutex_);
  timerArmed_ = false;
}

void CSerialTransport::DispatcherThread()
{
  linkThreadOwner = this;
  for (;;) {
    RxEntry entry;  // zero-filled: bytes past the frame read as 0
    {
      std::unique_lock<std::mutex> lk(rxMutex_);
      bool timerDue = false;
      // Arming the timer notifies rxCv_ too, so every wake-up looks again.
      dispatcherAnswered_.store(probeAsked_.load());
      while (!stop_ && rxCount_ == 0 && !portLostPending_) {
        dispatcherAnswered_.store(probeAsked_.load());
        if (!timerArmed_) {
          rxCv_.wait(lk);
        } else if (Clock::now() < timerAt_) {
          rxCv_.wait_until(lk, timerAt_);
        } else {
          timerArmed_ = false;
          timerDue = true;
          break;
        }
      }
      if (stop_) break;
      if (timerDue) {
        lk.unlock();
        OnDispatcherTimer();
        continue;
      }
      if (portLostPending_ && rxCount_ == 0) {
        // Frames received before the loss are dispatched first.
        portLostPending_ = false;
        lk.unlock();
        if (portLostHook_) portLostHook_();
        continue;
      }
      entry.len = rxQueue_[0].len;
      std::memcpy(entry.frame, rxQueue_[0].frame, entry.len);
      for (size_t i = 1; i < rxCount_; ++i) rxQueue_[i - 1] = rxQueue_[i];
      --rxCount_;
    }
    sink_(entry.frame, entry.len);
  }
}

// ---------------------------------------------------------------- transport

void CSerialTransport::TransportThread()
{
  linkThreadOwner = this;
  auto lastActivity = Clock::now();  // start of the current 600 ms read
  bool portGone = false;
  uint8_t buf[FRAME_BUFFER_SIZE];
  auto expired = [&] { return Clock::now() >= lastActivity + silence_; };

  while (!stop_) {
    if (!waitingAck_) {
      TransmitHeadIfIdle();
      if (waitingAck_) lastActivity = Clock::now();
    }
    // A quiet line only matters while a frame waits for its ACK or a frame
    // is half received; otherwise sleep until a byte or a wake-up comes.
    const bool timed = waitingAck_ || receiver_.InFrame();
    int timeoutMs = -1;
    if (timed) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(lastActivity + silence_ - Clock::now());
      timeoutMs = left.count() > 0 ? int(left.count()) : 0;
    }
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {portGone ? -1 : port_, POLLIN, 0}};
    const int r = poll(fds, 2, timeoutMs);
    if (stop_) break;
    transportAnswered_.store(probeAsked_.load());
    if (r < 0 && errno != EINTR && !portGone) {  // not expected; do not spin
      portGone = true;
      MarkPortLost();
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const int n = CSerial::ReadNow(port_, buf, sizeof buf);
      if (n > 0) {
        lastActivity = Clock::now();
        for (int i = 0; i < n && !stop_; ++i) {
          HandleByte(buf[i]);
          if (!waitingAck_) {
            TransmitHeadIfIdle();
            if (waitingAck_) lastActivity = Clock::now();
          }
        }
      } else if (n < 0) {
        portGone = true;
        Trace("Received - Port closed");
        MarkPortLost();
      }
    }
    if ((waitingAck_ || receiver_.InFrame()) && expired()) {
      HandleTimeout();
      lastActivity = Clock::now();
    }
  }
}

void CSerialTransport::TransmitHeadIfIdle()
{
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    if (waitingAck_ || txCount_ == 0 || stop_) return;
    const TxEntry& head = txQueue_[0];
    lastLen_ = head.len;
    std::memcpy(lastFrame_, head.frame, head.len);
    onLineSeq_ = head.seq;
    if (head.seq == waitSeq_) {
      waitOnLine_ = true;
      wake = waitFor_ == WaitFor::Ack;  // a response waiter does not look at it
    }
  }
  if (wake) stateCv_.notify_all();
  rule_.Reset();
  TransmitFrame(false);
}

void CSerialTransport::TransmitFrame(bool /*resend*/)
{
  uint8_t wire[FRAME_WIRE_MAX];
  const size_t n = EncodeFrame(lastFrame_, lastLen_, wire);
  CSerial::Write(port_, wire, n);  // a failed write shows up as silence
  waitingAck_ = true;
  TraceHex("Transmit - ", lastFrame_, lastLen_);
}

void CSerialTransport::FinishHead(bool acknowledged)
{
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    if (txCount_ > 0 && txQueue_[0].seq == onLineSeq_) {
      if (onLineSeq_ == waitSeq_) {
        waitDone_ = true;
        waitAcked_ = acknowledged;
        // A response waiter goes on waiting for its response after an ACK.
        wake = waitFor_ == WaitFor::Ack || !acknowledged;
      }
      for (size_t i = 1; i < txCount_; ++i) txQueue_[i - 1] = txQueue_[i];
      --txCount_;
    }
    onLineSeq_ = 0;
  }
  if (wake) stateCv_.notify_all();
  waitingAck_ = false;
  rule_.Reset();
}

// The device went away: every queued frame is abandoned at once (a waiting
// caller returns false / length 0 now instead of after the failure rule), later
// sends fail at once, and the dispatcher reports the loss.
void CSerialTransport::MarkPortLost()
{
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    portLost_ = true;
    for (size_t i = 0; i < txCount_; ++i) {
      if (txQueue_[i].seq == waitSeq_) {
        waitDone_ = true;
        waitAcked_ = false;
      }
    }
    txCount_ = 0;
    onLineSeq_ = 0;
  }
  stateCv_.notify_all();
  waitingAck_ = false;
  rule_.Reset();
  receiver_.Reset();
  {
    std::lock_guard<std::mutex> g(rxMutex_);
    portLostPending_ = true;
  }
  rxCv_.notify_one();
}

void CSerialTransport::WriteAck()
{
  if (CSerial::WriteByte(port_, FRAME_ACK) == 0) {
    Trace("Transmit - ACK retry");
    CSerial::WriteByte(port_, FRAME_ACK);
  }
}

void CSerialTransport::HandleFailure(FailureEvent event)
{
  const int canCount = rule_.CanCount();
  const FailureStep step = rule_.OnFailure(event);
  if (step.ackFirst) {
    CSerial::WriteByte(port_, FRAME_ACK);
    Trace("Transmit - ACK CAN [%02u]", unsigned(canCount));
  }
  switch (step.action) {
    case FailureAction::None: break;
    case FailureAction::Resend:
      ++countResends_;
      TransmitFrame(true);
      break;
    case FailureAction::Abandon: FinishHead(false); break;
  }
}

void CSerialTransport::HandleByte(uint8_t byte)
{
  switch (receiver_.Feed(byte)) {
    case RxEvent::None: return;
    case RxEvent::Garbage:
      Trace("Received - Garbage %02X", byte);
      strayBytes_ = true;
      return;
    case RxEvent::Ack:
    case RxEvent::Nak: {
      const bool ack = byte == FRAME_ACK;
      Trace("Received - %s [%01u]", ack ? "ACK" : "NAK", unsigned(waitingAck_));
      strayBytes_ = !waitingAck_;
      if (!waitingAck_) return;  // nothing on the line: skipped
      ++(ack ? countAcks_ : countNaks_);
      if (ack)
        FinishHead(true);
      else
        HandleFailure(FailureEvent::Nak);
      return;
    }
    case RxEvent::Can:
      Trace("Received - CAN [%01u]", unsigned(waitingAck_));
      strayBytes_ = !waitingAck_;
      if (waitingAck_) {
        ++countCans_;
        HandleFailure(FailureEvent::Can);
      }
      return;
    case RxEvent::BadChecksum:
      strayBytes_ = false;
      Trace("Received - LRC error");
      CSerial::WriteByte(port_, FRAME_NAK);
      Trace("Transmit - NAK");
      if (waitingAck_) HandleFailure(FailureEvent::Nak);
      return;
    case RxEvent::Frame:
      strayBytes_ = false;
      HandleFrame(receiver_.Frame(), receiver_.Length());
      return;
  }
}

void CSerialTransport::HandleTimeout()
{
  if (receiver_.InFrame()) {
    Trace(receiver_.HaveLength() ? "Received - RxTimeout inframe byte timeout"
                                 : "Received - RxTimeout on Length byte");
    receiver_.Timeout();
  } else if (strayBytes_) {
    Trace("Received - RxTimeout SYNC hunt");
  }
  strayBytes_ = false;
  if (waitingAck_) {
    ++countTimeouts_;
    HandleFailure(FailureEvent::Timeout);
  }
}

void CSerialTransport::HandleFrame(const uint8_t* frame, uint8_t len)
{
  WriteAck();
  TraceHex("Received - ", frame, len);
  Trace("Transmit - ACK");
  if (len < 3) {  // no function id: acknowledged, then dropped
    Trace("Received - Short frame dropped");
    return;
  }
  if (frame[1] == FRAME_TYPE_REQ) {
    bool queued = false;
    {
      std::lock_guard<std::mutex> g(rxMutex_);
      if (rxCount_ < LINK_RXQUEUE_SIZE) {
        RxEntry& e = rxQueue_[rxCount_++];
        e.len = len;
        std::memcpy(e.frame, frame, len);
        queued = true;
      }
    }
    if (queued)
      rxCv_.notify_one();
    else
      Trace("Received - RxQueue full, frame dropped");
  } else if (frame[1] == FRAME_TYPE_RES) {
    bool wake;
    {
      std::lock_guard<std::mutex> g(stateMutex_);
      std::memcpy(slot_, frame, len);  // overwritten whether or not a caller waits
      slotLen_ = len;
      // A caller that comes later finds it in the slot without a wake-up.
      wake = waitSeq_ != 0 && waitFor_ == WaitFor::Response && frame[2] == waitFuncId_;
    }
    if (wake) stateCv_.notify_all();
  }
}

// ---------------------------------------------------------------- trace

void CSerialTransport::Trace(const char* fmt, ...)
{
  if (!trace_) return;
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int need = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string line(need > 0 ? size_t(need) : 0, '\0');
  if (need > 0) std::vsnprintf(line.data(), line.size() + 1, fmt, args);
  va_end(args);
  trace_(line);
}

void CSerialTransport::TraceHex(const char* prefix, const uint8_t* bytes, size_t count)
{
  if (!trace_) return;
  std::string text(prefix);
  char hex[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
    text += hex;
  }
  trace_(text);
}
