// Node IDs in 16-bit mode: every request that names a node carries two bytes
// (most significant first), answers and frames from the module are read the
// same way, and frames that do not fit the mode are dropped and counted. In
// 8-bit mode an ID that one byte cannot hold is never sent.
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "link/long_range_list.h"
#include "link/serialapi.h"
#include "tests/fixtures/pty_peer.h"

namespace {

using ms = std::chrono::milliseconds;

// The handlers may run on the link's threads while the test thread takes the records, so g_lock
// guards g_events.
std::mutex g_lock;
std::vector<std::string> g_events;

void Record(const std::string& e)
{
  std::lock_guard<std::mutex> guard(g_lock);
  g_events.push_back(e);
}

std::string TakeEvents()
{
  std::lock_guard<std::mutex> guard(g_lock);
  std::string all;
  // Joins the records with ';' and clears them, so each call returns only what arrived since the
  // last one; with nothing recorded it returns "".
  for (const auto& e : g_events) all += (all.empty() ? "" : ";") + e;
  g_events.clear();
  return all;
}

std::string Fmt(const char* format, ...)
{
  char text[256];
  va_list args;
  va_start(args, format);
  // vsnprintf stops at 255 characters plus the terminator, so a longer record is cut short rather
  // than written past the buffer.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string Hex(const uint8_t* bytes, size_t count)
{
  std::string s;
  // Gives text such as "01 05 2C": two uppercase hex digits per byte, with a space before every
  // byte but the first.
  for (size_t i = 0; i < count; ++i) s += Fmt(i == 0 ? "%02X" : " %02X", bytes[i]);
  return s;
}

// Each handler records one token whose first letter gives its kind: S status, T SendData
// completion, N node info, C command, B bridge, U controller update. Each is followed by the node
// IDs in decimal and the bytes in hex.
void Status(uint8_t s) { Record(Fmt("S%02X", s)); }
void SendDone(uint8_t s, uint16_t) { Record(Fmt("T%02X", s)); }
void NodeInfo(uint8_t s, NodeId n, const uint8_t* info, uint8_t len)
{
  Record(Fmt("N%02X %u ", s, n) + Hex(info, len));
}
void Command(uint8_t rx, NodeId src, const uint8_t* cmd, uint8_t len)
{
  Record(Fmt("C%02X %u ", rx, src) + Hex(cmd, len));
}
void Bridge(uint8_t rx, NodeId dst, NodeId src, const uint8_t*, const uint8_t* cmd, uint8_t len)
{
  Record(Fmt("B%02X %u %u ", rx, dst, src) + Hex(cmd, len));
}
void Update(uint8_t st, NodeId node, const uint8_t* info, uint8_t len)
{
  Record(Fmt("U%02X %u ", st, node) + Hex(info, len));
}
void LinkEvent(uint8_t event)
{
  // Only the malformed-frame event is recorded, so other link events never appear in the expected
  // strings.
  if (event == LINK_EVENT_MALFORMED_FRAME) Record("E-malformed");
}

// ---- requests ----------------------------------------------------------------

struct WideRequestCase {
  const char* name;
  // Runs the request on the caller's side and returns its result, plus any outputs, as text to
  // compare with result.
  std::function<std::string(CSerialAPI&)> call;
  uint8_t func;
  std::vector<uint8_t> request;   // payload the host must send
  std::vector<uint8_t> response;  // empty: no response expected (queued request)
  const char* result;
};

void PrintTo(const WideRequestCase& c, std::ostream* out) { *out << c.name; }

std::vector<WideRequestCase> WideRequests()
{
  // Static so the captureless lambdas below can name it and it outlives WideRequests while the
  // async call reads it.
  static const uint8_t data[] = {0x20, 0x02};
  return {
      {"SendDataToLongRangeNode",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SendData(0x0105, data, 2, 0x25, SendDone)); },
       0x13,
       {0x01, 0x05, 0x02, 0x20, 0x02, 0x25, 0x01},
       {0x01},
       "1"},
      {"SendDataToClassicNode",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SendData(5, data, 2, 0x25, SendDone)); },
       0x13,
       {0x00, 0x05, 0x02, 0x20, 0x02, 0x25, 0x01},
       {0x01},
       "1"},
      {"ProtocolInfo",
       [](CSerialAPI& a) {
         // Node 4000 must go out as 0F A0, high byte first; node 300 in RequestNodeInfo becomes 01
         // 2C, and node 260 becomes 01 04.
         uint8_t info[6] = {};
         bool ok = a.GetNodeProtocolInfo(4000, info);
         return Fmt("%d ", ok) + Hex(info, 6);
       },
       0x41,
       {0x0F, 0xA0},
       {0x93, 0x16, 0x00, 0x04, 0x10, 0x01},
       "1 93 16 00 04 10 01"},
      {"RequestNodeInfo",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_RequestNodeInfo(300, Status)); },
       0x60,
       {0x01, 0x2C, 0x01},
       {0x01},
       "1"},
      {"RemoveFailedNode",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_RemoveFailedNode(260, Status)); },
       0x61,
       {0x01, 0x04, 0x01},
       {0x00},
       "0"},
      {"TestFrame",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SendTestFrame(7, 3, Status)); },
       0xBE,
       {0x00, 0x07, 0x03, 0x01},
       {0x01},
       "1"},
      {"RoutingInfo",
       [](CSerialAPI& a) {
         uint8_t mask[NODE_MASK_LENGTH] = {};
         bool ok = a.ZW_GetRoutingInfo(5, mask, 0, 0);
         return Fmt("%d %02X", ok, mask[0]);
       },
       0x80,
       {0x00, 0x05, 0x00, 0x00},
       {0x06},
       "1 06"},
      {"LastWorkingRouteAnswerHasTheWideNode",
       [](CSerialAPI& a) {
         // In 16-bit mode the answer opens with the node as two bytes (00 05). It then has the
         // byte returned as the result (01), then the five route bytes 02 03 00 00 03.
         uint8_t route[5] = {};
         uint8_t r = a.ZW_GetLastWorkingRoute(5, route);
         return Fmt("%u ", r) + Hex(route, 5);
       },
       0x92,
       {0x00, 0x05},
       {0x00, 0x05, 0x01, 0x02, 0x03, 0x00, 0x00, 0x03},
       "1 02 03 00 00 03"},
      {"SetLastWorkingRoute",
       [](CSerialAPI& a) {
         const uint8_t route[5] = {2, 0, 0, 0, 3};
         return Fmt("%u", a.ZW_SetLastWorkingRoute(5, route));
       },
       0x93,
       {0x00, 0x05, 0x02, 0x00, 0x00, 0x00, 0x03},
       {0x00, 0x05, 0x01},
       "1"},
      {"SucNodeIdIsTwoBytes",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_GetSUCNodeID()); },
       0x56,
       {},
       {0x00, 0x01},
       "1"},
      {"MemoryGetIdKeepsTheMode",
       [](CSerialAPI& a) {
         // The answer's last two bytes, 00 01, give own node 1. WideNodeIds still reads 1
         // afterwards because the test set 16-bit mode before the call.
         uint8_t home[4] = {};
         NodeId own = 0;
         bool ok = a.ZW_MemoryGetID(home, &own);
         return Fmt("%d %u %d", ok, own, a.WideNodeIds());
       },
       0x20,
       {},
       {0xC0, 0xFF, 0xEE, 0x01, 0x00, 0x01},
       "1 1 1"},
  };
}

class WidePeerTest : public testing::Test {
 protected:
  void OpenLink(NodeIdWidth width)
  {
    // Stops the test early if the pseudo-terminal could not be set up.
    ASSERT_TRUE(peer.Ok());
    // Short silence and response deadlines keep the cases quick.
    api.SetTimingForTest(ms(150), ms(300));
    ASSERT_TRUE(api.Open(peer.Path(), 0, Command, Bridge, LinkEvent));
    // Open writes one ACK byte. Reading it away means later reads start at the first request
    // frame.
    ASSERT_EQ(peer.ReadByte(), 0x06);
    // The width is set after Open but before any request, so every request in the test is encoded
    // in that mode.
    api.SetNodeWidth(width);
    // Drops any records made while opening, so each test sees only its own.
    TakeEvents();
  }
  void TearDown() override { api.Close(); }

  PtyPeer peer;
  CSerialAPI api;
};

class WideRequestTest : public WidePeerTest, public testing::WithParamInterface<WideRequestCase> {};

TEST_P(WideRequestTest, NodeIdsTakeTwoBytesBothWays)
{
  const WideRequestCase& c = GetParam();
  OpenLink(NodeIdWidth::Word);
  // The call blocks until it is answered, so it runs on another thread while this one plays the
  // module.
  auto result = std::async(std::launch::async, [&] { return c.call(api); });
  const std::vector<uint8_t> sent = peer.ExpectRequest(c.func);
  // Compared as hex text so that a mismatch prints readable bytes.
  EXPECT_EQ(Hex(sent.data(), sent.size()), Hex(c.request.data(), c.request.size()));
  peer.Respond(c.func, c.response);
  // A call that never returns fails after 8 s instead of hanging the suite.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(8)), std::future_status::ready);
  EXPECT_EQ(result.get(), c.result);
}

INSTANTIATE_TEST_SUITE_P(SixteenBit, WideRequestTest, testing::ValuesIn(WideRequests()),
                         [](const testing::TestParamInfo<WideRequestCase>& info) { return info.param.name; });

TEST_F(WidePeerTest, EightBitModeNeverSendsANodeIdOneByteCannotHold)
{
  OpenLink(NodeIdWidth::Byte);
  static const uint8_t data[] = {0x20, 0x02};
  // 300 does not fit one byte, so ZW_SendData returns 0 without sending. GetNodeProtocolInfo
  // refuses 256 and returns false, and RemoveFailedNode refuses 4000 with 0xFF.
  EXPECT_EQ(api.ZW_SendData(300, data, 2, 0x25, SendDone), 0);
  EXPECT_FALSE(api.GetNodeProtocolInfo(256, nullptr));
  EXPECT_EQ(api.ZW_RemoveFailedNode(4000, Status), 0xFF);
  // This call returns nothing, so the refusal comes back through its callback straight away, as
  // status 0x23.
  api.ZW_RequestNodeNeighborUpdate(256, Status);
  EXPECT_EQ(TakeEvents(), "S23") << "an unsendable neighbour update is reported failed at once";
  EXPECT_FALSE(peer.ReadFrame(ms(200)).has_value()) << "nothing reached the module";
  // NextCallbackId is 2, so exactly one id was taken, by the neighbour update alone.
  EXPECT_EQ(api.NextCallbackId(), 2) << "only the neighbour update took a callback id";
}

TEST_F(WidePeerTest, SixteenBitSendDataKeepsTheFrameWithinItsLength)
{
  OpenLink(NodeIdWidth::Word);
  // With a one-byte node, a 248-byte SendData fills LEN exactly at 255. The two-byte node makes
  // the payload 2+1+248+1+1 = 253 bytes, and LEN becomes 256, which one byte cannot hold, so the
  // call is refused.
  std::vector<uint8_t> data(SEND_DATA_MAX_LENGTH, 0x20);
  EXPECT_EQ(api.ZW_SendData(5, data.data(), SEND_DATA_MAX_LENGTH, 0x25, SendDone), 0)
      << "248 data bytes and a two-byte node ID do not fit a frame";
  EXPECT_FALSE(peer.ReadFrame(ms(200)).has_value());
}

// ---- frames from the module ----------------------------------------------------

struct WideFrameCase {
  const char* name;
  uint8_t func;
  std::vector<uint8_t> payload;
  const char* events;  // handler records; "E-malformed" when dropped
};

void PrintTo(const WideFrameCase& c, std::ostream* out) { *out << c.name; }

class WideDispatchTest : public testing::TestWithParam<WideFrameCase> {
 protected:
  void SetUp() override
  {
    // Open fails on the missing path but keeps the handlers. DispatchRequest can then be driven
    // directly, with no link involved.
    EXPECT_FALSE(api.Open("/nonexistent/kelvra-port", 0, Command, Bridge, LinkEvent));  // handlers kept
    api.SetApplicationControllerUpdate(Update);
    api.SetNodeWidth(NodeIdWidth::Word);
    TakeEvents();
  }
  void Dispatch(uint8_t func, const std::vector<uint8_t>& payload)
  {
    // Builds a request frame as the module would send it: LEN is the payload size plus 3, then
    // type 0x00, then FUNC, then the payload.
    std::vector<uint8_t> frame = {uint8_t(payload.size() + 3), 0x00, func};
    frame.insert(frame.end(), payload.begin(), payload.end());
    api.DispatchRequest(frame.data(), uint8_t(frame.size()));
  }
  CSerialAPI api;
};

TEST_P(WideDispatchTest, NodeIdsAreReadInTheModulesWidthOrTheFrameIsDropped)
{
  const WideFrameCase& c = GetParam();
  if (c.func == 0x4A) api.ZW_AddNodeToNetwork(0x01, NodeInfo);  // registers the callback (port closed: not sent)
  TakeEvents();
  Dispatch(c.func, c.payload);
  EXPECT_EQ(TakeEvents(), c.events);
  // MalformedFrames counts the dropped frames, so it must be 1 for a malformed case and 0 for
  // every other case.
  EXPECT_EQ(api.MalformedFrames(), std::string(c.events) == "E-malformed" ? 1u : 0u);
}

// A command payload reads as receive status, two-byte source node, length, then the command. So 00
// 01 04 02 20 03 gives node 0x0104 = 260 and two command bytes. A one-byte ID shifts every later
// field, so the length runs past the frame or the node leaves the valid range, and the frame is
// dropped. In the add-node case, 01 05 01 10 01 04 gives node 0x0110 = 272.
INSTANTIATE_TEST_SUITE_P(
    SixteenBit, WideDispatchTest,
    testing::Values(
        WideFrameCase{"CommandFromLongRangeNode", 0x04, {0x00, 0x01, 0x04, 0x02, 0x20, 0x03}, "C00 260 20 03"},
        WideFrameCase{"CommandFromClassicNode", 0x04, {0x00, 0x00, 0x05, 0x01, 0x20}, "C00 5 20"},
        WideFrameCase{"CommandWithOneByteNodeId", 0x04, {0x00, 0x05, 0x02, 0x20, 0x03}, "E-malformed"},
        WideFrameCase{"CommandFromNodeBeyond4000", 0x04, {0x00, 0x0F, 0xA1, 0x01, 0x20}, "E-malformed"},
        WideFrameCase{"CommandLengthPastFrame", 0x04, {0x00, 0x00, 0x05, 0x09, 0x20}, "E-malformed"},
        WideFrameCase{"UpdateOfLongRangeNode", 0x49, {0x84, 0x0F, 0xA0, 0x03, 0x04, 0x10, 0x01}, "U84 4000 04 10 01"},
        WideFrameCase{"UpdateFailedWithoutNode", 0x49, {0x81, 0x00, 0x00, 0x00}, "U81 0 "},
        WideFrameCase{"UpdateWithOneByteNodeId", 0x49, {0x84, 0x07, 0x03, 0x04, 0x10, 0x01}, "E-malformed"},
        WideFrameCase{"AddNodeCallback", 0x4A, {0x01, 0x05, 0x01, 0x10, 0x01, 0x04}, "N05 272 04"},
        WideFrameCase{"AddNodeCallbackWithOneByteNodeId", 0x4A, {0x01, 0x05, 0x10, 0x01, 0x04}, "E-malformed"},
        WideFrameCase{"BridgeCommand", 0xA8, {0x00, 0x00, 0x01, 0x01, 0x2C, 0x01, 0x20, 0x00}, "B00 1 300 20"},
        WideFrameCase{"BridgeWithOneByteNodeIds", 0xA8, {0x00, 0x01, 0x05, 0x02, 0x20, 0x03, 0x00}, "E-malformed"}),
    [](const testing::TestParamInfo<WideFrameCase>& info) { return info.param.name; });

// The reverse: two-byte node IDs from a module in 8-bit mode. A node below 256 reads as node 0
// (its high byte) and the frame is dropped; one-byte frames pass as ever.
TEST_F(WideDispatchTest, EightBitModeDropsACommandFromNodeZero)
{
  // The frame carries a two-byte node 00 05. In 8-bit mode its first byte, 00, is taken as the
  // node, and node 0 is refused.
  api.SetNodeWidth(NodeIdWidth::Byte);
  Dispatch(0x04, {0x00, 0x00, 0x05, 0x01, 0x20});
  EXPECT_EQ(TakeEvents(), "E-malformed");
  EXPECT_EQ(api.MalformedFrames(), 1u);
  // A one-byte frame: status 00, node 5, length 1, command 20.
  Dispatch(0x04, {0x00, 0x05, 0x01, 0x20});
  EXPECT_EQ(TakeEvents(), "C00 5 20");
}

TEST(NodeIdTest, ClassicAndLongRangeRanges)
{
  // The endpoints bound two ranges, 1 to 232 and 256 to 4000. 0, 233, 255 and 4001 lie outside
  // both.
  for (unsigned id : {1u, 232u, 256u, 4000u}) EXPECT_TRUE(IsNetworkNodeId(id)) << id;
  for (unsigned id : {0u, 233u, 255u, 4001u, 0xFFFFu}) EXPECT_FALSE(IsNetworkNodeId(id)) << id;
  uint8_t bytes[2] = {};
  EXPECT_FALSE(EncodeNodeId(NodeIdWidth::Byte, 256, bytes));
  ASSERT_TRUE(EncodeNodeId(NodeIdWidth::Word, 0x0FA0, bytes));
  EXPECT_EQ(bytes[0], 0x0F);
  EXPECT_EQ(bytes[1], 0xA0);
  // With length 1 and offset 0 only the first byte is inside the input. 0x0F becomes the high byte
  // over a zero low byte, giving 0x0F00.
  EXPECT_EQ(DecodeNodeId(NodeIdWidth::Word, bytes, 1, 0), 0x0F00) << "a byte past the end reads as 0";
}

// ---- Long Range node list -------------------------------------------------------

struct SegmentCase {
  const char* name;
  std::vector<uint8_t> answer;  // [more][segment][n][mask]
  uint8_t segment;
  bool valid;
  const char* nodes;
  const char* problem;  // part of it; "" for none
};

void PrintTo(const SegmentCase& c, std::ostream* out) { *out << c.name; }

std::string NodeText(const std::vector<NodeId>& nodes)
{
  std::string s;
  for (NodeId n : nodes) s += (s.empty() ? "" : ",") + std::to_string(n);
  return s;
}

class LongRangeSegmentTest : public testing::TestWithParam<SegmentCase> {};

TEST_P(LongRangeSegmentTest, DecodesWithinBounds)
{
  const SegmentCase& c = GetParam();
  const LongRangeSegment got = DecodeLongRangeSegment(c.answer.data(), c.answer.size(), c.segment);
  EXPECT_EQ(got.valid, c.valid);
  EXPECT_EQ(NodeText(got.nodes), c.nodes);
  // The problem is matched as a substring, so a case needs only a distinctive part of the message.
  if (std::string(c.problem).empty())
    EXPECT_EQ(got.problem, "");
  else
    EXPECT_NE(got.problem.find(c.problem), std::string::npos) << got.problem;
}

// Builds an answer as [more][segment][n][mask]. n need not match the mask's size, so that the
// decoder's bounds can be tested.
std::vector<uint8_t> Segment(uint8_t more, uint8_t segment, uint8_t length, std::vector<uint8_t> mask)
{
  std::vector<uint8_t> a = {more, segment, length};
  a.insert(a.end(), mask.begin(), mask.end());
  return a;
}

std::vector<uint8_t> LastSegmentTail()
{
  std::vector<uint8_t> mask(128, 0);
  // Each segment is 128 mask bytes, or 1024 nodes, so segment 3 starts at 256 + 3*1024 = 3328.
  // Node 4000 is bit 672 of it, which is byte 84, bit 0.
  mask[(4000 - 256 - 3072) / 8] = 0x01;  // node 4000
  // Byte 127, bit 7 is the segment's last node, 3328 + 1023 = 4351. That is above 4000, so it is
  // left out and reported.
  mask[127] = 0x80;                      // node 4351
  return Segment(0, 3, 128, mask);
}

// In FirstNodes, mask 05 80 sets bits 0 and 2 of byte 0 (nodes 256 and 258) and bit 7 of byte 1
// (256 + 15 = 271). SecondSegment's bit 0 is 256 + 1024 = 1280. A mask length of 200 is cut to one
// segment's 128 bytes.
INSTANTIATE_TEST_SUITE_P(
    Answers, LongRangeSegmentTest,
    testing::Values(SegmentCase{"FirstNodes", Segment(0, 0, 2, {0x05, 0x80}), 0, true, "256,258,271", ""},
                    SegmentCase{"SecondSegment", Segment(0, 1, 1, {0x01}), 1, true, "1280", ""},
                    SegmentCase{"LastSegmentStopsAt4000", LastSegmentTail(), 3, true, "4000", "above 4000"},
                    SegmentCase{"MaskPastFrame", Segment(0, 0, 9, {0x01}), 0, true, "256", "past the frame"},
                    SegmentCase{"MaskLongerThanSegment", Segment(0, 0, 200, std::vector<uint8_t>(200, 0)), 0, true,
                                "", "cut to 128"},
                    SegmentCase{"SegmentOutOfOrder", Segment(0, 2, 1, {0x01}), 1, false, "", "segment 2 answered"},
                    SegmentCase{"TooShort", {0x00, 0x00}, 0, false, "", "too short"}),
    [](const testing::TestParamInfo<SegmentCase>& info) { return info.param.name; });

TEST_F(WidePeerTest, LongRangeListStopsAfterTheSegmentsIdsUpTo4000Need)
{
  OpenLink(NodeIdWidth::Word);
  std::vector<std::string> problems;
  auto result = std::async(std::launch::async, [&] { return api.ZW_GetLongRangeNodes(problems); });
  // One request per segment. Each answer sets only bit 0, the segment's first node, so the nodes
  // read 256 + 1024*s.
  for (uint8_t segment = 0; segment < LONG_RANGE_SEGMENT_COUNT; ++segment) {
    const std::vector<uint8_t> asked = peer.ExpectRequest(FUNC_ID_GET_LONG_RANGE_NODES);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], segment);
    peer.Respond(FUNC_ID_GET_LONG_RANGE_NODES, {0x01, segment, 0x01, 0x01});  // always "more"
  }
  ASSERT_EQ(result.wait_for(std::chrono::seconds(8)), std::future_status::ready);
  // Four segments reach node 4000 (segment 3 ends at 4351), so the host stops there even though
  // every answer says more follow.
  EXPECT_EQ(NodeText(result.get()), "256,1280,2304,3328");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("stopped there"), std::string::npos);
  EXPECT_FALSE(peer.ReadFrame(ms(200)).has_value()) << "no fifth segment is asked";
}

TEST(SerialApiStartedTest, SupportedProtocolsFollowTheCommandClasses)
{
  // The byte before the classes (02) gives their count. The byte after them is read as the
  // supported protocols only when it lies inside the frame. In the third answer a count of 0xF0
  // runs past the frame, so no field is read.
  const uint8_t longRange[] = {0x00, 0x00, 0x01, 0x02, 0x01, 0x02, 0x5E, 0x86, 0x01};
  SerialApiStarted s = DecodeSerialApiStarted(longRange, sizeof longRange);
  ASSERT_TRUE(s.supportedProtocols.present);
  EXPECT_EQ(s.supportedProtocols.value, SUPPORTED_PROTOCOL_LONG_RANGE);
  const uint8_t classic[] = {0x00, 0x00, 0x01, 0x02, 0x01, 0x02, 0x5E, 0x86};
  EXPECT_FALSE(DecodeSerialApiStarted(classic, sizeof classic).supportedProtocols.present);
  const uint8_t classesPastFrame[] = {0x00, 0x00, 0x01, 0x02, 0x01, 0xF0, 0x5E};
  EXPECT_FALSE(DecodeSerialApiStarted(classesPastFrame, sizeof classesPastFrame).supportedProtocols.present);
}

}  // namespace
