// Test frames whose response from the module is lost while their completion
// still arrives, against a scripted module: the frame counts once, and a
// window slot is written whole.
#include <atomic>
#include <thread>

#include "health/maintenance.h"
#include "link/serialapi.h"
#include "tests/fixtures/pty_peer.h"
#include "tests/health/maintenance_fixture.h"

namespace {

constexpr auto LOST_RESPONSE_WAIT = std::chrono::milliseconds(200);
constexpr uint8_t LOST_RESPONSE_NODE = 2;
// ZW_GetLastWorkingRoute answer: node, found, repeaters 4, 0, 0, 0, 40k.
const std::vector<uint8_t> NEW_ROUTE = {LOST_RESPONSE_NODE, 0x01, 4, 0, 0, 0, 0x02};

void IgnoreCommand(uint8_t, NodeId, const uint8_t*, uint8_t) {}
void IgnoreBridge(uint8_t, NodeId, NodeId, const uint8_t*, const uint8_t*, uint8_t) {}
void IgnoreLinkEvent(uint8_t) {}

// The health engine on the real link, opened on a scripted module that the test
// thread plays; the health work runs on a thread of the test's own.
class LostResponsePeer : public MaintenanceFixture {
 protected:
  void SetUp() override
  {
    MaintenanceFixture::SetUp();
    ASSERT_TRUE(peer.Ok());
    Initialise();  // on the fake link
    TheSerialAPI().SetTimingForTest(LINK_SILENCE_TIMEOUT, LOST_RESPONSE_WAIT);
    ASSERT_TRUE(TheSerialAPI().Open(peer.Path(), 0, IgnoreCommand, IgnoreBridge, IgnoreLinkEvent));
    peer.ExpectAck();
    NetworkHealth_SetLink(nullptr);  // from here on the frames go to the peer
  }
  void TearDown() override
  {
    if (work.joinable()) work.join();
    TheSerialAPI().Close();
    TheSerialAPI().SetTimingForTest(LINK_SILENCE_TIMEOUT, LINK_RESPONSE_TIMEOUT);
    MaintenanceFixture::TearDown();
  }
  // Reads the next SendData, ACKs it; its callback id.
  uint8_t ExpectSendData()
  {
    const std::vector<uint8_t> request = peer.ExpectRequest(FUNC_ID_ZW_SEND_DATA);
    EXPECT_FALSE(request.empty());
    return request.empty() ? 0 : request.back();
  }
  void Completion(uint8_t callbackId, uint8_t txTime)
  {
    peer.Request(FUNC_ID_ZW_SEND_DATA, {callbackId, TRANSMIT_COMPLETE_OK, 0x00, txTime});
  }

  PtyPeer peer;
  std::thread work;
};

TEST_F(LostResponsePeer, MaintenanceSampleCountsOnceAndItsSlotIsWrittenWhole)
{
  NodeHealthRecord& record = Record(LOST_RESPONSE_NODE);
  record.nodeId = LOST_RESPONSE_NODE;
  for (TestFrameResult& frame : record.frames) {
    frame = TestFrameResult{};
    frame.latency = 20;
    frame.lwrFound = 1;
    frame.lwr.speed = 3;
  }
  context->samplePeriod = 1;
  std::atomic<bool> interrupted{false};
  int pumps = 0;
  // The first pump moves the clock to the first sample; the pump after the
  // sample went out ends the loop, which then waits for the sample's completion.
  window->OnPumpMessages([&] {
    if (++pumps == 1) timers.Advance(1);
    if (pumps == 2) interrupted = true;
  });
  work = std::thread([&] { NetworkHealth_MaintenanceRun(std::chrono::seconds(0), &interrupted); });

  const uint8_t callbackId = ExpectSendData();
  Completion(callbackId, 5);  // no response: only the completion comes
  EXPECT_EQ(peer.ExpectRequest(FUNC_ID_ZW_GET_LAST_WORKING_ROUTE), std::vector<uint8_t>{LOST_RESPONSE_NODE});
  peer.Respond(FUNC_ID_ZW_GET_LAST_WORKING_ROUTE, NEW_ROUTE);
  work.join();

  EXPECT_EQ(CountMessages("Maintenance: Sample - Node 002"), 1);
  EXPECT_EQ(record.sampleTaken, 0) << "the sample was recalculated";
  EXPECT_EQ(context->maintenanceIndex, 1) << "the index moved on once";
  const TestFrameResult& newest = record.frames[HEALTH_FRAMES_PER_ROUND - 1];
  EXPECT_EQ(newest.latency, 50);
  EXPECT_EQ(newest.failed, 0);
  EXPECT_EQ(newest.lwrFound, 1);
  EXPECT_EQ(newest.lwr.repeaters[0], 4);
  EXPECT_EQ(newest.lwr.speed, 2);
  EXPECT_EQ(record.frames[HEALTH_FRAMES_PER_ROUND - 2].latency, 20) << "the window slid by one";
  EXPECT_EQ(record.frames[HEALTH_FRAMES_PER_ROUND - 2].lwr.speed, 3);
}

// In a running test the next frame goes out from the completion of the one
// before, on the dispatcher thread: a completion that arrives while its own
// response is awaited there can only come after the wait. The frame was not
// taken as far as the test knows: it is offered again (never counted as failed);
// the late completion is dropped, not taken for the next frame's.
TEST_F(LostResponsePeer, HealthTestFrameWithoutResponseIsSentAgainNotCountedAsFailed)
{
  constexpr int LOST_FRAME = 5;
  context->testMode = HEALTH_TEST_MODE_SINGLE;
  context->singleNodeId = LOST_RESPONSE_NODE;
  work = std::thread([] { NetworkHealthStart(nullptr); });

  const int total = HEALTH_FRAMES_PER_ROUND * HEALTH_ROUNDS_PER_TEST;
  const int sent = total + 1;  // the lost one and its second offer
  int frames = 0;
  int routeReads = 0;
  while (frames < sent || routeReads < total) {
    std::optional<std::vector<uint8_t>> frame = peer.ReadFrame();
    ASSERT_TRUE(frame.has_value()) << "after " << frames << " frames, " << routeReads << " route reads";
    ASSERT_GE(frame->size(), 3u);
    peer.Ack();
    const uint8_t func = (*frame)[2];
    if (func == FUNC_ID_ZW_SEND_DATA) {
      ASSERT_LT(frames, sent) << "a frame more than the test has";
      const uint8_t callbackId = frame->back();
      if (++frames != LOST_FRAME) peer.Respond(FUNC_ID_ZW_SEND_DATA, {0x01});
      Completion(callbackId, static_cast<uint8_t>(frames));  // the transmit time tells the frames apart
    } else if (func == FUNC_ID_ZW_GET_LAST_WORKING_ROUTE) {
      ++routeReads;
      peer.Respond(FUNC_ID_ZW_GET_LAST_WORKING_ROUTE, NEW_ROUTE);
    } else {
      FAIL() << "unexpected request " << int(func);
    }
  }
  work.join();
  EXPECT_TRUE(NetworkHealth_WaitTestEnd(std::chrono::seconds(5)));
  EXPECT_EQ(CountMessages("Test frame to node 002 not accepted by the module - sending it again"), 1);
  EXPECT_EQ(CountMessages("counted as failed"), 0);
  EXPECT_EQ(ReportFiles().size(), 1u);
  // Each frame of the last round has its own completion, not the one before.
  const NodeHealthRecord& record = Record(LOST_RESPONSE_NODE);
  EXPECT_EQ(record.per, 0);
  for (int slot = 0; slot < HEALTH_FRAMES_PER_ROUND; ++slot)
    EXPECT_EQ(record.frames[slot].latency, (sent - HEALTH_FRAMES_PER_ROUND + 1 + slot) * 10) << "slot " << slot;
}

}  // namespace
