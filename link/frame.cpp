/*
 * Builds wire frames and parses received bytes one at a time. EncodeFrame wraps an internal
 * [LEN][TYPE][FUNC][payload] frame in SOF and the checksum from CalcChecksum. FrameReceiver::Feed
 * moves through the Hunt, Length and Body states and checks that same checksum once the frame is
 * whole, leaving a good frame in buffer_ for Frame() and Length(). Timeout and Reset return the
 * receiver to Hunt.
 */
#include "link/frame.h"

#include <cstring>

uint8_t CalcChecksum(const uint8_t* frame, size_t len)
{
  // The sum starts at 0xFF, so the frame {0x03,0x00,0x02} gives 0xFF^0x03^0x00^0x02 = 0xFE.
  uint8_t sum = 0xFF;
  for (size_t i = 0; i < len; ++i) sum ^= frame[i];
  return sum;
}

size_t EncodeFrame(const uint8_t* frame, uint8_t len, uint8_t* out)
{
  out[0] = FRAME_SOF;
  std::memcpy(out + 1, frame, len);
  out[1 + len] = CalcChecksum(frame, len);
  return size_t(len) + 2;
}

void FrameReceiver::Reset()
{
  state_ = State::Hunt;
  filled_ = 0;
}

bool FrameReceiver::Timeout()
{
  bool partial = state_ != State::Hunt;
  Reset();
  return partial;
}

RxEvent FrameReceiver::Feed(uint8_t byte)
{
  switch (state_) {
    case State::Hunt:
      switch (byte) {
        case FRAME_SOF: state_ = State::Length; return RxEvent::None;
        case FRAME_ACK: return RxEvent::Ack;
        case FRAME_NAK: return RxEvent::Nak;
        case FRAME_CAN: return RxEvent::Can;
        default: return RxEvent::Garbage;
      }
    case State::Length:
      // The buffer is cleared at every new frame, so bytes past a short frame read as 0.
      std::memset(buffer_, 0, sizeof buffer_);
      buffer_[0] = byte;
      filled_ = 1;
      if (byte == 0) {  // nothing follows, not even a checksum
        Reset();
        return RxEvent::BadChecksum;
      }
      state_ = State::Body;
      return RxEvent::None;
    case State::Body: {
      buffer_[filled_++] = byte;
      const uint8_t len = buffer_[0];
      // LEN counts itself but not the checksum, so a frame is whole at LEN+1 bytes. With LEN 3
      // this means filled_ 4, and buffer_[3] holds the checksum.
      if (filled_ < size_t(len) + 1) return RxEvent::None;
      // buffer_[len] is the checksum of buffer_[0..len-1].
      const bool good = CalcChecksum(buffer_, len) == buffer_[len];
      Reset();
      if (!good) return RxEvent::BadChecksum;
      // Reset does not touch buffer_, so the good frame stays there; only the checksum position is
      // zeroed.
      buffer_[len] = 0;
      length_ = len;
      return RxEvent::Frame;
    }
  }
  return RxEvent::None;
}
