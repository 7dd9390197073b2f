/*
 * Checks the frame codec one byte at a time. Encode wraps EncodeFrame to turn a LEN-prefixed frame
 * into its wire bytes. Feed pushes bytes through a FrameReceiver, keeps each event other than
 * None, and copies out the last good frame. The cases cover the start byte and checksum added on
 * encoding, the events for control bytes, garbage and bad checksums, the zeroed bytes after a good
 * frame, a timeout in mid-frame, and a 255-byte round trip.
 */
#include <gtest/gtest.h>

#include <vector>

#include "link/frame.h"

namespace {

std::vector<uint8_t> Encode(std::vector<uint8_t> frame)
{
  uint8_t wire[FRAME_WIRE_MAX];
  // The size goes in as one byte, so the longest frame this helper can pass is 255 bytes, which
  // the round-trip test uses.
  const size_t n = EncodeFrame(frame.data(), uint8_t(frame.size()), wire);
  return {wire, wire + n};
}

struct FeedResult {
  std::vector<RxEvent> events;
  std::vector<uint8_t> frame;  // LEN bytes of the last good frame
};

FeedResult Feed(FrameReceiver& rx, const std::vector<uint8_t>& bytes)
{
  FeedResult r;
  for (uint8_t b : bytes) {
    const RxEvent e = rx.Feed(b);
    if (e == RxEvent::None) continue;
    r.events.push_back(e);
    // The bytes are copied at once because Frame() points into the receiver's own buffer, and the
    // next frame fed reuses that buffer (see the junk-filling test below).
    if (e == RxEvent::Frame) r.frame.assign(rx.Frame(), rx.Frame() + rx.Length());
  }
  return r;
}

TEST(FrameCodec, NoPayloadRequestsOnTheWire)
{
  // The expected checksums match 0xFF XORed with every byte from LEN on: 0xFF ^ 0x03 ^ 0x00 ^ 0x15
  // = 0xE9, and 0xFF ^ 0x03 ^ 0x00 ^ 0x02 = 0xFE.
  EXPECT_EQ(Encode({0x03, 0x00, 0x15}), (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x15, 0xE9}));
  EXPECT_EQ(Encode({0x03, 0x00, 0x02}), (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x02, 0xFE}));
}

TEST(FrameCodec, ReceiverEvents)
{
  // Each case feeds a fresh receiver, so no case depends on state left by an earlier one.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<RxEvent> events;
  };
  const Case cases[] = {
      {"good response", {0x01, 0x04, 0x01, 0x17, 0x00, 0xED}, {RxEvent::Frame}},
      {"bad checksum", {0x01, 0x04, 0x01, 0x17, 0x00, 0xEC}, {RxEvent::BadChecksum}},
      {"controls and garbage",
       {0x06, 0x15, 0x18, 0x42},
       {RxEvent::Ack, RxEvent::Nak, RxEvent::Can, RxEvent::Garbage}},
      {"zero length", {0x01, 0x00}, {RxEvent::BadChecksum}},
      {"garbage then frame", {0x99, 0x01, 0x03, 0x00, 0x15, 0xE9}, {RxEvent::Garbage, RxEvent::Frame}},
      // ACK/NAK/CAN values inside a frame are data, not controls.
      {"control values as data", {0x01, 0x05, 0x00, 0x06, 0x15, 0x18, 0xF1}, {RxEvent::Frame}},
  };
  for (const Case& c : cases) {
    FrameReceiver rx;
    EXPECT_EQ(Feed(rx, c.bytes).events, c.events) << c.name;
  }
}

TEST(FrameCodec, GoodFrameHasChecksumPositionZeroedAndZeroTail)
{
  FrameReceiver rx;
  // LEN 5 over bytes 01 20 AA BB with checksum 00, which does not match, so the buffer is left
  // holding junk that the next frame must clear.
  Feed(rx, {0x01, 0x05, 0x01, 0x20, 0xAA, 0xBB, 0x00});  // fill with junk first
  const auto r = Feed(rx, {0x01, 0x04, 0x01, 0x17, 0x00, 0xED});
  ASSERT_EQ(r.events, std::vector<RxEvent>{RxEvent::Frame});
  EXPECT_EQ(r.frame, (std::vector<uint8_t>{0x04, 0x01, 0x17, 0x00}));
  // LEN 4 fills indices 0 to 3. Index 4 held the checksum on the wire and index 5 lies past it;
  // both must read 0 even though the junk frame wrote there.
  EXPECT_EQ(rx.Frame()[4], 0);
  EXPECT_EQ(rx.Frame()[5], 0);
}

TEST(FrameCodec, TimeoutAbandonsPartialFrame)
{
  FrameReceiver rx;
  // Timeout reports whether a partial frame was dropped, so it is false while the receiver is
  // still hunting for a start byte.
  EXPECT_FALSE(rx.Timeout());  // hunting: nothing lost
  Feed(rx, {0x01});
  EXPECT_TRUE(rx.InFrame());
  EXPECT_FALSE(rx.HaveLength());
  Feed(rx, {0x04, 0x01});
  EXPECT_TRUE(rx.HaveLength());
  // After LEN 4 and one more byte the frame is partial, and Timeout drops it. The 17 00 ED that
  // follow then arrive while hunting, and 01 starts a fresh frame.
  EXPECT_TRUE(rx.Timeout());
  // The rest of the abandoned frame is junk; the next frame is whole again.
  const auto r = Feed(rx, {0x17, 0x00, 0xED, 0x01, 0x03, 0x00, 0x15, 0xE9});
  EXPECT_EQ(r.events.back(), RxEvent::Frame);
  EXPECT_EQ(r.frame, (std::vector<uint8_t>{0x03, 0x00, 0x15}));
}

TEST(FrameCodec, LongestFrameRoundTrips)
{
  std::vector<uint8_t> frame(255);
  // LEN 255 is the largest value one byte holds. i*7 wraps modulo 256, so neighbouring bytes
  // always differ by 7 and a shifted copy would not compare equal.
  frame[0] = 255;
  for (size_t i = 1; i < frame.size(); ++i) frame[i] = uint8_t(i * 7);
  FrameReceiver rx;
  const auto r = Feed(rx, Encode(frame));
  ASSERT_EQ(r.events, std::vector<RxEvent>{RxEvent::Frame});
  EXPECT_EQ(r.frame, frame);
}

}  // namespace
