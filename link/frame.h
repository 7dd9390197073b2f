// Serial API frame codec: building wire frames, the checksum, and a pure
// byte-by-byte receiver. No threads, no port, no time: the owner feeds bytes
// and tells the receiver when its inter-byte time-out expired.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t FRAME_SOF = 0x01;
constexpr uint8_t FRAME_ACK = 0x06;
constexpr uint8_t FRAME_NAK = 0x15;
constexpr uint8_t FRAME_CAN = 0x18;
constexpr uint8_t FRAME_TYPE_REQ = 0x00;
constexpr uint8_t FRAME_TYPE_RES = 0x01;

// A frame inside the program is [LEN][TYPE][FUNC][payload]: LEN + 1 bytes at
// most 256. On the wire it is SOF, those bytes, then the checksum.
constexpr size_t FRAME_BUFFER_SIZE = 256;
constexpr size_t FRAME_WIRE_MAX = 258;  // SOF + LEN + 255 bytes + CHK

// 0xFF XOR every byte of frame[0..len-1] (LEN through the last payload byte).
uint8_t CalcChecksum(const uint8_t* frame, size_t len);

// Writes SOF, the LEN bytes of `frame` and the checksum into `out` (room for
// FRAME_WIRE_MAX). `len` must equal frame[0]; returns the wire length len + 2.
size_t EncodeFrame(const uint8_t* frame, uint8_t len, uint8_t* out);

// What one received byte completed.
enum class RxEvent : uint8_t {
  None,         // byte taken, nothing complete yet
  Ack,          // 0x06 outside a frame
  Nak,          // 0x15 outside a frame
  Can,          // 0x18 outside a frame
  Garbage,      // any other byte outside a frame (skipped)
  Frame,        // a whole frame with a good checksum: Frame()/Length()
  BadChecksum,  // a whole frame whose checksum did not match
};

class FrameReceiver {
 public:
  RxEvent Feed(uint8_t byte);
  // Called when no byte arrived in time; returns true when a partial frame
  // was discarded (false: the receiver was hunting for SOF anyway).
  bool Timeout();
  void Reset();

  // The last good frame as [LEN][TYPE][FUNC][payload][0]: the checksum position
  // is set to 0; the rest of the buffer is zero so bytes past the end read as 0.
  const uint8_t* Frame() const { return buffer_; }
  uint8_t Length() const { return length_; }
  // True after SOF until the frame is complete.
  bool InFrame() const { return state_ != State::Hunt; }
  // True once LEN was read (the byte of a timed-out frame that was missing).
  bool HaveLength() const { return state_ == State::Body; }

 private:
  enum class State : uint8_t { Hunt, Length, Body };
  State state_ = State::Hunt;
  uint8_t buffer_[FRAME_BUFFER_SIZE] = {};
  uint16_t filled_ = 0;  // bytes in buffer_ (LEN byte included)
  uint8_t length_ = 0;   // LEN of the last complete good frame
};
