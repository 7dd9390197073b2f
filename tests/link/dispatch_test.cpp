// DispatchRequest and the callback registry, driven directly with frame
// buffers. The link stays closed: requests register their callbacks and return
// at once, which is all the dispatcher needs.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "link/serialapi.h"

namespace {

// The callbacks append here and the tests take everything; the lock keeps a push from interleaving
// with a swap.
std::mutex g_lock;
std::vector<std::string> g_events;

std::string Hex(const uint8_t* bytes, unsigned count)
{
  // A null pointer prints "-", while an empty buffer prints nothing; this is how a missing buffer,
  // as in "A06 09 - /0", differs from a zero-length one, as in "B06 07  /0".
  if (bytes == nullptr) return "-";
  std::string s;
  char b[4];
  for (unsigned i = 0; i < count; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    s += b;
  }
  return s;
}

void Record(const std::string& e)
{
  std::lock_guard<std::mutex> g(g_lock);
  g_events.push_back(e);
}
std::vector<std::string> TakeEvents()
{
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<std::string> out;
  out.swap(g_events);
  return out;
}
// All three arguments are always passed, and the format uses only those it names; output longer
// than 63 characters is cut off.
std::string Fmt(const char* fmt, unsigned a, unsigned b = 0, unsigned c = 0)
{
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

void StatusA(uint8_t s) { Record(Fmt("A%02X", s)); }
void StatusB(uint8_t s) { Record(Fmt("B%02X", s)); }
void SendDataDone(uint8_t s, uint16_t t) { Record(Fmt("T%02X/%u", s, t)); }
void NoArg() { Record("V"); }
void NodeInfoA(uint8_t s, NodeId n, const uint8_t* info, uint8_t len)
{
  Record(Fmt("A%02X %02X ", s, n) + Hex(info, len) + Fmt(" /%u", len));
}
void NodeInfoB(uint8_t s, NodeId n, const uint8_t* info, uint8_t len)
{
  Record(Fmt("B%02X %02X ", s, n) + Hex(info, len) + Fmt(" /%u", len));
}
void Command(uint8_t rx, NodeId src, const uint8_t* cmd, uint8_t len)
{
  Record(Fmt("C%02X %02X ", rx, src) + Hex(cmd, len) + Fmt(" /%u", len));
}
void Bridge(uint8_t rx, NodeId dst, NodeId src, const uint8_t* mask, const uint8_t* cmd, uint8_t len)
{
  // The mask is printed as its length byte plus that many bytes: 03 11 22 33 is four bytes.
  Record(Fmt("M%02X %02X %02X ", rx, dst, src) + Hex(mask, mask ? mask[0] + 1u : 0) + " | " + Hex(cmd, len) +
         Fmt(" /%u", len));
}
void Update(uint8_t st, NodeId node, const uint8_t* info, uint8_t len)
{
  Record(Fmt("U%02X %02X ", st, node) + Hex(info, len) + Fmt(" /%u", len));
}
// This does nothing, but it must exist because Open refuses a null link-event handler.
void LinkEvent(uint8_t) {}

class DispatchTest : public testing::Test {
 protected:
  // Drops events left by any earlier test, because the recorder is shared across the whole binary.
  void SetUp() override { TakeEvents(); }

  // Dispatches [LEN][0x00][func][payload] with LEN = payload + 3.
  void Dispatch(uint8_t func, std::vector<uint8_t> payload)
  {
    // LEN equals the whole buffer length: a 2-byte payload gives LEN 5.
    std::vector<uint8_t> frame = {uint8_t(payload.size() + 3), 0x00, func};
    frame.insert(frame.end(), payload.begin(), payload.end());
    api.DispatchRequest(frame.data(), uint8_t(frame.size()));
  }
  // Handlers are stored even when the port cannot be opened.
  void SetHandlers(ApplicationCommandHandlerBridgeFn bridge)
  {
    // The path cannot open, so Open fails, but the command, bridge and link handlers are stored
    // anyway.
    EXPECT_FALSE(api.Open("/nonexistent/kelvra-port", 0, Command, bridge, LinkEvent));
  }

  CSerialAPI api;
};

TEST_F(DispatchTest, CallbackIdsRunFromOneTo255ThenSkipZero)
{
  // Ids run from 1 to 255 and then wrap to 1, so 0 is never handed out.
  for (unsigned expected = 1; expected <= 255; ++expected) ASSERT_EQ(api.NextCallbackId(), expected);
  EXPECT_EQ(api.NextCallbackId(), 1);
  EXPECT_EQ(api.NextCallbackId(), 2);
}

TEST_F(DispatchTest, RequestWithoutCallbackDoesNotAdvanceTheCounterAndEmptiesTheSlot)
{
  // The first request takes id 1; the second has no callback, so it takes no id but still clears
  // the 0x13 slot, and the completion with id 0 finds nothing.
  api.ZW_SendData(5, nullptr, 0, 0x25, SendDataDone);
  api.ZW_SendData(5, nullptr, 0, 0x25, nullptr);
  Dispatch(0x13, {0x00, 0x00, 0x00, 0x05});
  EXPECT_TRUE(TakeEvents().empty()) << "completion after a request without callback is dropped";
  EXPECT_EQ(api.NextCallbackId(), 2) << "only the first request took an id";
}

TEST_F(DispatchTest, OnlyTheLatestRequestOfAFunctionIdGetsItsCompletion)
{
  // The second request overwrites the 0x60 slot, and the slot stays filled after its first
  // completion, so both completions reach StatusB.
  api.ZW_RequestNodeInfo(5, StatusA);
  api.ZW_RequestNodeInfo(6, StatusB);
  Dispatch(0x60, {0x01, 0x00});
  Dispatch(0x60, {0x02, 0x01});
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"B00", "B01"}));
}

// ---- Completions with a status byte (p1) ------------------------------------

struct StatusRow {
  const char* name;
  uint8_t func;
  std::function<void(CSerialAPI&)> request;  // registers StatusA for `func`
};

class DispatchStatusTest : public DispatchTest, public testing::WithParamInterface<StatusRow> {};

TEST_P(DispatchStatusTest, CompletionCarriesP1)
{
  GetParam().request(api);
  TakeEvents();  // a request that was not acknowledged may report at once
  // The bytes are the callback id 1 of a fresh api, then p1 = 0x07; the trailing 0x99 is ignored.
  Dispatch(GetParam().func, {0x01, 0x07, 0x99});
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"A07"});
}

// These are namespace-scope buffers, so they outlive the row lambdas that point to them.
const uint8_t kData[1] = {0x20};
const uint8_t kRoute[4] = {2, 0, 0, 0};
const uint8_t kNodes[2] = {2, 3};

INSTANTIATE_TEST_SUITE_P(
    Rows, DispatchStatusTest,
    testing::Values(
        StatusRow{"SendNodeInformation", 0x12, [](CSerialAPI& a) { a.ZW_SendNodeInformation(0xFF, 0, StatusA); }},
        StatusRow{"SendDataMulti", 0x14, [](CSerialAPI& a) { a.ZW_SendDataMulti(kNodes, 2, kData, 1, 5, StatusA); }},
        StatusRow{"SendDataMeta", 0x18, [](CSerialAPI& a) { a.ZW_SendDataMeta(5, kData, 1, 5, StatusA); }},
        StatusRow{"SendDataRoute", 0x19, [](CSerialAPI& a) { a.ZW_SendDataRoute(5, kData, 1, 5, kRoute, StatusA); }},
        StatusRow{"SendDataMetaRoute", 0x1A,
                  [](CSerialAPI& a) { a.ZW_SendDataMetaRoute(5, kData, 1, 5, kRoute, StatusA); }},
        StatusRow{"ReplicationSend", 0x45, [](CSerialAPI& a) { a.ZW_ReplicationSend(5, kData, 1, 5, StatusA); }},
        StatusRow{"AssignReturnRoute", 0x46, [](CSerialAPI& a) { a.ZW_AssignReturnRoute(5, 1, StatusA); }},
        StatusRow{"DeleteReturnRoute", 0x47, [](CSerialAPI& a) { a.ZW_DeleteReturnRoute(5, StatusA); }},
        StatusRow{"RequestNodeNeighborUpdate", 0x48,
                  [](CSerialAPI& a) { a.ZW_RequestNodeNeighborUpdate(5, StatusA); }},
        StatusRow{"AssignSUCReturnRoute", 0x51, [](CSerialAPI& a) { a.ZW_AssignSUCReturnRoute(5, 0, StatusA); }},
        StatusRow{"RequestNetworkUpdate", 0x53, [](CSerialAPI& a) { a.ZW_RequestNetworkUpdate(StatusA); }},
        StatusRow{"SetSUCNodeID", 0x54, [](CSerialAPI& a) { a.ZW_SetSUCNodeID(1, 1, 0x25, 0, StatusA); }},
        StatusRow{"DeleteSUCReturnRoute", 0x55, [](CSerialAPI& a) { a.ZW_DeleteSUCReturnRoute(5, StatusA); }},
        StatusRow{"SendSUCID", 0x57, [](CSerialAPI& a) { a.ZW_SendSUCID(5, 0x25, StatusA); }},
        StatusRow{"NeighborUpdateOptions", 0x5A,
                  [](CSerialAPI& a) { a.ZW_RequestNodeNeighborUpdateOptions(5, 0x25, StatusA); }},
        StatusRow{"RequestNodeInfo", 0x60, [](CSerialAPI& a) { a.ZW_RequestNodeInfo(5, StatusA); }},
        StatusRow{"SendDataBridge", 0xA9,
                  [](CSerialAPI& a) { a.ZW_SendData_Bridge(1, 5, kData, 1, 5, kRoute, StatusA); }},
        StatusRow{"SendDataMetaBridge", 0xAA,
                  [](CSerialAPI& a) { a.ZW_SendDataMeta_Bridge(1, 5, kData, 1, 5, kRoute, StatusA); }},
        StatusRow{"SendDataMultiBridge", 0xAB,
                  [](CSerialAPI& a) { a.ZW_SendDataMulti_Bridge(1, kNodes, 2, kData, 1, 5, StatusA); }},
        StatusRow{"SendTestFrame", 0xBE, [](CSerialAPI& a) { a.ZW_SendTestFrame(5, 6, StatusA); }}),
    [](const testing::TestParamInfo<StatusRow>& info) { return std::string(info.param.name); });
// 0x61 and 0x63 keep their callback only after a response: covered with a
// peer in requests_peer_test.cpp.

// ---- Completions without arguments ------------------------------------------

TEST_F(DispatchTest, CompletionsWithoutArguments)
{
  const uint8_t bytes[2] = {1, 2};
  struct {
    uint8_t func;
    std::function<void()> request;
  } rows[] = {
      {0x24, [&] { api.ZW_MemoryPutBuffer(0x10, bytes, 2, NoArg); }},
      {0x33, [&] { api.RTCTimerCreate(RtcTimerRecord{}, NoArg); }},
      {0x42, [&] { api.ZW_SetDefault(NoArg); }},
  };
  // Rows take ids 1, 2 and 3, but every dispatch sends id 0x01, and each still yields "V": these
  // completions are handed on whatever their id is.
  for (auto& row : rows) {
    SCOPED_TRACE(Fmt("func %02X", row.func));
    row.request();
    Dispatch(row.func, {0x01});
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"V"});
  }
}

// ---- ZW_SendData: status and transmit time ----------------------------------

TEST_F(DispatchTest, SendDataTransmitTimeNeedsLenAbove5)
{
  // Each row answers a request of its own (callback ids 1, 2, 3, 4).
  struct {
    // The time is p2 * 256 + p3, and it is read only when LEN is above 5. With LEN 6, p2 = 0x02
    // and p3 missing as 0, this gives 512; 0x01, 0x2C gives 300.
    std::vector<uint8_t> payload;
    const char* expected;
  } rows[] = {
      {{0x01, 0x00}, "T00/0"},                // LEN 5
      {{0x02, 0x01, 0x02}, "T01/512"},        // LEN 6: p3 lies past the frame, reads 0
      {{0x03, 0x00, 0x01, 0x2C}, "T00/300"},  // LEN 7
      {{0x04, 0x02, 0xFF, 0xFF, 0x33}, "T02/65535"},
  };
  for (auto& row : rows) {
    api.ZW_SendData(5, nullptr, 0, 0x25, SendDataDone);
    Dispatch(0x13, row.payload);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{row.expected});
  }
}

TEST_F(DispatchTest, SendDataCompletionIsHandedOnOncePerRequest)
{
  api.ZW_SendData(5, nullptr, 0, 0x25, SendDataDone);  // id 1
  Dispatch(0x13, {0x01, 0x00});
  // A repeat with the id that was just served is dropped.
  Dispatch(0x13, {0x01, 0x00});  // the module repeats it
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"T00/0"});
  api.ZW_SendData(5, nullptr, 0, 0x25, SendDataDone);  // id 2
  Dispatch(0x13, {0x01, 0x00});                        // a late repeat of id 1
  EXPECT_TRUE(TakeEvents().empty()) << "a repeat stood for the next request's outcome";
  Dispatch(0x13, {0x02, 0x01});
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"T01/0"});
  // After id 2, the ids 3 through 255 and then 1 use up 254 calls, so the next request gets id 2
  // again, and a completion with id 2 belongs to it.
  for (unsigned i = 0; i < 254; ++i) api.NextCallbackId();  // the next request takes id 2 again
  api.ZW_SendData(5, nullptr, 0, 0x25, SendDataDone);
  Dispatch(0x13, {0x02, 0x00});
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"T00/0"}) << "a new request with a used id";
}

// ---- 0x4A..0x4D share one slot; 0x50 learn mode -------------------------------

TEST_F(DispatchTest, AddRemoveControllerChangeShareOneSlot)
{
  api.ZW_AddNodeToNetwork(0xC1, NodeInfoA);
  // Payload: id, status 03, node 07, length 02, then 04 10. All four function ids deliver to the
  // one AddNode callback, and the slot stays filled.
  for (uint8_t func : {0x4A, 0x4B, 0x4C, 0x4D}) Dispatch(func, {0x01, 0x03, 0x07, 0x02, 0x04, 0x10});
  EXPECT_EQ(TakeEvents(), std::vector<std::string>(4, "A03 07 04 10 /2"));

  api.ZW_RemoveNodeFromNetwork(1, NodeInfoB);  // replaces the shared callback
  Dispatch(0x4A, {0x01, 0x06, 0x07, 0x00});
  // Length 0 hands on an empty, non-null buffer, which is why two spaces come before "/0".
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"B06 07  /0"});
}

TEST_F(DispatchTest, NodeInfoLengthIsBoundedToTheFrame)
{
  api.ZW_AddNodeToNetwork(0xC1, NodeInfoA);
  // A claimed length beyond the frame is cut to the bytes actually present.
  Dispatch(0x4A, {0x01, 0x03, 0x07, 0xFF, 0x04, 0x10});  // claims 255 bytes, carries 2
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"A03 07 04 10 /2"});
}

TEST_F(DispatchTest, LearnModePassesNoBytesBelowLen7)
{
  api.ZW_SetLearnMode(1, NodeInfoA);
  // With LEN 6 the info pointer is null and the length is 0; the full frame delivers the two
  // bytes.
  Dispatch(0x50, {0x01, 0x06, 0x09});  // LEN 6
  Dispatch(0x50, {0x01, 0x06, 0x09, 0x02, 0x04, 0x10});
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"A06 09 - /0", "A06 09 04 10 /2"}));
}

// ---- Command frames, bridge frames, controller updates -----------------------

struct HandlerRow {
  const char* name;
  uint8_t func;
  std::vector<uint8_t> payload;
  const char* expected;  // "" = dropped
};

class DispatchHandlerTest : public DispatchTest, public testing::WithParamInterface<HandlerRow> {};

TEST_P(DispatchHandlerTest, ArgumentsAndBounds)
{
  SetHandlers(Bridge);
  api.SetApplicationControllerUpdate(Update);
  Dispatch(GetParam().func, GetParam().payload);
  std::vector<std::string> expected;
  if (*GetParam().expected) expected.push_back(GetParam().expected);
  EXPECT_EQ(TakeEvents(), expected);
}

// Command payload is rx, source, length, bytes. Bridge payload is rx, destination, source, length,
// command bytes, mask length, mask bytes. Lengths past the frame are cut to what it holds, and the
// mask's own length byte shows the cut count. Unknown or response-only ids, empty slots, and RTC
// entries that are out of range or free are dropped.
INSTANTIATE_TEST_SUITE_P(
    Rows, DispatchHandlerTest,
    testing::Values(
        HandlerRow{"Command", 0x04, {0x00, 0x05, 0x03, 0x20, 0x03, 0xFF}, "C00 05 20 03 FF /3"},
        HandlerRow{"CommandLengthPastFrame", 0x04, {0x08, 0x05, 0xF0, 0x20, 0x03}, "C08 05 20 03 /2"},
        HandlerRow{"CommandEmpty", 0x04, {0x00, 0x05}, "C00 05  /0"},
        HandlerRow{"Update", 0x49, {0x84, 0x07, 0x03, 0x04, 0x10, 0x01}, "U84 07 04 10 01 /3"},
        HandlerRow{"UpdateLengthPastFrame", 0x49, {0x84, 0x07, 0xFF, 0x04}, "U84 07 04 /1"},
        HandlerRow{"BridgeNoMask", 0xA8, {0x00, 0x02, 0x05, 0x02, 0x20, 0x02, 0x00}, "M00 02 05 - | 20 02 /2"},
        HandlerRow{"BridgeMask3",
                   0xA8,
                   {0x08, 0x02, 0x05, 0x01, 0x20, 0x03, 0x11, 0x22, 0x33},
                   "M08 02 05 03 11 22 33 | 20 /1"},
        HandlerRow{"BridgeMaskPastFrame",
                   0xA8,
                   {0x08, 0x02, 0x05, 0x01, 0x20, 0x09, 0x11},
                   "M08 02 05 01 11 | 20 /1"},
        HandlerRow{"BridgeCommandPastFrame", 0xA8, {0x00, 0x02, 0x05, 0xC8, 0x20, 0x02}, "M00 02 05 - | 20 02 /2"},
        HandlerRow{"UnknownFunction", 0x99, {0x01, 0x02}, ""}, HandlerRow{"ResponseOnlyFunction", 0x15, {0x01}, ""},
        HandlerRow{"EmptySlot", 0x60, {0x01, 0x00}, ""},
        HandlerRow{"RtcCallEntryOutOfRange", 0x36, {20, 0x01, 0x02}, ""},
        HandlerRow{"RtcCallFreeEntry", 0x36, {0, 0x01, 0x02}, ""}),
    [](const testing::TestParamInfo<HandlerRow>& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, ControllerUpdateBeforeRegistrationIsDropped)
{
  // An update that arrives before registration is dropped, not queued: only the second dispatch
  // shows.
  Dispatch(0x49, {0x84, 0x07, 0x01, 0x04});
  api.SetApplicationControllerUpdate(Update);
  Dispatch(0x49, {0x84, 0x07, 0x01, 0x04});
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"U84 07 04 /1"});
}

TEST_F(DispatchTest, BridgeFrameWithoutBridgeHandlerIsDropped)
{
  // With no bridge handler, bridge frames are dropped while plain command frames still reach
  // Command.
  SetHandlers(nullptr);
  Dispatch(0xA8, {0x00, 0x02, 0x05, 0x01, 0x20, 0x00});
  Dispatch(0x04, {0x00, 0x05, 0x01, 0x20});
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"C00 05 20 /1"});
}

TEST_F(DispatchTest, FramesTooShortForAFunctionIdAreIgnored)
{
  SetHandlers(Bridge);
  const uint8_t frame[3] = {0x02, 0x00, 0x04};
  // A length of 2 is short of the LEN, 0x00 and function bytes, so nothing is read; a null buffer
  // is ignored too.
  api.DispatchRequest(frame, 2);
  api.DispatchRequest(nullptr, 10);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(DispatchTest, OpenRefusesMissingHandlers)
{
  // Open needs the command and link-event handlers; the bridge handler may be null, as
  // SetHandlers(nullptr) shows.
  EXPECT_FALSE(api.Open("/nonexistent/kelvra-port", 0, nullptr, Bridge, LinkEvent));
  EXPECT_FALSE(api.Open("/nonexistent/kelvra-port", 0, Command, Bridge, nullptr));
}

TEST(NodeMaskTest, BitLayoutAndOutOfRangeIds)
{
  // Node n is bit (n - 1) % 8 of byte (n - 1) / 8, so node 232 is byte 28 bit 7, which is 0x80.
  NodeMask mask = {};
  mask[0] = 0x01;   // node 1
  mask[1] = 0x01;   // node 9
  mask[28] = 0x80;  // node 232
  struct {
    unsigned node;
    uint8_t expected;
  } rows[] = {{1, 1}, {2, 0}, {8, 0}, {9, 1}, {231, 0}, {232, 1}, {0, 0}, {233, 0}, {255, 0}};
  for (auto& row : rows) EXPECT_EQ(IsNodeInMask(mask, uint8_t(row.node)), row.expected) << "node " << row.node;
  // Node 233 reads 0 even with every bit of byte 28 set.
  mask[28] = 0xFF;  // bits past node 232 do not exist
  EXPECT_EQ(CSerialAPI::IsNodeInMask(mask, 233), 0);

  NodeMask built = {};
  NodeMask_Set(built, 232, true);
  // Setting node 0 or node 240 leaves byte 28 at 0x80; only node 232 changed it.
  NodeMask_Set(built, 0, true);
  NodeMask_Set(built, 240, true);
  EXPECT_EQ(built[28], 0x80);
  NodeMask_Set(built, 232, false);
  EXPECT_EQ(built[28], 0x00);
}

}  // namespace
