#include <future>
#include <thread>

#include "tests/link/link_fixture.h"

namespace {

using ms = std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

const uint8_t kVersionReq[] = {0x03, 0x00, 0x15};
const uint8_t kInitDataReq[] = {0x03, 0x00, 0x02};
const uint8_t kFunc17Req[] = {0x03, 0x00, 0x17};
const ms kShortSilence{60};  // stands in for 600 ms where the count matters, not the time

Bytes ReadN(PtyPeer& peer, size_t n)
{
  Bytes out;
  for (size_t i = 0; i < n; ++i) {
    const int b = peer.ReadByte();
    if (b < 0) break;
    out.push_back(uint8_t(b));
  }
  return out;
}

TEST_F(LinkTest, NoPayloadRequestsOnTheWire)
{
  Open();
  link.SendFrame(kVersionReq, 3);
  EXPECT_EQ(ReadN(peer, 5), (Bytes{0x01, 0x03, 0x00, 0x15, 0xE9}));
  peer.Ack();
  link.SendFrame(kInitDataReq, 3);
  EXPECT_EQ(ReadN(peer, 5), (Bytes{0x01, 0x03, 0x00, 0x02, 0xFE}));
  peer.Ack();
}

TEST_F(LinkTest, GoodFrameIsAckedAndAnswersTheRequest)
{
  Open();
  auto call = std::async(std::launch::async, [&] {
    uint8_t resp[256] = {};
    uint8_t len = 0;
    link.SendFrameWaitResponse(kFunc17Req, 3, 0x17, resp, &len);
    return Bytes(resp, resp + len);
  });
  peer.ExpectRequest(0x17);
  peer.Write({0x01, 0x04, 0x01, 0x17, 0x00, 0xED});
  EXPECT_TRUE(peer.ExpectAck());
  EXPECT_EQ(call.get(), (Bytes{0x04, 0x01, 0x17, 0x00}));
  EXPECT_EQ(CountTrace("Received - 04 01 17 00 "), 1u);
  EXPECT_EQ(CountTrace("Transmit - 03 00 17 "), 1u);
}

TEST_F(LinkTest, BadChecksumIsNakedAndDropped)
{
  Open(kShortSilence, ms(300));
  link.SendFrame(kFunc17Req, 3);
  peer.ExpectRequest(0x17);
  peer.Write({0x01, 0x04, 0x01, 0x17, 0x00, 0xEC});
  EXPECT_EQ(peer.ReadByte(), 0x15);
  // Nothing reached the response slot.
  uint8_t len = 0xAA;
  link.SendFrameWaitResponse(kFunc17Req, 3, 0x17, nullptr, &len);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(CountTrace("Received - LRC error"), 1u);
}

TEST_F(LinkTest, SilentModuleGetsFourTransmissionsThenResponseWaitEnds)
{
  Open();  // real 600 ms reads: abandoned after six silent reads, about 3.6 s
  const auto start = std::chrono::steady_clock::now();
  uint8_t len = 0xAA;
  link.SendFrameWaitResponse(kVersionReq, 3, 0x15, nullptr, &len);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(len, 0);
  EXPECT_LT(elapsed, LINK_RESPONSE_TIMEOUT) << "must end at abandonment, not at the deadline";
  int sent = 0;
  while (peer.ReadFrame(ms(50))) ++sent;
  EXPECT_EQ(sent, 4);
}

TEST_F(LinkTest, SilentModuleWaitAckIsFalse)
{
  Open(kShortSilence);
  EXPECT_FALSE(link.SendFrameWaitAck(kVersionReq, 3));
  int sent = 0;
  while (peer.ReadFrame(ms(50))) ++sent;
  EXPECT_EQ(sent, 4);
}

TEST_F(LinkTest, NakThenAckSucceedsAfterOneResend)
{
  Open(ms(2000));
  auto call = std::async(std::launch::async, [&] { return link.SendFrameWaitAck(kVersionReq, 3); });
  ASSERT_TRUE(peer.ReadFrame());
  peer.Nak();
  ASSERT_TRUE(peer.ReadFrame());
  peer.Ack();
  EXPECT_TRUE(call.get());
  EXPECT_FALSE(peer.ReadFrame(ms(100)));
}

TEST_F(LinkTest, CansResendAtOnceWithAckBytesBeforeTheSecondAndThird)
{
  Open(ms(2000));
  auto call = std::async(std::launch::async, [&] { return link.SendFrameWaitAck(kVersionReq, 3); });
  const Bytes wire{0x01, 0x03, 0x00, 0x15, 0xE9};
  ASSERT_EQ(ReadN(peer, 5), wire);
  peer.Can();
  EXPECT_EQ(ReadN(peer, 5), wire) << "first CAN: resend, no ACK";
  peer.Can();
  EXPECT_EQ(ReadN(peer, 6), (Bytes{0x06, 0x01, 0x03, 0x00, 0x15, 0xE9}));
  peer.Can();
  EXPECT_EQ(ReadN(peer, 6), (Bytes{0x06, 0x01, 0x03, 0x00, 0x15, 0xE9}));
  peer.Ack();
  EXPECT_TRUE(call.get());
}

TEST_F(LinkTest, FourthCanCountsAsRetry)
{
  Open(kShortSilence);
  auto call = std::async(std::launch::async, [&] { return link.SendFrameWaitAck(kVersionReq, 3); });
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(peer.ReadFrame()) << i;
    peer.Can();
  }
  // After the 4th CAN one retry is used: the resend, then silence gives the
  // second resend and the third (after two absorbed), then abandonment.
  int after = 0;
  while (peer.ReadFrame(ms(500))) ++after;
  EXPECT_FALSE(call.get());
  EXPECT_EQ(after, 3);
}

TEST_F(LinkTest, LateResponseIsTakenByNextRequestOfSameFunction)
{
  Open(ms(2000), ms(200));
  uint8_t len = 0xAA;
  auto first =
      std::async(std::launch::async, [&] { link.SendFrameWaitResponse(kVersionReq, 3, 0x15, nullptr, &len); });
  peer.ExpectRequest(0x15);
  first.get();  // gave up after the (shortened) deadline
  EXPECT_EQ(len, 0);
  peer.Respond(0x15, {0x07});
  EXPECT_TRUE(peer.ExpectAck());

  // Another function id does not take it; its own response replaces it.
  auto other = std::async(std::launch::async, [&] {
    uint8_t r[256] = {};
    uint8_t l = 0;
    link.SendFrameWaitResponse(kInitDataReq, 3, 0x02, r, &l);
    return Bytes(r, r + l);
  });
  peer.ExpectRequest(0x02);
  peer.Respond(0x02, {0x05});
  EXPECT_EQ(other.get(), (Bytes{0x04, 0x01, 0x02, 0x05}));
  EXPECT_TRUE(peer.ExpectAck());

  // A late 0x15 response arrives again and the next 0x15 request takes it.
  peer.Respond(0x15, {0x09});
  EXPECT_TRUE(peer.ExpectAck());
  EXPECT_EQ(peer.ReadByte(ms(50)), -1);
  uint8_t r[256] = {};
  link.SendFrameWaitResponse(kVersionReq, 3, 0x15, r, &len);
  EXPECT_EQ(Bytes(r, r + len), (Bytes{0x04, 0x01, 0x15, 0x09}));
  peer.ExpectRequest(0x15);
}

TEST_F(LinkTest, ElevenRequestsWhileDispatcherHeld)
{
  Open();
  {
    std::lock_guard<std::mutex> g(mutex);
    holdSink = true;
  }
  peer.Request(0x49, {0xFF});  // its handler blocks the dispatcher
  EXPECT_TRUE(peer.ExpectAck());
  ASSERT_TRUE(WaitFrames(1));
  for (uint8_t i = 0; i < 11; ++i) {
    peer.Request(0x49, {i});
    EXPECT_TRUE(peer.ExpectAck()) << int(i);
  }
  // The ACK goes out before the frame is queued: release the dispatcher only
  // once the eleventh was dropped, or it could make room for it.
  ASSERT_TRUE(WaitTrace("Received - RxQueue full"));
  {
    std::lock_guard<std::mutex> g(mutex);
    holdSink = false;
  }
  cv.notify_all();
  ASSERT_TRUE(WaitFrames(11));
  EXPECT_FALSE(WaitFrames(12, ms(200))) << "the eleventh is lost";
  std::lock_guard<std::mutex> g(mutex);
  for (uint8_t i = 0; i < 10; ++i) EXPECT_EQ(frames[i + 1], (Bytes{0x04, 0x00, 0x49, i}));
  for (uint8_t t : tails) EXPECT_EQ(t, 0);
}

TEST_F(LinkTest, RequestBetweenFrameAndItsAckIsDispatched)
{
  Open(ms(2000));
  auto call = std::async(std::launch::async, [&] { return link.SendFrameWaitAck(kVersionReq, 3); });
  ASSERT_TRUE(peer.ReadFrame());
  peer.Request(0x04, {0x00, 0x02, 0x02, 0x20, 0x01});
  EXPECT_TRUE(peer.ExpectAck());
  ASSERT_TRUE(WaitFrames(1));
  EXPECT_EQ(call.wait_for(ms(0)), std::future_status::timeout) << "still waits for its ACK";
  peer.Ack();
  EXPECT_TRUE(call.get());
  EXPECT_FALSE(peer.ReadFrame(ms(100))) << "no resend";
}

TEST_F(LinkTest, StrayAckAndShortFramesAreIgnored)
{
  Open();
  peer.Ack();                            // nothing on the line
  peer.Write({0x01, 0x02, 0x00, 0xFD});  // LEN 2, good checksum, no function id
  EXPECT_TRUE(peer.ExpectAck());
  peer.Request(0x49, {0x01});
  EXPECT_TRUE(peer.ExpectAck());
  ASSERT_TRUE(WaitFrames(1));
  EXPECT_FALSE(WaitFrames(2, ms(100)));
  EXPECT_EQ(frames[0][2], 0x49);
}

TEST_F(LinkTest, FrameOnTheLineCountsAsOneOfFourQueued)
{
  Open(ms(2000));
  for (uint8_t f = 0x20; f < 0x25; ++f) {
    const uint8_t frame[] = {0x03, 0x00, f};
    link.SendFrame(frame, 3);
  }
  EXPECT_FALSE(link.SendFrameWaitAck(kVersionReq, 3)) << "queue full: false at once";
  Bytes funcs;
  while (auto f = peer.ReadFrame(ms(200))) {
    funcs.push_back((*f)[2]);
    peer.Ack();
  }
  EXPECT_EQ(funcs, (Bytes{0x20, 0x21, 0x22, 0x23}));
}

TEST_F(LinkTest, CloseEndsAWaitingCallerAtOnce)
{
  Open(ms(2000), ms(60000));
  auto call = std::async(std::launch::async, [&] {
    uint8_t len = 0xAA;
    link.SendFrameWaitResponse(kVersionReq, 3, 0x15, nullptr, &len);
    return len;
  });
  peer.ExpectRequest(0x15);  // acknowledged, no response
  const auto start = std::chrono::steady_clock::now();
  link.Close();
  EXPECT_EQ(call.get(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, ms(30000));
  EXPECT_FALSE(link.IsOpen());
  EXPECT_FALSE(link.SendFrameWaitAck(kVersionReq, 3));
}

TEST_F(LinkTest, SinkMaySendARequest)
{
  Open();
  std::promise<Bytes> answer;
  // Replaces the recording sink: a handler that asks the module something.
  link.Close();
  ASSERT_TRUE(link.OpenTransport(peer.Path(), 0, [&](const uint8_t*, uint8_t) {
    uint8_t r[256] = {};
    uint8_t l = 0;
    link.SendFrameWaitResponse(kVersionReq, 3, 0x15, r, &l);
    answer.set_value(Bytes(r, r + l));
  }));
  ASSERT_EQ(peer.ReadByte(), 0x06);
  ASSERT_EQ(peer.ReadByte(), 0x15);  // the start-up NAK
  peer.Request(0x49, {0x01});
  EXPECT_TRUE(peer.ExpectAck());
  peer.ExpectRequest(0x15);
  peer.Respond(0x15, {0x01});
  auto f = answer.get_future();
  ASSERT_EQ(f.wait_for(ms(2000)), std::future_status::ready);
  EXPECT_EQ(f.get(), (Bytes{0x04, 0x01, 0x15, 0x01}));
  link.Close();  // the sink refers to locals of this test
}

TEST_F(LinkTest, WaitingRequestsFromTwoThreadsDoNotInterleave)
{
  Open();
  auto a = std::async(std::launch::async, [&] {
    uint8_t l = 0;
    link.SendFrameWaitResponse(kVersionReq, 3, 0x15, nullptr, &l);
    return l;
  });
  auto first = peer.ReadFrame();
  ASSERT_TRUE(first);
  peer.Ack();
  auto b = std::async(std::launch::async, [&] {
    uint8_t l = 0;
    link.SendFrameWaitResponse(kInitDataReq, 3, 0x02, nullptr, &l);
    return l;
  });
  EXPECT_FALSE(peer.ReadFrame(ms(200))) << "second request held back until the first ends";
  peer.Respond(0x15, {0x01});
  EXPECT_EQ(a.get(), 4);
  peer.ExpectRequest(0x02);
  peer.Respond(0x02, {0x01});
  EXPECT_EQ(b.get(), 4);
}

TEST_F(LinkTest, DeviceGoneAbandonsQueuedFramesAndIsReportedOnce)
{
  std::promise<void> lost;
  int lostCalls = 0;
  link.SetPortLostHook([&] {
    if (++lostCalls == 1) lost.set_value();
  });
  Open(kShortSilence);
  peer.Hangup();
  EXPECT_FALSE(link.SendFrameWaitAck(kVersionReq, 3));
  ASSERT_EQ(lost.get_future().wait_for(ms(5000)), std::future_status::ready);
  EXPECT_TRUE(link.PortLost());
  uint8_t response[256];
  uint8_t byLen = 0xEE;
  link.SendFrameWaitResponse(kVersionReq, 3, 0x15, response, &byLen);
  EXPECT_EQ(byLen, 0) << "a send after the loss fails, it is not queued";
  link.Close();
  EXPECT_EQ(CountTrace("Received - Port closed"), 1u) << "noticed once, not read in a loop";
  EXPECT_EQ(lostCalls, 1);
}

TEST_F(LinkTest, PartialFrameIsAbandonedAfterSilence)
{
  Open(kShortSilence, ms(2000));
  auto call = std::async(std::launch::async, [&] {
    uint8_t r[256] = {};
    uint8_t l = 0;
    link.SendFrameWaitResponse(kFunc17Req, 3, 0x17, r, &l);
    return Bytes(r, r + l);
  });
  peer.ExpectRequest(0x17);
  peer.Write({0x01, 0x04, 0x01});  // the rest never comes
  ASSERT_TRUE(WaitTrace("Received - RxTimeout inframe byte timeout"));
  peer.Write({0x01, 0x04, 0x01, 0x17, 0x00, 0xED});
  EXPECT_EQ(call.get(), (Bytes{0x04, 0x01, 0x17, 0x00}));
}

TEST(LinkOpen, RefusesBadNamesAndMissingDevices)
{
  CSerialTransport link;
  auto sink = [](const uint8_t*, uint8_t) {};
  EXPECT_FALSE(link.OpenTransport("", 0, sink));
  EXPECT_FALSE(link.OpenTransport(std::string(SERIAL_PORT_NAME_MAX + 1, 'x'), 0, sink));
  EXPECT_FALSE(link.OpenTransport(std::string("/dev/pts/0\0x", 12), 0, sink));
  EXPECT_FALSE(link.OpenTransport("/dev/kelvra-no-such-device", 0, sink));
  EXPECT_EQ(CSerial::LastError(), SERIAL_ERROR_OPEN);
  PtyPeer peer;
  EXPECT_FALSE(link.OpenTransport(peer.Path(), 0, nullptr));
  EXPECT_FALSE(link.IsOpen());
  link.Close();  // closing a closed link is harmless
}

}  // namespace
