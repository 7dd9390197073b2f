// The module side of the frame layer and the fault switches.
#include <gtest/gtest.h>

#include "tests/sim/sim_test_host.h"

namespace {

// Smallest network the tests use: controller 1 and one node 2 linked to it.
const char* const kTinyNet = R"({
  "controller": {"nodeId": 1},
  "nodes": [{"id": 2, "commandClasses": ["0x86"]}],
  "links": [{"a": 1, "b": 2, "margin": 20}]
})";

TEST(SimLine, VersionRequestGetsAckAndZWaveResponse)
{
  SimTestHost host(kTinyNet);
  // A complete five-byte frame whose fourth byte, 0x15, is the function id that Frames filters on.
  // The ACK must come before the response.
  auto ev = host.SendBytes({0x01, 0x03, 0x00, 0x15, 0xE9});
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind, RxEvent::Ack);
  auto res = SimTestHost::Frames(ev, 0x15, FRAME_TYPE_RES);
  ASSERT_EQ(res.size(), 1u);
  // The response payload starts at offset 3 with six characters of text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&res[0].frame[3]), 6), "Z-Wave");
  EXPECT_EQ(res[0].P(12), 1);  // library type
}

TEST(SimLine, BadChecksumIsNakedAndNotActedOn)
{
  SimTestHost host(kTinyNet);
  // Only the last byte differs from the frame above, so only the checksum disagrees. The reply is
  // a lone NAK and no response.
  auto ev = host.SendBytes({0x01, 0x03, 0x00, 0x15, 0xE8});
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, RxEvent::Nak);
}

TEST(SimLine, PartialFrameIsAbandonedAfter1500ms)
{
  SimTestHost host(kTinyNet);
  // Three bytes of a frame give no reply while it is incomplete.
  EXPECT_TRUE(host.SendBytes({0x01, 0x03, 0x00}).empty());
  host.Advance(1499);
  // At 1499 ms the partial frame is still open, so 0x15 is taken as its next byte, not as a new
  // frame.
  EXPECT_TRUE(host.SendBytes({0x15}).empty());  // still inside the frame: the checksum byte is missing
  // ...and a new start after the abandon is a clean frame.
  SimTestHost host2(kTinyNet);
  host2.SendBytes({0x01, 0x03, 0x00});
  host2.Advance(1500);
  auto ev = host2.SendBytes({0x01, 0x03, 0x00, 0x15, 0xE9});
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev[0].kind, RxEvent::Ack);
}

TEST(SimLine, UnacknowledgedFrameIsRetransmittedWithBackoffThreeTimes)
{
  SimTestHost host(kTinyNet);
  // With autoAck off, the host leaves the module's frames unacknowledged, so the module's resend
  // logic runs.
  host.autoAck = false;
  auto ev = host.Request(0x15);
  EXPECT_EQ(SimTestHost::Frames(ev, 0x15, FRAME_TYPE_RES).size(), 1u);
  // Time-out 1600 ms, then back-off 100, 1100, 2100 ms before the resends.
  const int64_t resendAt[] = {1600 + 100, 1700 + 1600 + 1100, 4400 + 1600 + 2100};
  int64_t t = 0;
  for (int64_t at : resendAt) {
    // One millisecond before each resend nothing has come out; the next millisecond brings exactly
    // one copy.
    EXPECT_TRUE(SimTestHost::Frames(host.Advance(at - t - 1), 0x15, FRAME_TYPE_RES).empty()) << at;
    EXPECT_EQ(SimTestHost::Frames(host.Advance(1), 0x15, FRAME_TYPE_RES).size(), 1u) << at;
    t = at;
  }
  // After the third resend the frame is abandoned and counted once as dropped.
  EXPECT_TRUE(SimTestHost::Frames(host.Advance(20000), 0x15, FRAME_TYPE_RES).empty());
  EXPECT_EQ(host.module->Line().Stats().framesDropped, 1u);
  // The line is free again: the next request is answered.
  host.autoAck = true;
  EXPECT_EQ(SimTestHost::Frames(host.Request(0x15), 0x15, FRAME_TYPE_RES).size(), 1u);
}

TEST(SimLine, NakFromHostCausesResendAndAckEndsIt)
{
  SimTestHost host(kTinyNet);
  host.autoAck = false;
  host.Request(0x15);
  // The NAK yields no output at once; the resend comes 100 ms later, the first back-off.
  auto ev = host.SendBytes({FRAME_NAK});
  EXPECT_TRUE(ev.empty());
  EXPECT_EQ(SimTestHost::Frames(host.Advance(100), 0x15, FRAME_TYPE_RES).size(), 1u);
  host.SendBytes({FRAME_ACK});
  // The ACK ends the exchange, so 20 s pass with no output and only one retransmission is counted.
  EXPECT_TRUE(host.Advance(20000).empty());
  EXPECT_EQ(host.module->Line().Stats().retransmissions, 1u);
}

TEST(SimLine, HostFrameCollidingWithOursGetsCan)
{
  SimTestHost host(kTinyNet);
  host.autoAck = false;
  host.Request(0x15);  // our response now waits for its ACK
  // The module's response to 0x15 still awaits its ACK, so the host's new frame collides and gets
  // a lone CAN.
  auto ev = host.Request(0x56);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, RxEvent::Can);
  host.autoAck = true;
  host.SendBytes({FRAME_ACK});
  // Once the ACK clears the line, the same request is answered normally.
  EXPECT_EQ(SimTestHost::Frames(host.Request(0x56), 0x56, FRAME_TYPE_RES).size(), 1u);
}

// One fault command and what the request right after it sees: the count of each reply byte kind
// and when the response arrives.
struct FaultCase {
  const char* name;
  const char* command;
  // What the next version request sees.
  int acks, naks, cans, responses;
  int64_t responseAfterMs;  // -1: no response in 10 s
};

class SimHostFrameFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimHostFrameFaults, ApplyToTheNextRequestsOnly)
{
  const FaultCase& c = GetParam();
  SimTestHost host(kTinyNet);
  // rfind at position 0 tests for an "error" prefix, so Control must accept the command.
  ASSERT_EQ(host.module->Control(c.command, host.now).rfind("error", 0), std::string::npos);
  auto ev = host.Request(0x15);
  EXPECT_EQ(SimTestHost::Count(ev, RxEvent::Ack), c.acks);
  EXPECT_EQ(SimTestHost::Count(ev, RxEvent::Nak), c.naks);
  EXPECT_EQ(SimTestHost::Count(ev, RxEvent::Can), c.cans);
  const bool immediate = !SimTestHost::Frames(ev, 0x15, FRAME_TYPE_RES).empty();
  // responseAfterMs 0 means the response arrives with the request's own events. A positive value
  // is checked 1 ms early and exactly on time; for Late, nothing at 699 ms and one frame at 700.
  EXPECT_EQ(immediate, c.responseAfterMs == 0);
  if (c.responseAfterMs > 0) {
    EXPECT_TRUE(SimTestHost::Frames(host.Advance(c.responseAfterMs - 1), 0x15, FRAME_TYPE_RES).empty());
    EXPECT_EQ(SimTestHost::Frames(host.Advance(1), 0x15, FRAME_TYPE_RES).size(), 1u);
  } else if (c.responseAfterMs < 0) {
    EXPECT_TRUE(SimTestHost::Frames(host.Advance(10000), 0x15, FRAME_TYPE_RES).empty());
  }
  // The fault was used up: the second request is answered normally.
  auto again = host.Request(0x15);
  EXPECT_EQ(SimTestHost::Count(again, RxEvent::Ack), 1);
  EXPECT_EQ(SimTestHost::Frames(again, 0x15, FRAME_TYPE_RES).size(), 1u);
}

// Nak, Can and Silence replace the ACK, and no response follows within 10 s. NoResponse
// acknowledges but withholds the response. Late acknowledges and delays the response by 700 ms.
INSTANTIATE_TEST_SUITE_P(Faults, SimHostFrameFaults,
                         ::testing::Values(FaultCase{"Nak", "fault nak 1", 0, 1, 0, 0, -1},
                                           FaultCase{"Can", "fault can 1", 0, 0, 1, 0, -1},
                                           FaultCase{"Silence", "fault silence 1", 0, 0, 0, 0, -1},
                                           FaultCase{"NoResponse", "fault noresponse 1", 1, 0, 0, 0, -1},
                                           FaultCase{"Late", "fault late 700", 1, 0, 0, 0, 700}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimLine, WireEmulationDelaysBytesBy115200BaudTime)
{
  SimTestHost host(kTinyNet);
  host.module->Control("emulate wire on", host.now);
  // With the wire on, nothing comes out at the moment of sending, because the request's own bytes
  // have not yet crossed.
  EXPECT_TRUE(host.Request(0x15).empty());
  // The request takes 5 bytes to arrive, then ACK (1) and the response (18) go out.
  EXPECT_TRUE(host.Advance((5 + 1 + 18) * SIM_LINE_BYTE_US / 1000 - 1).size() <= 1);
  auto ev = host.Advance(2);
  EXPECT_EQ(SimTestHost::Frames(ev, 0x15, FRAME_TYPE_RES).size(), 1u);
}

// With wire emulation each piece of output (a lone ACK, a frame) comes out whole once its
// last byte has crossed the wire, never before; a request the host awaits an answer to costs
// the module two timed wake-ups: its ACK and its response.
TEST(SimLine, WireEmulationHandsOutWholePiecesWhenTheirLastByteIsDue)
{
  // The response length differs by function: 18 bytes for 0x15, 10 for 0x20.
  struct Case {
    uint8_t func;
    size_t responseBytes;  // on the wire, SOF to checksum
  };
  for (const Case c : {Case{0x15, 18}, Case{0x20, 10}}) {
    SCOPED_TRACE(int(c.func));
    SimTestHost host(kTinyNet);
    CSimModule& m = *host.module;
    m.Control("emulate wire on", host.now);
    const std::vector<uint8_t> request = SimTestHost::Wire(c.func, {});
    const SimTime t0 = host.now;
    m.Receive(request.data(), request.size(), t0);
    const SimTime byte(SIM_LINE_BYTE_US);
    // The ACK is due one byte time after t0. The response is due after request plus response
    // bytes, e.g. 5 + 18 = 23 byte times for a five-byte version request.
    const std::vector<SimTime> due = {t0 + byte, t0 + int64_t(request.size() + c.responseBytes) * byte};
    SimTime now = t0;
    for (const SimTime when : due) {
      // NextDeadline must name exactly the due time, and TakeOutput one tick earlier must return
      // nothing.
      ASSERT_EQ(m.NextDeadline(now), when);
      EXPECT_TRUE(m.TakeOutput(when - SimTime(1)).empty());
      now = when;
      m.Advance(now);
      const std::vector<uint8_t> out = m.TakeOutput(now);
      if (when == due.front()) {
        EXPECT_EQ(out, std::vector<uint8_t>{FRAME_ACK});
      } else {
        ASSERT_EQ(out.size(), c.responseBytes);
        EXPECT_EQ(out[0], FRAME_SOF);
        EXPECT_EQ(out[3], c.func);
      }
    }
    // Each piece was taken exactly when due, so no lateness was recorded.
    EXPECT_EQ(m.Line().Stats().outputLate, SimTime(0));
  }
}

TEST(SimFaults, SilenceOnLastsUntilSwitchedOff)
{
  SimTestHost host(kTinyNet);
  host.module->Control("fault silence on", host.now);
  // Three requests in a row go unanswered, so "on" is not used up by a single request the way
  // counted faults are.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(host.Request(0x15).empty());
  host.module->Control("fault silence off", host.now);
  EXPECT_EQ(SimTestHost::Frames(host.Request(0x15), 0x15, FRAME_TYPE_RES).size(), 1u);
}

TEST(SimFaults, CorruptedOutgoingFramesAreNakedThenResentWhole)
{
  for (const char* fault : {"fault badchecksum 1", "fault truncate 1"}) {
    SCOPED_TRACE(fault);
    SimTestHost host(kTinyNet);
    host.module->Control(fault, host.now);
    auto ev = host.Request(0x15);
    EXPECT_TRUE(SimTestHost::Frames(ev, 0x15, FRAME_TYPE_RES).empty());
    // A whole frame with a wrong checksum is flagged by the host and NAKed at once.
    if (SimTestHost::Count(ev, RxEvent::BadChecksum) == 1) {
      host.SendBytes({FRAME_NAK});
    } else {
      host.ReceiverTimeout();  // the host gives up on the cut frame; the module resends after its ACK time-out
    }
    auto later = host.Advance(5000);
    size_t good = SimTestHost::Frames(later, 0x15, FRAME_TYPE_RES).size();
    EXPECT_EQ(good, 1u);
    // GE rather than EQ: the number of resends before the good copy is not fixed by this test.
    EXPECT_GE(host.module->Line().Stats().retransmissions, 1u);
  }
}

TEST(SimFaults, GarbageBytesAreNeitherFramesNorControlBytes)
{
  SimTestHost host(kTinyNet);
  host.module->Control("fault garbage 32", host.now);
  auto ev = host.Advance(0);
  // All 32 events are garbage, so no byte was taken as a frame start or as ACK, NAK or CAN.
  EXPECT_EQ(SimTestHost::Count(ev, RxEvent::Garbage), 32);
  EXPECT_EQ(ev.size(), 32u);
}

TEST(SimFaults, CompletionsMissingOrDuplicated)
{
  SimTestHost host(kTinyNet);
  const std::vector<uint8_t> send{2, 1, 0x00, 0x25, 7};
  host.module->Control("fault nocallback 1", host.now);
  auto ev = host.Exchange(0x13, send);
  // With nocallback the response still comes, but the request-type frame that follows it does not.
  EXPECT_EQ(SimTestHost::Frames(ev, 0x13, FRAME_TYPE_RES).size(), 1u);
  EXPECT_TRUE(SimTestHost::Frames(ev, 0x13, FRAME_TYPE_REQ).empty());
  host.module->Control("fault dupcallback 1", host.now);
  ev = host.Exchange(0x13, send);
  // dupcallback sends the request-type frame twice. The next exchange gets one again because the
  // fault covered one exchange only.
  EXPECT_EQ(SimTestHost::Frames(ev, 0x13, FRAME_TYPE_REQ).size(), 2u);
  ev = host.Exchange(0x13, send);
  EXPECT_EQ(SimTestHost::Frames(ev, 0x13, FRAME_TYPE_REQ).size(), 1u);
}

TEST(SimFaults, UnknownOrMalformedFaultIsRefused)
{
  SimTestHost host(kTinyNet);
  for (const char* cmd :
       {"fault", "fault nak", "fault nak -1", "fault nak x", "fault melt 3", "fault late", "bogus"}) {
    // Each of these commands must be answered with text beginning "error: ": a missing count, a
    // negative or non-numeric one, an unknown fault name, or an unknown command.
    EXPECT_EQ(host.module->Control(cmd, host.now).rfind("error: ", 0), 0u) << cmd;
  }
  EXPECT_FALSE(host.module->Gone());
  // "fault gone" takes no count and, unlike the commands above, is accepted; afterwards Gone
  // reports true.
  host.module->Control("fault gone", host.now);
  EXPECT_TRUE(host.module->Gone());
}

}  // namespace
