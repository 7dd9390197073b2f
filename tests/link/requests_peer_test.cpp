// Every host request against a scripted module on a pseudo-terminal: the exact
// request frame, and how the result and outputs are read from an answer and
// from a missing one. Then completions that issue requests, and the RTC table.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/serialapi.h"
#include "tests/fixtures/pty_peer.h"

namespace {

using ms = std::chrono::milliseconds;

// Shared by the callbacks, which run on the link's dispatcher thread or the caller's, and the test
// thread. g_cv wakes WaitEvents after each record.
std::mutex g_lock;
std::condition_variable g_cv;
std::vector<std::string> g_events;
// The thread that ran the latest callback, so a test can tell whether a completion ran on the
// caller's thread.
std::thread::id g_callbackThread;
// Lets AskRouteOnCompletion, a plain function with no context, reach the open API. It is set in
// OpenLink and cleared in TearDown.
CSerialAPI* g_api = nullptr;

std::string Hex(const uint8_t* bytes, size_t count)
{
  std::string s;
  char b[4];
  for (size_t i = 0; i < count; ++i) {
    // The buffer of 4 holds " XX" plus the terminator.
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    s += b;
  }
  return s;
}
std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

template <typename... Args>
std::string Fmt(const char* fmt, Args... args)
{
  char buf[128];
  // Anything longer than 127 characters is cut short.
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

void Record(const std::string& e)
{
  std::lock_guard<std::mutex> g(g_lock);
  g_events.push_back(e);
  g_callbackThread = std::this_thread::get_id();
  g_cv.notify_all();
}
std::string TakeEvents()
{
  std::lock_guard<std::mutex> g(g_lock);
  std::string s;
  for (auto& e : g_events) s += (s.empty() ? "" : ",") + e;
  g_events.clear();
  // "-" stands for no events, so an empty outcome still shows in the expected strings.
  return s.empty() ? "-" : s;
}
bool WaitEvents(size_t n, ms timeout = ms(3000))
{
  std::unique_lock<std::mutex> lk(g_lock);
  // Returns false when fewer than n events arrived within the timeout.
  return g_cv.wait_for(lk, timeout, [&] { return g_events.size() >= n; });
}

// Tokens: S status, T or F SendData completion (status/tx time, F for the first callback), V no
// argument, N node info with its length, R RTC timer.
void Status(uint8_t s) { Record(Fmt("S%02X", s)); }
void SendDataDone(uint8_t s, uint16_t t) { Record(Fmt("T%02X/%u", s, t)); }
void SendDataFirst(uint8_t s, uint16_t t) { Record(Fmt("F%02X/%u", s, t)); }
void NoArg() { Record("V"); }
void NodeInfo(uint8_t s, NodeId n, const uint8_t*, uint8_t len) { Record(Fmt("N%02X %02X /%u", s, n, len)); }
void Timer(uint8_t a, uint8_t b) { Record(Fmt("R%02X %02X", a, b)); }
void Command(uint8_t, NodeId, const uint8_t*, uint8_t) {}
void Bridge(uint8_t, NodeId, NodeId, const uint8_t*, const uint8_t*, uint8_t) {}
void LinkEvent(uint8_t event)
{
  if (event == LINK_EVENT_SEND_DATA_NO_COMPLETION) Record("E-nocompletion");
  if (event == LINK_EVENT_MODULE_RESTARTED) Record("E-restarted");
}

// Completion that notes whether an extended status came with it.
void SendDataWithReport(uint8_t s, uint16_t t)
{
  // Non-null only inside a completion that came with an extended status. A later test checks that
  // it is null outside one.
  const TxStatusReport* r = CSerialAPI::CurrentTxStatusReport();
  if (r == nullptr) {
    Record(Fmt("T%02X/%u no-report", s, t));
    return;
  }
  const RssiValue ack = r->HopRssi(0);
  // Records the hop count and the first hop's RSSI in dBm, or the kind's name when no value was
  // measured.
  Record(Fmt("T%02X/%u hops%u ", s, t, unsigned(r->HopCount())) +
         (ack.Measured() ? std::to_string(ack.dbm) : RssiKindName(ack.kind)));
}

// Set nodes of a 29-byte mask as "1,3,232", "-" when none.
std::string Nodes(const uint8_t* mask)
{
  std::string s;
  // Node n is bit n-1, so byte 0 = 0x05 gives nodes 1 and 3, and byte 28 = 0x80 gives node 232.
  for (unsigned n = 1; n <= 232; ++n)
    if (IsNodeInMask(mask, uint8_t(n))) s += (s.empty() ? "" : ",") + std::to_string(n);
  return s.empty() ? "-" : s;
}

// In the table test only W cases get an answer frame from the peer, and only for A is the host's
// frame left unacknowledged in the silent run.
enum class Mode { W, A, Q };

struct RequestCase {
  const char* name;
  std::function<std::string(CSerialAPI&)> call;  // returns result and outputs as text
  uint8_t func;
  std::vector<uint8_t> request;  // expected payload after FUNC
  Mode mode;
  std::vector<uint8_t> response;  // W: payload of the answer
  std::string answered;           // with the answer (A: acknowledged; Q: queued and ACKed)
  const char* missing;            // W: no answer; A: never acknowledged; null: not run
};

// File-scope arrays outlive the async calls that send them.
const uint8_t kData3[3] = {0x20, 0x01, 0xFF};
const uint8_t kData1[1] = {0x20};
const uint8_t kRoute4[4] = {2, 3, 0, 0};
const uint8_t kNodes2[2] = {2, 3};
const uint8_t kPairA[2] = {1, 2};
const uint8_t kPairB[2] = {3, 4};
const uint8_t kTime[3] = {1, 2, 3};

std::vector<uint8_t> VersionAnswer(const char* text, uint8_t library)
{
  // The text is padded with zeros to 12 bytes, then the library byte. An answer whose text is not
  // accepted leaves the output alone (VersionForeignAnswer).
  std::vector<uint8_t> v(12, 0);
  std::memcpy(v.data(), text, std::strlen(text));
  v.push_back(library);
  return v;
}
std::vector<uint8_t> InitAnswer(uint8_t maskLength, size_t carried)
{
  // Version 5, capabilities 0x0C, the claimed mask length, then `carried` mask bytes. The claim
  // can exceed what is carried, to test the decoder's bounds.
  std::vector<uint8_t> v = {5, 0x0C, maskLength};
  std::vector<uint8_t> mask(carried, 0);
  if (carried > 0) mask[0] = 0x05;    // nodes 1, 3
  if (carried > 28) mask[28] = 0x80;  // node 232
  // Byte 29 would hold nodes 233 to 240, past the 29-byte NodeMask. The expected output shows it
  // is never copied, and the reported length is cut to 29.
  if (carried > 29) mask[29] = 0xFF;  // beyond the NodeMask
  v.insert(v.end(), mask.begin(), mask.end());
  return v;
}
std::vector<uint8_t> Capabilities40()
{
  std::vector<uint8_t> v = {1, 2, 0x00, 0x86, 0x00, 0x01, 0x00, 0x5A};
  // Filled to 40 with 0xFE, so the last answered byte (index 39) reads FE and anything after it
  // shows whether the record was zeroed.
  v.resize(40, 0xFE);
  return v;
}
std::vector<uint8_t> Mask29()
{
  std::vector<uint8_t> v(29, 0);
  v[0] = 0x05;
  return v;
}

std::string InitData(CSerialAPI& a)
{
  // The outputs start at 0xAA so the test sees which ones the call wrote. A silent module leaves
  // them all zeroed ("0 v0 f00 l0 -").
  uint8_t version = 0xAA, caps = 0xAA, length = 0xAA;
  uint8_t mask[NODE_MASK_LENGTH];
  std::memset(mask, 0xAA, sizeof mask);
  uint8_t r = a.SerialAPI_GetInitData(&version, &caps, &length, mask);
  return Fmt("%u v%u f%02X l%u ", r, version, caps, length) + Nodes(mask);
}
std::string Lwr(CSerialAPI& a)
{
  // Starts at 0xAA. A silent module leaves it untouched, while a short "none" answer (05 00 07)
  // copies the 07 it carries and zeros the other four bytes.
  uint8_t route[ROUTE_LENGTH];
  std::memset(route, 0xAA, sizeof route);
  uint8_t r = a.ZW_GetLastWorkingRoute(5, route);
  return Fmt("%u ", r) + Hex(route, sizeof route);
}
std::string TxTimers(CSerialAPI& a)
{
  // Each timer starts at 7. A full 12-byte answer is read as three big-endian words, so 00 00 01
  // 00 gives 0x00000100. A 10-byte answer writes nothing.
  uint32_t t[3] = {7, 7, 7};
  a.ZW_GetTxTimers(&t[0], &t[1], &t[2]);
  return Fmt("%08X %08X %08X", t[0], t[1], t[2]);
}
std::string LineTest(const std::function<void()>& send)
{
  // The line-test calls print the frame they send, for example LEN 05, type 00, FUNC EE, then the
  // payload. That printout is their expected result.
  testing::internal::CaptureStdout();
  send();
  return testing::internal::GetCapturedStdout();
}

const std::vector<RequestCase>& Cases()
{
  // Static so the RequestCase pointers held by Runs stay valid for the whole suite.
  static const std::vector<RequestCase> cases = {
      // ---- module and controller queries ----
      {"Version",
       [](CSerialAPI& a) {
         // "untouched" shows that a silent or unaccepted answer leaves the text as it was.
         char t[100] = "untouched";
         uint8_t r = a.ZW_Version(t);
         return Fmt("%u %s", r, t);
       },
       0x15,
       {},
       Mode::W,
       VersionAnswer("Z-Wave 6.51", 7),
       "7 Z-Wave 6.51",
       "0 untouched"},
      {"VersionForeignAnswer",
       [](CSerialAPI& a) {
         char t[100] = "untouched";
         uint8_t r = a.ZW_Version(t);
         return Fmt("%u %s", r, t);
       },
       0x15,
       {},
       Mode::W,
       VersionAnswer("Other 1.0", 7),
       "0 untouched",
       nullptr},
      {"InitData", InitData, 0x02, {}, Mode::W, InitAnswer(29, 29), "1 v5 f0C l29 1,3,232", "0 v0 f00 l0 -"},
      {"InitDataMaskLongerThanNodeMask",
       InitData,
       0x02,
       {},
       Mode::W,
       InitAnswer(40, 40),
       "1 v5 f0C l29 1,3,232",
       nullptr},
      {"InitDataMaskPastFrame", InitData, 0x02, {}, Mode::W, InitAnswer(29, 2), "1 v5 f0C l2 1,3", nullptr},
      {"ControllerCapabilities",
       [](CSerialAPI& a) {
         // Starts at 0xAA. A silent module sets it to 00 and returns false.
         uint8_t c = 0xAA;
         bool ok = a.ZW_GetControllerCapabilities(&c);
         return Fmt("%d %02X", ok, c);
       },
       0x05,
       {},
       Mode::W,
       {0x0A},
       "1 0A",
       "0 00"},
      {"SerialCapabilities",
       [](CSerialAPI& a) {
         uint8_t rec[SERIAL_API_CAPABILITIES_LENGTH];
         std::memset(rec, 0xAA, sizeof rec);
         bool ok = a.Serial_Get_Capabilities(rec);
         // Index 39 holds the answer's last byte (FE), and indices 40 and 63 read 00. The record
         // is zeroed past the answer, not left at 0xAA.
         return Fmt("%d ", ok) + Hex(rec, 8) + " | " + Hex(rec + 39, 2) + " " + Hex(rec + 63, 1);
       },
       0x07,
       {},
       Mode::W,
       Capabilities40(),
       "1 01 02 00 86 00 01 00 5A | FE 00 00",
       "0 00 00 00 00 00 00 00 00 | 00 00 00"},
      {"MemoryGetID",
       [](CSerialAPI& a) {
         // One-byte mode: four home ID bytes, then the node (01). A silent module zeroes both.
         uint8_t h[4] = {0xAA, 0xAA, 0xAA, 0xAA}, n = 0xAA;
         bool ok = a.ZW_MemoryGetID(h, &n);
         return Fmt("%d ", ok) + Hex(h, 4) + Fmt(" %02X", n);
       },
       0x20,
       {},
       Mode::W,
       {0xC0, 0xFF, 0xEE, 0x01, 0x01},
       "1 C0 FF EE 01 01",
       "0 00 00 00 00 00"},
      {"GetSUCNodeID",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_GetSUCNodeID()); },
       0x56,
       {},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"NodeProtocolInfo",
       [](CSerialAPI& a) {
         uint8_t i[6];
         std::memset(i, 0xAA, 6);
         // Six bytes are copied as answered; a silent module zeroes them.
         bool ok = a.GetNodeProtocolInfo(5, i);
         return Fmt("%d ", ok) + Hex(i, 6);
       },
       0x41,
       {0x05},
       Mode::W,
       {0xD3, 0x9C, 0x00, 0x04, 0x10, 0x01},
       "1 D3 9C 00 04 10 01",
       "0 00 00 00 00 00 00"},
      {"RoutingInfo",
       [](CSerialAPI& a) {
         uint8_t m[29];
         std::memset(m, 0xAA, 29);
         // The two flags (1, 0) follow the node in order in the request. The answer is a 29-byte
         // node mask.
         bool ok = a.ZW_GetRoutingInfo(5, m, 1, 0);
         return Fmt("%d ", ok) + Nodes(m);
       },
       0x80,
       {0x05, 0x01, 0x00},
       Mode::W,
       Mask29(),
       "1 1,3",
       "0 -"},
      {"LastWorkingRoute",
       Lwr,
       0x92,
       {0x05},
       Mode::W,
       {0x05, 0x01, 0x02, 0x03, 0x00, 0x00, 0x03},
       "1 02 03 00 00 03",
       "0 AA AA AA AA AA"},
      {"LastWorkingRouteNoneShortAnswer",
       Lwr,
       0x92,
       {0x05},
       Mode::W,
       {0x05, 0x00, 0x07},
       "0 07 00 00 00 00",
       nullptr},
      {"SetLastWorkingRoute",
       [](CSerialAPI& a) {
         // The five route bytes follow node 5 unchanged. Result 1 is the answer's byte after the
         // node.
         const uint8_t r[5] = {2, 3, 0, 0, 2};
         return Fmt("%u", a.ZW_SetLastWorkingRoute(5, r));
       },
       0x93,
       {0x05, 0x02, 0x03, 0x00, 0x00, 0x02},
       Mode::W,
       {0x05, 0x01},
       "1",
       "0"},
      {"TxTimers",
       TxTimers,
       0x38,
       {},
       Mode::W,
       {1, 2, 3, 4, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF},
       "01020304 00000100 FFFFFFFF",
       "00000007 00000007 00000007"},
      {"TxTimersShortAnswer",
       TxTimers,
       0x38,
       {},
       Mode::W,
       {1, 2, 3, 4, 0, 0, 1, 0, 0xFF, 0xFF},
       "00000007 00000007 00000007",
       nullptr},
      {"RFPowerLevelSet",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_RFPowerLevelSet(3)); },
       0x17,
       {0x03},
       Mode::W,
       {0x03},
       "3",
       "0"},
      {"RFPowerLevelGet",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_RFPowerLevelGet()); },
       0xBA,
       {},
       Mode::W,
       {0x02},
       "2",
       "0"},
      {"ClearTxTimers",
       [](CSerialAPI& a) { return Fmt("%d", a.ZW_ClearTxTimers()); },
       0x37,
       {},
       Mode::A,
       {},
       "1",
       "0"},
      {"LockRoute",
       [](CSerialAPI& a) {
         // Queued requests return nothing, so only their frame is checked.
         a.ZW_LockRoute(1);
         return std::string();
       },
       0x90,
       {0x01},
       Mode::Q,
       {},
       "",
       nullptr},
      {"SetDefault",
       [](CSerialAPI& a) {
         // With a callback the frame carries id 01; with nullptr (next case) it carries 00.
         a.ZW_SetDefault(NoArg);
         return std::string();
       },
       0x42,
       {0x01},
       Mode::Q,
       {},
       "",
       nullptr},
      {"SetDefaultNoCallback",
       [](CSerialAPI& a) {
         a.ZW_SetDefault(nullptr);
         return std::string();
       },
       0x42,
       {0x00},
       Mode::Q,
       {},
       "",
       nullptr},
      {"SoftReset",
       [](CSerialAPI& a) {
         a.ZW_SoftReset(1);
         return std::string();
       },
       0x08,
       {0x01},
       Mode::Q,
       {},
       "",
       nullptr},
      // ---- requests with a completion ----
      {"SendData",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SendData(5, kData3, 3, 0x25, SendDataDone)); },
       0x13,
       {0x05, 0x03, 0x20, 0x01, 0xFF, 0x25, 0x01},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"SendDataNoCallback",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SendData(5, kData1, 1, 0x05, nullptr)); },
       0x13,
       {0x05, 0x01, 0x20, 0x05, 0x00},
       Mode::W,
       {0x01},
       "1",
       nullptr},
      {"SendNodeInformation",
       [](CSerialAPI& a) {
         a.ZW_SendNodeInformation(0xFF, 0, nullptr);
         return std::string();
       },
       0x12,
       {0xFF, 0x00, 0x00},
       Mode::Q,
       {},
       "",
       nullptr},
      {"SendNodeInformationCallback",
       [](CSerialAPI& a) {
         // With a callback the frame carries 0x43 rather than the counter's 01, and NextCallbackId
         // still returns 1, so this request takes no id from the counter.
         a.ZW_SendNodeInformation(0xFF, 0, Status);
         return Fmt("%u", a.NextCallbackId());
       },
       0x12,
       {0xFF, 0x00, 0x43},
       Mode::Q,
       {},
       "1",
       nullptr},
      {"SendTestFrame",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SendTestFrame(5, 6, Status)); },
       0xBE,
       {0x05, 0x06, 0x01},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"RequestNodeInfo",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_RequestNodeInfo(5, Status)); },
       0x60,
       {0x05, 0x01},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"RequestNodeNeighborUpdate",
       [](CSerialAPI& a) {
         // Clears older events so only this call's show.
         TakeEvents();
         a.ZW_RequestNodeNeighborUpdate(5, Status);
         // In the unacknowledged run, S23 is recorded on the calling thread before the call
         // returns. In the answered run nothing is recorded at once ("-").
         bool here = g_callbackThread == std::this_thread::get_id();
         return TakeEvents() + (here ? " caller-thread" : "");
       },
       0x48,
       {0x05, 0x01},
       Mode::A,
       {},
       "-",
       "S23 caller-thread"},
      {"AddNodeToNetwork",
       [](CSerialAPI& a) {
         a.ZW_AddNodeToNetwork(0xC1, NodeInfo);
         return std::string();
       },
       0x4A,
       {0xC1, 0x01},
       Mode::Q,
       {},
       "",
       nullptr},
      {"RemoveNodeFromNetwork",
       [](CSerialAPI& a) {
         a.ZW_RemoveNodeFromNetwork(1, NodeInfo);
         return std::string();
       },
       0x4B,
       {0x01, 0x01},
       Mode::Q,
       {},
       "",
       nullptr},
      // The completion reaches the callback only when the request was answered.
      {"RemoveFailedNode",
       [](CSerialAPI& a) {
         // Returns the answer's 00, then dispatches the module's completion for callback id 01
         // with status 01, which reaches Status. With no answer the result is FF and the same
         // completion reaches no callback ("FF -").
         uint8_t r = a.ZW_RemoveFailedNode(5, Status);
         TakeEvents();
         // In the form DispatchRequest takes: LEN 5, type 00, FUNC 0x61, callback id 01, status
         // 01.
         const uint8_t done[5] = {5, 0x00, 0x61, 0x01, 0x01};
         a.DispatchRequest(done, 5);
         return Fmt("%02X ", r) + TakeEvents();
       },
       0x61,
       {0x05, 0x01},
       Mode::W,
       {0x00},
       "00 S01",
       "FF -"},
      {"ReplaceFailedNode",
       [](CSerialAPI& a) {
         // Same path as RemoveFailedNode, but with FUNC 0x63 and a completion status of 04.
         uint8_t r = a.ZW_ReplaceFailedNode(5, Status);
         TakeEvents();
         const uint8_t done[5] = {5, 0x00, 0x63, 0x01, 0x04};
         a.DispatchRequest(done, 5);
         return Fmt("%02X ", r) + TakeEvents();
       },
       0x63,
       {0x05, 0x01},
       Mode::W,
       {0x00},
       "00 S04",
       "FF -"},
      {"ReplicationCommandComplete",
       [](CSerialAPI& a) {
         a.ZW_ReplicationCommandComplete();
         return std::string();
       },
       0x44,
       {},
       Mode::Q,
       {},
       "",
       nullptr},
      // ---- requests no other layer calls yet ----
      {"ApplicationNodeInformation",
       [](CSerialAPI& a) {
         const uint8_t p[2] = {0x25, 0x26};
         a.SerialAPI_ApplicationNodeInformation(1, 0x0102, p, 2);
         return std::string();
       },
       0x03,
       {0x01, 0x02, 0x01, 0x02, 0x25, 0x26},
       Mode::Q,
       {},
       "",
       nullptr},
      {"SetRFReceiveMode",
       [](CSerialAPI& a) {
         a.ZW_SetRFReceiveMode(1);
         return std::string();
       },
       0x10,
       {0x01},
       Mode::Q,
       {},
       "",
       nullptr},
      {"SendDataMulti",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SendDataMulti(kNodes2, 2, kData1, 1, 0x05, Status)); },
       0x14,
       {0x02, 0x02, 0x03, 0x01, 0x20, 0x05, 0x01},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"SendDataMeta",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SendDataMeta(5, kData1, 1, 0x05, Status)); },
       0x18,
       {0x05, 0x01, 0x20, 0x05, 0x01},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"SendDataRoute",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SendDataRoute(5, kData1, 1, 0x05, kRoute4, Status)); },
       0x19,
       {0x05, 0x01, 0x20, 0x05, 0x02, 0x03, 0x00, 0x00, 0x01},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"SendDataMetaRoute",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SendDataMetaRoute(5, kData1, 1, 0x05, kRoute4, Status)); },
       0x1A,
       {0x05, 0x01, 0x20, 0x05, 0x02, 0x03, 0x00, 0x00, 0x01},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"MemoryGetByte",
       [](CSerialAPI& a) { return Fmt("%02X", a.ZW_MemoryGetByte(0x1234)); },
       0x21,
       {0x12, 0x34},
       Mode::W,
       {0x5A},
       "5A",
       "00"},
      {"MemoryPutByte",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_MemoryPutByte(0x1234, 0x77)); },
       0x22,
       {0x12, 0x34, 0x77},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"MemoryGetBuffer",
       [](CSerialAPI& a) {
         // The request carries the address as 00 10 and the count 03. The answer must carry
         // exactly that many bytes: a silent module, or two bytes in the next case, leaves the
         // buffer untouched and returns 0.
         uint8_t b[3] = {0xEE, 0xEE, 0xEE};
         bool ok = a.ZW_MemoryGetBuffer(0x10, b, 3);
         return Fmt("%d ", ok) + Hex(b, 3);
       },
       0x23,
       {0x00, 0x10, 0x03},
       Mode::W,
       {0xAA, 0xBB, 0xCC},
       "1 AA BB CC",
       "0 EE EE EE"},
      {"MemoryGetBufferWrongCount",
       [](CSerialAPI& a) {
         uint8_t b[3] = {0xEE, 0xEE, 0xEE};
         bool ok = a.ZW_MemoryGetBuffer(0x10, b, 3);
         return Fmt("%d ", ok) + Hex(b, 3);
       },
       0x23,
       {0x00, 0x10, 0x03},
       Mode::W,
       {0xAA, 0xBB},
       "0 EE EE EE",
       nullptr},
      {"MemoryPutBuffer",
       [](CSerialAPI& a) {
         const uint8_t b[3] = {1, 2, 3};
         // The address goes out as 00 10 and the length as two bytes 00 03, then the data, then
         // callback id 01.
         return Fmt("%u", a.ZW_MemoryPutBuffer(0x10, b, 3, NoArg));
       },
       0x24,
       {0x00, 0x10, 0x00, 0x03, 0x01, 0x02, 0x03, 0x01},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"ClockSet",
       [](CSerialAPI& a) { return Fmt("%u", a.ClockSet(kTime)); },
       0x30,
       {1, 2, 3},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"ClockGet",
       [](CSerialAPI& a) {
         uint8_t t[3] = {0xEE, 0xEE, 0xEE};
         // Three bytes are copied from the answer; a silent module leaves them as EE.
         bool ok = a.ClockGet(t);
         return Fmt("%d ", ok) + Hex(t, 3);
       },
       0x31,
       {},
       Mode::W,
       {4, 5, 6},
       "1 04 05 06",
       "0 EE EE EE"},
      {"ClockCompare",
       [](CSerialAPI& a) { return Fmt("%u", a.ClockCompare(kTime)); },
       0x32,
       {1, 2, 3},
       Mode::W,
       {0x02},
       "2",
       "0"},
      {"RTCTimerCreate",
       [](CSerialAPI& a) {
         // The request carries the eight data bytes and the parameter, then the table entry chosen
         // (00, the lowest free), then callback id 01. Handle 10 from the answer is stored in
         // entry 0; a silent module leaves FF there.
         RtcTimerRecord t{{1, 2, 3, 4, 5, 6, 7, 8}, 9, Timer};
         uint8_t h = a.RTCTimerCreate(t, NoArg);
         return Fmt("%02X entry0=%02X", h, a.RtcTimerTable().HandleOfEntry(0));
       },
       0x33,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00, 0x01},
       Mode::W,
       {0x10},
       "10 entry0=10",
       "FF entry0=FF"},
      {"RTCTimerCreateRefused",
       [](CSerialAPI& a) {
         // A null callback sends id 00. A refused create (handle FF) leaves entry 0 free.
         uint8_t h = a.RTCTimerCreate(RtcTimerRecord{{}, 0, Timer}, nullptr);
         return Fmt("%02X entry0=%02X", h, a.RtcTimerTable().HandleOfEntry(0));
       },
       0x33,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00},
       Mode::W,
       {0xFF},
       "FF entry0=FF",
       nullptr},
      {"RTCTimerRead",
       [](CSerialAPI& a) {
         uint8_t h = 0x10;
         // Aggregate initialisation makes data EE followed by zeros. The silent run shows the
         // record unchanged, and h keeps 10.
         RtcTimerRecord t{{0xEE}, 0xEE, nullptr};
         uint8_t r = a.RTCTimerRead(&h, &t);
         return Fmt("%02X h%02X ", r, h) + Hex(t.data, 8) + Fmt(" p%02X", t.parameter);
       },
       0x34,
       {0x10},
       Mode::W,
       {0x01, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       "01 h10 01 02 03 04 05 06 07 08 p09",
       "00 h10 EE 00 00 00 00 00 00 00 pEE"},
      {"RTCTimerDeleteUnknown",
       [](CSerialAPI& a) { return Fmt("%u", a.RTCTimerDelete(0x10)); },
       0x35,
       {0x10},
       Mode::Q,
       {},
       "20",
       nullptr},
      {"ReplicationSend",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_ReplicationSend(5, kData1, 1, 0x05, Status)); },
       0x45,
       {0x05, 0x01, 0x20, 0x05, 0x01},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"AssignReturnRoute",
       [](CSerialAPI& a) {
         a.ZW_AssignReturnRoute(5, 1, Status);
         return std::string();
       },
       0x46,
       {0x05, 0x01, 0x01},
       Mode::Q,
       {},
       "",
       nullptr},
      {"DeleteReturnRoute",
       [](CSerialAPI& a) {
         a.ZW_DeleteReturnRoute(5, Status);
         return std::string();
       },
       0x47,
       {0x05, 0x01},
       Mode::Q,
       {},
       "",
       nullptr},
      {"ControllerChange",
       [](CSerialAPI& a) {
         a.ZW_ControllerChange(2, NodeInfo);
         return std::string();
       },
       0x4D,
       {0x02, 0x01},
       Mode::Q,
       {},
       "",
       nullptr},
      {"SetLearnMode",
       [](CSerialAPI& a) {
         a.ZW_SetLearnMode(1, NodeInfo);
         return std::string();
       },
       0x50,
       {0x01, 0x01},
       Mode::Q,
       {},
       "",
       nullptr},
      {"AssignSUCReturnRoute",
       [](CSerialAPI& a) {
         a.ZW_AssignSUCReturnRoute(5, 0, Status);
         return std::string();
       },
       0x51,
       {0x05, 0x00, 0x01},
       Mode::Q,
       {},
       "",
       nullptr},
      {"EnableSUC",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_EnableSUC(1, 1)); },
       0x52,
       {0x01, 0x01},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"RequestNetworkUpdate",
       [](CSerialAPI& a) {
         a.ZW_RequestNetworkUpdate(Status);
         return std::string();
       },
       0x53,
       {0x01},
       Mode::Q,
       {},
       "",
       nullptr},
      {"SetSUCNodeID",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SetSUCNodeID(1, 1, 0x25, 0x02, Status)); },
       0x54,
       {0x01, 0x01, 0x02, 0x25, 0x01},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"DeleteSUCReturnRoute",
       [](CSerialAPI& a) {
         a.ZW_DeleteSUCReturnRoute(5, Status);
         return std::string();
       },
       0x55,
       {0x05, 0x01},
       Mode::Q,
       {},
       "",
       nullptr},
      {"SendSUCID",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SendSUCID(5, 0x25, Status)); },
       0x57,
       {0x05, 0x25, 0x43},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"NeighborUpdateOptions",
       [](CSerialAPI& a) {
         a.ZW_RequestNodeNeighborUpdateOptions(5, 0x25, Status);
         return std::string();
       },
       0x5A,
       {0x05, 0x25, 0x01},
       Mode::Q,
       {},
       "",
       nullptr},
      {"OneByteQuery",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_OneByteQuery(3)); },
       0x5B,
       {0x03},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"SendDataBridge",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SendData_Bridge(1, 5, kData1, 1, 0x25, kRoute4, Status)); },
       0xA9,
       {0x01, 0x05, 0x01, 0x20, 0x25, 0x02, 0x03, 0x00, 0x00, 0x01},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"SendDataMetaBridge",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SendDataMeta_Bridge(1, 5, kData1, 1, 0x25, kRoute4, Status)); },
       0xAA,
       {0x01, 0x05, 0x01, 0x20, 0x25, 0x02, 0x03, 0x00, 0x00, 0x01},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"SendDataMultiBridge",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_SendDataMulti_Bridge(1, kNodes2, 2, kData1, 1, 0x05, Status)); },
       0xAB,
       {0x01, 0x02, 0x02, 0x03, 0x01, 0x20, 0x05, 0x01},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"ModuleCommandB6",
       [](CSerialAPI& a) { return Fmt("%d", a.ZW_ModuleCommand(0xB6)); },
       0xB6,
       {},
       Mode::Q,
       {},
       "1",
       nullptr},
      {"ModuleCommandD3",
       [](CSerialAPI& a) { return Fmt("%d", a.ZW_ModuleCommand(0xD3)); },
       0xD3,
       {},
       Mode::Q,
       {},
       "1",
       nullptr},
      {"OneByteSetting",
       [](CSerialAPI& a) { return Fmt("%u", a.ZW_OneByteSetting(2)); },
       0xD4,
       {0x02},
       Mode::W,
       {0x01},
       "1",
       "0"},
      {"LineTestByte",
       [](CSerialAPI& a) { return LineTest([&] { a.SerialLineTest_Byte(9); }); },
       0xEE,
       {0x01, 0x09},
       Mode::Q,
       {},
       "Data transmitted on Serial Line: 0500EE0109\n",
       nullptr},
      {"LineTestPairs",
       [](CSerialAPI& a) { return LineTest([&] { a.SerialLineTest_Pairs(6, 2, kPairA, kPairB); }); },
       0xEE,
       {0x06, 0x02, 0x01, 0x03, 0x02, 0x04},
       Mode::Q,
       {},
       "Data transmitted on Serial Line: 0900EE060201030204\n",
       nullptr},
      {"LineTestArrays",
       [](CSerialAPI& a) { return LineTest([&] { a.SerialLineTest_Arrays(7, 2, kPairA, kPairB); }); },
       0xEE,
       {0x03, 0x07, 0x02, 0x01, 0x02, 0x03, 0x04},
       Mode::Q,
       {},
       "Data transmitted on Serial Line: 0A00EE03070201020304\n",
       nullptr},
      {"LineTestWord",
       [](CSerialAPI& a) { return LineTest([&] { a.SerialLineTest_Word(7, 0x1234); }); },
       0xEE,
       {0x04, 0x07, 0x12, 0x34},
       Mode::Q,
       {},
       "Data transmitted on Serial Line: 0700EE04071234\n",
       nullptr},
      {"LineTestTwoBytes",
       [](CSerialAPI& a) { return LineTest([&] { a.SerialLineTest_TwoBytes(1, 2); }); },
       0xEE,
       {0x05, 0x01, 0x02},
       Mode::Q,
       {},
       "Data transmitted on Serial Line: 0600EE050102\n",
       nullptr},
      {"LineTestResponse",
       [](CSerialAPI& a) { return Fmt("%u", a.SerialLineTest_Response()); },
       0xEE,
       {0x07},
       Mode::W,
       {0x01},
       "1",
       "0"},
  };
  return cases;
}

// One run of a case: answered, or with the module silent.
struct CaseRun {
  const RequestCase* c;
  bool answered;
};

std::vector<CaseRun> Runs()
{
  std::vector<CaseRun> runs;
  for (const RequestCase& c : Cases()) {
    runs.push_back({&c, true});
    // Each case runs answered. A silent run is added only when missing is set.
    if (c.missing != nullptr) runs.push_back({&c, false});
  }
  return runs;
}

class PeerLinkTest : public testing::Test {
 protected:
  // Short silence and response deadline keep the missing-answer cases fast.
  void OpenLink(ms silence = ms(150), ms response = ms(300))
  {
    ASSERT_TRUE(peer.Ok());
    api.SetTimingForTest(silence, response);
    ASSERT_TRUE(api.Open(peer.Path(), 0, Command, Bridge, LinkEvent));
    ASSERT_EQ(peer.ReadByte(), 0x06);
    // Published here for AskRouteOnCompletion and cleared in TearDown only after Close.
    g_api = &api;
    // Discards anything recorded while opening.
    TakeEvents();
  }
  void TearDown() override
  {
    api.Close();
    g_api = nullptr;
  }
  // Expects a REQ frame [LEN][0x00][func][payload] from the host and ACKs it.
  void ExpectFrame(uint8_t func, const std::vector<uint8_t>& payload, bool ack = true)
  {
    // LEN equals the payload size plus 3, matching the bytes ReadFrame returns from LEN through
    // the payload.
    std::vector<uint8_t> expected = {uint8_t(payload.size() + 3), 0x00, func};
    expected.insert(expected.end(), payload.begin(), payload.end());
    auto frame = peer.ReadFrame();
    ASSERT_TRUE(frame.has_value()) << "no frame from the host";
    EXPECT_EQ(Hex(*frame), Hex(expected));
    // Leaving it out means the frame is never acknowledged, which the A-mode silent runs rely on.
    if (ack) peer.Ack();
  }

  PtyPeer peer;
  CSerialAPI api;
};

class RequestTableTest : public PeerLinkTest, public testing::WithParamInterface<CaseRun> {};

TEST_P(RequestTableTest, FrameResultAndOutputs)
{
  const RequestCase& c = *GetParam().c;
  const bool answered = GetParam().answered;
  OpenLink();
  auto result = std::async(std::launch::async, [&] { return c.call(api); });
  // An A request left unacknowledged is resent until the transport gives up.
  ExpectFrame(c.func, c.request, answered || c.mode != Mode::A);
  // Only W cases wait for an answer frame; A and Q return once the frame is acknowledged.
  if (c.mode == Mode::W && answered) peer.Respond(c.func, c.response);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(8)), std::future_status::ready);
  EXPECT_EQ(result.get(), answered ? c.answered : std::string(c.missing));
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestTableTest, testing::ValuesIn(Runs()),
                         [](const testing::TestParamInfo<CaseRun>& info) {
                           // The silent run gets its own name so both runs show separately.
                           return std::string(info.param.c->name) + (info.param.answered ? "" : "_NoAnswer");
                         });

TEST_F(PeerLinkTest, RefusedRequestsSendNothing)
{
  OpenLink();
  uint8_t big[255] = {};
  uint8_t nodes[65] = {};
  // With a one-byte node the payload is 1+1+249+1+1 = 253 bytes, so LEN would be 256, one more
  // than a byte holds.
  EXPECT_EQ(api.ZW_SendData(5, big, 249, 0x25, SendDataDone), 0);
  // 65 nodes is refused on its own. With 64 nodes, 200 data bytes take the frame past what LEN can
  // hold.
  EXPECT_EQ(api.ZW_SendDataMulti(nodes, 65, big, 1, 0x05, Status), 0);
  EXPECT_EQ(api.ZW_SendDataMulti(nodes, 64, big, 200, 0x05, Status), 0);
  // 2 address + 2 length + 248 data + 1 callback id = 253 payload bytes, so LEN would be 256.
  EXPECT_EQ(api.ZW_MemoryPutBuffer(0, big, 248, NoArg), 0);
  // 0x15 is refused, while B6 and D3 are sent (see the table).
  EXPECT_FALSE(api.ZW_ModuleCommand(0x15));
  EXPECT_EQ(api.ZW_OneByteSetting(0), 0);
  api.SerialLineTest_Pairs(2, 5, big, big);
  api.SerialLineTest_Pairs(3, 1, big, big);
  api.SerialLineTest_Arrays(0, 9, big, big);
  EXPECT_FALSE(peer.ReadFrame(ms(200)).has_value());
  EXPECT_EQ(api.NextCallbackId(), 1) << "refused requests take no callback id";

  // The largest frames that fit go out whole.
  auto result = std::async(std::launch::async, [&] { return api.ZW_SendData(5, big, 248, 0x25, nullptr); });
  auto frame = peer.ReadFrame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->size(), 255u);
  EXPECT_EQ((*frame)[0], 255);
  peer.Ack();
  peer.Respond(0x13, {0x01});
  EXPECT_EQ(result.get(), 1);
}

// SendData, its completion on the dispatcher thread asking for the last
// working route, and a request from another thread (as the timer worker does)
// while the dispatcher waits: all complete, none deadlocks.
void AskRouteOnCompletion(uint8_t status, uint16_t txTime)
{
  // Runs inside the SendData completion, issues another request there and waits for its answer
  // before recording.
  uint8_t route[ROUTE_LENGTH] = {};
  uint8_t r = g_api->ZW_GetLastWorkingRoute(5, route);
  Record(Fmt("T%02X/%u lwr%u ", status, txTime, r) + Hex(route, sizeof route));
}

TEST_F(PeerLinkTest, CompletionMayIssueRequestsWhileOthersWait)
{
  // Longer deadlines so the interleaved steps below do not time out.
  OpenLink(ms(600), ms(2000));
  auto sent =
      std::async(std::launch::async, [&] { return api.ZW_SendData(5, kData1, 1, 0x25, AskRouteOnCompletion); });
  ExpectFrame(0x13, {0x05, 0x01, 0x20, 0x25, 0x01});
  peer.Respond(0x13, {0x01});
  ASSERT_EQ(sent.get(), 1);

  // The module's completion for callback id 01: status 00, tx time 00 03 = 3. It starts
  // AskRouteOnCompletion on the dispatcher thread.
  peer.Request(0x13, {0x01, 0x00, 0x00, 0x03});
  ExpectFrame(0x92, {0x05});  // asked from the dispatcher thread
  // Asked while the route request is still waiting. Its frame is expected only after the route
  // answer.
  auto suc = std::async(std::launch::async, [&] { return api.ZW_GetSUCNodeID(); });
  peer.Respond(0x92, {0x05, 0x01, 0x02, 0x00, 0x00, 0x00, 0x02});
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(TakeEvents(), "T00/3 lwr1 02 00 00 00 02");

  ExpectFrame(0x56, {});
  peer.Respond(0x56, {0x01});
  EXPECT_EQ(suc.get(), 1);
}

TEST_F(PeerLinkTest, TwoSendDataInFlightBothCompleteToTheSecondCallback)
{
  OpenLink();
  // Each SendData takes the next callback id, 01 then 02.
  for (SendDataCallback cb : {SendDataFirst, SendDataDone}) {
    auto sent = std::async(std::launch::async, [&] { return api.ZW_SendData(5, kData1, 1, 0x25, cb); });
    auto frame = peer.ReadFrame();
    ASSERT_TRUE(frame.has_value());
    peer.Ack();
    peer.Respond(0x13, {0x01});
    ASSERT_EQ(sent.get(), 1);
  }
  peer.Request(0x13, {0x01, 0x00, 0x00, 0x05});
  // A completion short of its tx time bytes is read with time 0 ("T01/0").
  peer.Request(0x13, {0x02, 0x01});
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_EQ(TakeEvents(), "T00/5,T01/0");
}

// The SendData completion watchdog: a lost completion becomes FAIL on the
// dispatcher thread and its late arrival is dropped; a completion dispatched
// before the response reached the caller, and a refused request, arm nothing.
TEST_F(PeerLinkTest, SendDataCompletionWatchdog)
{
  // Set before OpenLink so a 250 ms watchdog applies to every SendData here.
  api.SetSendDataTimeoutForTest(ms(250));
  OpenLink();
  // Runs one SendData with the expected callback id and answer. completionFirst sends the module's
  // completion before the answer.
  auto send = [&](uint8_t callbackId, uint8_t result, bool completionFirst) {
    auto sent = std::async(std::launch::async, [&] { return api.ZW_SendData(5, kData1, 1, 0x25, SendDataDone); });
    ExpectFrame(0x13, {0x05, 0x01, 0x20, 0x25, callbackId});
    if (completionFirst) peer.Request(0x13, {callbackId, 0x00, 0x00, 0x07});
    peer.Respond(0x13, {result});
    return sent.get();
  };

  // Answered 01 but never completed. The watchdog fires, records E-nocompletion and calls
  // SendDataDone with status 02 and time 0 on a thread other than this one.
  ASSERT_EQ(send(0x01, 0x01, false), 1);
  ASSERT_TRUE(WaitEvents(2, ms(3000))) << TakeEvents();
  EXPECT_EQ(TakeEvents(), "E-nocompletion,T02/0");
  EXPECT_NE(g_callbackThread, std::this_thread::get_id());
  peer.Request(0x13, {0x01, 0x00, 0x00, 0x09});  // the lost one, too late

  // The completion (time 7) arrives before the answer. It is taken at once, and no watchdog is
  // armed for id 02.
  ASSERT_EQ(send(0x02, 0x01, true), 1);
  peer.Request(0x13, {0x02, 0x00, 0x00, 0x08});  // a repeat is dropped: it counts once
  // An answer of 00 refuses the send and arms nothing. The 750 ms wait therefore ends with only
  // T00/7 recorded.
  ASSERT_EQ(send(0x03, 0x00, false), 0);
  EXPECT_FALSE(WaitEvents(2, ms(750)));
  EXPECT_EQ(TakeEvents(), "T00/7");
}

// Reports of a neighbour update its caller abandoned never reach the callback
// of the next request; the next request's own reports do.
TEST_F(PeerLinkTest, AbandonedNeighborUpdateReportsAreDropped)
{
  OpenLink();
  // Sends a neighbour update and returns once the module acknowledges it.
  auto request = [&](uint8_t node, uint8_t callbackId) {
    auto sent = std::async(std::launch::async, [&] { api.ZW_RequestNodeNeighborUpdate(node, Status); });
    ExpectFrame(0x48, {node, callbackId});
    sent.get();
  };
  request(3, 0x01);
  // A report for callback id 01 (status 21) reaches Status while the update is live.
  peer.Request(0x48, {0x01, 0x21});
  ASSERT_TRUE(WaitEvents(1));
  // After this, reports with id 01 are dropped, and the next request takes id 02.
  api.ZW_AbandonNeighborUpdate();
  request(4, 0x02);
  peer.Request(0x48, {0x01, 0x22});  // node 3's, late
  peer.Request(0x48, {0x02, 0x21});
  peer.Request(0x48, {0x02, 0x23});
  ASSERT_TRUE(WaitEvents(3));
  EXPECT_EQ(TakeEvents(), "S21,S21,S23");
}

TEST_F(PeerLinkTest, RtcTimerTableRoutesCallsByEntryAndReusesFreedEntries)
{
  OpenLink();
  // Answers one create with the given handle. The entry byte in the frame shows the table chose
  // the lowest free entry.
  auto create = [&](uint8_t entry, uint8_t handle) {
    auto r = std::async(std::launch::async, [&] {
      return api.RTCTimerCreate(RtcTimerRecord{{}, 0, Timer}, nullptr);
    });
    ExpectFrame(0x33, {0, 0, 0, 0, 0, 0, 0, 0, 0, entry, 0x00});
    peer.Respond(0x33, {handle});
    return r.get();
  };
  // Fills every entry, with handles 0x10 + i.
  for (uint8_t i = 0; i < RTC_TIMER_ENTRIES; ++i) ASSERT_EQ(create(i, uint8_t(0x10 + i)), 0x10 + i);
  EXPECT_EQ(api.RTCTimerCreate(RtcTimerRecord{{}, 0, Timer}, nullptr), RTC_TIMER_HANDLE_FREE) << "table full";
  EXPECT_FALSE(peer.ReadFrame(ms(200)).has_value()) << "a full table sends nothing";

  // The module's timer frame names entry 3, and only the callback stored there gets AB CD.
  peer.Request(0x36, {3, 0xAB, 0xCD});
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(TakeEvents(), "RAB CD");

  // Handle 0x13 sits in entry 3, which is freed and returned. The delete frame still goes out.
  EXPECT_EQ(api.RTCTimerDelete(0x13), 3);
  ExpectFrame(0x35, {0x13});
  // No entry holds 0xFF, so the entry count is returned, yet the frame is still sent.
  EXPECT_EQ(api.RTCTimerDelete(0xFF), RTC_TIMER_ENTRIES) << "the free marker matches no entry";
  ExpectFrame(0x35, {0xFF});
  EXPECT_EQ(create(3, 0x40), 0x40) << "the freed entry is the lowest free one";
}

// "Serial API started" in the middle of a ZW_SendData: the caller gets FAIL at
// once (the module forgot the frame), the wake-up reason is kept, and a late
// completion of the forgotten frame is dropped.
TEST_F(PeerLinkTest, ModuleRestartEndsTheWatchedSendData)
{
  OpenLink();
  auto sent = std::async(std::launch::async, [&] { return api.ZW_SendData(5, kData1, 1, 0x25, SendDataDone); });
  ExpectFrame(0x13, {0x05, 0x01, 0x20, 0x25, 0x01});
  peer.Respond(0x13, {0x01});
  ASSERT_EQ(sent.get(), 1);
  // An unprompted start frame while a SendData waits for its completion. It records the restart,
  // then ends the SendData with status 02 and time 0.
  peer.Request(0x0A, {0x03, 0x01, 0x00, 0x02, 0x01, 0x00});  // watchdog reset
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_EQ(TakeEvents(), "E-restarted,T02/0");
  const SerialApiStarted start = api.LastModuleStart();
  ASSERT_TRUE(start.wakeUpReason.present);
  EXPECT_STREQ(WakeUpReasonName(start.wakeUpReason.value), "watchdog reset");
  // The late completion of the forgotten send is dropped, so only the next start frame's event is
  // recorded.
  peer.Request(0x13, {0x01, 0x00, 0x00, 0x04});
  peer.Request(0x0A, {});  // cut short: nothing to end, nothing read past the frame
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(TakeEvents(), "E-restarted");
  // An empty start frame clears the stored wake-up reason.
  EXPECT_FALSE(api.LastModuleStart().wakeUpReason.present);
}

// The extended status reaches the completion it came with, and only that one.
TEST_F(PeerLinkTest, ExtendedStatusIsHandedToItsCompletion)
{
  OpenLink();
  for (uint8_t id : {uint8_t(1), uint8_t(2)}) {
    auto sent =
        std::async(std::launch::async, [&] { return api.ZW_SendData(5, kData1, 1, 0x25, SendDataWithReport); });
    ExpectFrame(0x13, {0x05, 0x01, 0x20, 0x25, id});
    peer.Respond(0x13, {0x01});
    ASSERT_EQ(sent.get(), 1);
    // Only id 1's completion carries extra bytes after the tx time. The -80 expected below is 0xB0
    // read as a signed byte.
    if (id == 1)
      peer.Request(0x13, {id, 0x00, 0x00, 0x03, 0x01, 0xB0, 0xA8});
    else
      peer.Request(0x13, {id, 0x00, 0x00, 0x03});
  }
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_EQ(TakeEvents(), "T00/3 hops2 -80,T00/3 no-report");
  EXPECT_EQ(CSerialAPI::CurrentTxStatusReport(), nullptr) << "not visible outside the completion";
}

struct SetupCase {
  const char* name;
  std::vector<uint8_t> supportedAnswer;  // empty: no answer
  std::vector<uint8_t> enableAnswer;     // empty: not asked / no answer
  bool supported;
  uint8_t enableResult;
};

class SerialApiSetupTest : public PeerLinkTest, public testing::WithParamInterface<SetupCase> {};

TEST_P(SerialApiSetupTest, SupportAndEnable)
{
  const SetupCase& c = GetParam();
  OpenLink();
  bool answered = false;
  // Asks with subcommand 01 and reports through answered whether the module replied at all.
  auto asked = std::async(std::launch::async, [&] { return api.SerialAPI_SetupSupports(0x02, &answered); });
  ExpectFrame(0x0B, {0x01});
  if (!c.supportedAnswer.empty()) peer.Respond(0x0B, c.supportedAnswer);
  EXPECT_EQ(asked.get(), c.supported);
  EXPECT_EQ(answered, !c.supportedAnswer.empty());

  auto enabled = std::async(std::launch::async, [&] { return api.SerialAPI_SetupTxStatusReport(true); });
  // Enabling sends subcommand 02 with 01. The result shows whether the module agreed, refused or
  // never answered.
  ExpectFrame(0x0B, {0x02, 0x01});
  if (!c.enableAnswer.empty()) peer.Respond(0x0B, c.enableAnswer);
  EXPECT_EQ(enabled.get(), c.enableResult);
}

// After the echoed 01, the answer byte 03 or 02 lists the subcommand and 01 does not. An echo of
// 00 means the module does not know the request. For enabling, 02 01 succeeds, and 02 00 or a bare
// 02 is a refusal.
INSTANTIATE_TEST_SUITE_P(
    Answers, SerialApiSetupTest,
    testing::Values(SetupCase{"LegacyFlags", {0x01, 0x03}, {0x02, 0x01}, true, SERIAL_API_SETUP_OK},
                    SetupCase{"ExtendedBitmask", {0x01, 0x00, 0x03}, {0x02, 0x01}, true, SERIAL_API_SETUP_OK},
                    SetupCase{"ListedButRefused", {0x01, 0x02}, {0x02, 0x00}, true, SERIAL_API_SETUP_REFUSED},
                    SetupCase{"RefusedWithoutSuccessByte", {0x01, 0x02}, {0x02}, true, SERIAL_API_SETUP_REFUSED},
                    SetupCase{"UnknownSubcommand", {0x00}, {0x00}, false, SERIAL_API_SETUP_UNSUPPORTED},
                    SetupCase{"NotListed", {0x01, 0x01}, {0x00}, false, SERIAL_API_SETUP_UNSUPPORTED},
                    SetupCase{"Silent", {}, {}, false, SERIAL_API_SETUP_NO_ANSWER}),
    [](const testing::TestParamInfo<SetupCase>& i) { return std::string(i.param.name); });

TEST_F(PeerLinkTest, BackgroundRssiAndWideNodeIds)
{
  OpenLink();
  BackgroundRssi rssi;
  auto asked = std::async(std::launch::async, [&] { return api.ZW_GetBackgroundRSSI(&rssi); });
  ExpectFrame(0x3B, {});
  // Each byte is a signed dBm value, so 0x94 is -108 and 0x92 is -110. 0x7F reads as not
  // available.
  peer.Respond(0x3B, {0x94, 0x92, 0x7F});
  ASSERT_TRUE(asked.get());
  ASSERT_EQ(rssi.channelCount, 3);
  EXPECT_EQ(rssi.channel[0].dbm, -108);
  EXPECT_EQ(rssi.channel[1].dbm, -110);
  EXPECT_EQ(rssi.channel[2].kind, RssiKind::NotAvailable);

  uint8_t home[4] = {}, node = 0;
  auto id = std::async(std::launch::async, [&] { return api.ZW_MemoryGetID(home, &node); });
  ExpectFrame(0x20, {});
  // A six-byte answer carries the node in two bytes (00 01). Reading it switches the API to wide
  // node IDs without SetNodeWidth being called.
  peer.Respond(0x20, {0xC0, 0xFF, 0xEE, 0x01, 0x00, 0x01});
  ASSERT_TRUE(id.get());
  EXPECT_TRUE(api.WideNodeIds());
}

}  // namespace
