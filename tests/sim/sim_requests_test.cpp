// Requests of the host against the demo house: start-up data, inclusion and
// exclusion, node information, VERSION, failed-node removal, reset.
#include <gtest/gtest.h>

#include "sim/simulator.h"
#include "tests/sim/sim_test_host.h"

namespace {

// Fixture on the demo network, with helpers that run one request with no clock advance and return
// its answer, the status bytes of its callbacks, or a node's bit in the init data.
class SimDemoHouse : public ::testing::Test {
 protected:
  SimTestHost host{CSimulator::DemoNetworkJson()};

  std::vector<uint8_t> Payload(uint8_t func, std::vector<uint8_t> args = {})
  {
    // Zero ms: only what the module answers at once; an empty payload comes back, with a failure,
    // when no response arrives.
    auto res = SimTestHost::Frames(host.Exchange(func, std::move(args), 0), func, FRAME_TYPE_RES);
    EXPECT_EQ(res.size(), 1u) << "function " << int(func);
    return res.empty() ? std::vector<uint8_t>{} : res[0].Payload();
  }
  std::vector<uint8_t> Statuses(const std::vector<SimEvent>& ev, uint8_t func)
  {
    std::vector<uint8_t> s;
    // Byte 1 of each callback request is the status; byte 0 is the callback id.
    for (const auto& e : SimTestHost::Frames(ev, func, FRAME_TYPE_REQ)) s.push_back(e.P(1));
    return s;
  }
  bool InNodeList(uint8_t node)
  {
    auto init = Payload(0x02);
    // The node mask starts at payload byte 3, after three bytes whose last is the mask length 29;
    // node 13 is bit 4 of byte 4. The size check keeps the index inside the 32 bytes that hold the
    // mask.
    return init.size() >= 32 && (init[3 + (node - 1) / 8] >> ((node - 1) % 8) & 1);
  }
};

TEST_F(SimDemoHouse, StartUpAnswers)
{
  EXPECT_EQ(Payload(0x20), (std::vector<uint8_t>{0xC0, 0xFF, 0xEE, 0x01, 0x01}));
  EXPECT_EQ(Payload(0x56), (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(Payload(0x05), (std::vector<uint8_t>{0x1C}));
  auto init = Payload(0x02);
  // Three leading bytes, the 29-byte mask and two trailing bytes.
  ASSERT_EQ(init.size(), 3u + 29u + 2u);
  EXPECT_EQ(init[2], 29);
  EXPECT_EQ(init[3], 0xFF);  // nodes 1..8
  EXPECT_EQ(init[4], 0x0F);  // nodes 9..12; 13 is not included yet
  auto caps = Payload(0x07);
  ASSERT_EQ(caps.size(), 40u);
  // Supported functions are a bitmask from payload byte 8: function f is bit (f - 1) % 8 of byte 8
  // + (f - 1) / 8, so 0x13 (19) is bit 2 of byte 10.
  for (uint8_t f : {0x13, 0x48, 0x56, 0x60, 0x80, 0x92, 0x17, 0xBA, 0xBE, 0x61}) {
    EXPECT_TRUE(caps[8 + (f - 1) / 8] >> ((f - 1) % 8) & 1) << int(f);
  }
  // Protocol info: a listening routing switch, the FLiRS lock, the battery sensor, an absent ID.
  EXPECT_EQ(Payload(0x41, {2}), (std::vector<uint8_t>{0xD3, 0x00, 0x00, 0x04, 0x10, 0x01}));
  EXPECT_EQ(Payload(0x41, {8}), (std::vector<uint8_t>{0x13, 0x40, 0x00, 0x04, 0x40, 0x03}));
  // Only the top two bits of the battery sensor's first byte are checked, and they must be clear.
  EXPECT_EQ(Payload(0x41, {9})[0] & 0xC0, 0x00);
  // An absent id gets six zero bytes.
  EXPECT_EQ(Payload(0x41, {13}), (std::vector<uint8_t>(6, 0)));
}

TEST_F(SimDemoHouse, InclusionRunsItsStatusSequence)
{
  // Starting the mode with callback 0x05 reports one status, 0x01, and nothing more until a button
  // is pressed.
  EXPECT_EQ(Statuses(host.Exchange(0x4A, {0xC1, 0x05}), 0x4A), (std::vector<uint8_t>{0x01}));
  // Pressing a member's button returns a text starting "error: ".
  EXPECT_EQ(host.module->Control("press 2", host.now).rfind("error: ", 0), 0u) << "already a member";
  host.module->Control("press 13", host.now);
  // One second covers the whole join: statuses 0x02, then 0x03 with the node and its info, then
  // 0x05.
  auto ev = host.Advance(1000);
  auto frames = SimTestHost::Frames(ev, 0x4A, FRAME_TYPE_REQ);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].P(1), 0x02);
  EXPECT_EQ(frames[1].P(1), 0x03);
  EXPECT_EQ(frames[1].P(2), 13);
  // Callback 0x05, status 0x03, node 13, a length of 7 and the seven bytes that follow.
  EXPECT_EQ(frames[1].Payload(), (std::vector<uint8_t>{0x05, 0x03, 13, 7, 0x04, 0x10, 0x01, 0x25, 0x72, 0x73, 0x86}));
  EXPECT_EQ(frames[2].P(1), 0x05);
  // The host stops the mode; the module answers DONE with the new node.
  auto done = SimTestHost::Frames(host.Exchange(0x4A, {0x05, 0x06}), 0x4A, FRAME_TYPE_REQ);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Payload(), (std::vector<uint8_t>{0x06, 0x06, 13, 0}));
  // With callback id 0 the stop produces exactly one event and no callback request.
  EXPECT_TRUE(host.Exchange(0x4A, {0x05, 0x00}).size() == 1) << "a stop without callback id only gets its ACK";
  EXPECT_TRUE(InNodeList(13));
  // Byte 4 of the new node's protocol info is 0x10, as for the switch at node 2.
  EXPECT_EQ(Payload(0x41, {13})[4], 0x10);
}

TEST_F(SimDemoHouse, StopWhileANodeJoinsFinishesThatNode)
{
  host.Exchange(0x4A, {0xC1, 0x05});
  host.module->Control("press 13", host.now);
  // Request without advancing: the stop arrives while node 13 is still joining, and the following
  // second runs the join to its end.
  auto ev = host.Request(0x4A, {0x05, 0x09});  // stop before NODE_FOUND
  auto more = host.Advance(1000);
  ev.insert(ev.end(), more.begin(), more.end());
  auto frames = SimTestHost::Frames(ev, 0x4A, FRAME_TYPE_REQ);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].P(1), 0x03);
  EXPECT_EQ(frames[2].Payload(), (std::vector<uint8_t>{0x09, 0x05, 13, 0})) << "PROTOCOL_DONE to the stop's callback";
  auto done = SimTestHost::Frames(host.Exchange(0x4A, {0x05, 0x0A}), 0x4A, FRAME_TYPE_REQ);
  ASSERT_EQ(done.size(), 1u);
  // A second stop, with callback 0x0A, then reports status 0x06 for node 13.
  EXPECT_EQ(done[0].Payload(), (std::vector<uint8_t>{0x0A, 0x06, 13, 0}));
  EXPECT_TRUE(InNodeList(13));
}

TEST_F(SimDemoHouse, ExclusionRemovesThePressedNode)
{
  // Exclusion with callback 0x07 first reports 0x01; pressing node 12 gives 0x02, then 0x03 with
  // the node id.
  EXPECT_EQ(Statuses(host.Exchange(0x4B, {0x01, 0x07}), 0x4B), (std::vector<uint8_t>{0x01}));
  host.module->Control("press 12", host.now);
  auto frames = SimTestHost::Frames(host.Advance(1000), 0x4B, FRAME_TYPE_REQ);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].P(1), 0x02);
  EXPECT_EQ(frames[1].P(1), 0x03);
  EXPECT_EQ(frames[1].P(2), 12);
  // Stopping with callback 0x08 reports 0x06 for node 12, after which it is gone from the init
  // mask.
  auto done = SimTestHost::Frames(host.Exchange(0x4B, {0x05, 0x08}), 0x4B, FRAME_TYPE_REQ);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].P(1), 0x06);
  EXPECT_EQ(done[0].P(2), 12);
  EXPECT_FALSE(InNodeList(12));
  EXPECT_EQ(host.module->Control("press 12", host.now).rfind("error: ", 0), 0u) << "no mode, not a member";
}

TEST_F(SimDemoHouse, RequestNodeInfoCompletesThenSendsTheNodeInformation)
{
  EXPECT_EQ(Payload(0x60, {13, 1}), (std::vector<uint8_t>{0})) << "not in the network";
  // For node 2 the response is 1 and the callback status 0x00, and one 0x49 update follows: 0x84,
  // the node, a length of 9 and nine bytes.
  auto ev = host.Exchange(0x60, {2, 0x31});
  EXPECT_EQ(SimTestHost::Frames(ev, 0x60, FRAME_TYPE_RES)[0].P(0), 1);
  EXPECT_EQ(Statuses(ev, 0x60), (std::vector<uint8_t>{0x00}));
  auto upd = SimTestHost::Frames(ev, 0x49, FRAME_TYPE_REQ);
  ASSERT_EQ(upd.size(), 1u);
  EXPECT_EQ(upd[0].Payload(),
            (std::vector<uint8_t>{0x84, 2, 9, 0x04, 0x10, 0x01, 0x25, 0x27, 0x72, 0x73, 0x85, 0x86}));
  // The unplugged node: NO_ACK and a failed update.
  ev = host.Exchange(0x60, {7, 0x32});
  EXPECT_EQ(Statuses(ev, 0x60), (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(SimTestHost::Frames(ev, 0x49, FRAME_TYPE_REQ).at(0).P(0), 0x81);
}

TEST_F(SimDemoHouse, VersionGetIsAnsweredWithTheNodesReport)
{
  // SendData of 0x86 0x11 to FLiRS node 8 with callback 0x09; the default 10 s advance collects
  // both the completion and the node's report.
  auto ev = host.Exchange(0x13, {8, 2, 0x86, 0x11, 0x25, 0x09});
  auto done = SimTestHost::Frames(ev, 0x13, FRAME_TYPE_REQ);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].P(1), 0x00);
  // The big-endian transmit time from bytes 2 and 3 must reach 100.
  EXPECT_GE(done[0].P(2) << 8 | done[0].P(3), 100) << "a FLiRS node is woken first";
  auto cmd = SimTestHost::Frames(ev, 0x04, FRAME_TYPE_REQ);
  ASSERT_EQ(cmd.size(), 1u);
  // The report arrives as a 0x04 request: 0x00, source node 8, length 7, then the seven command
  // bytes starting 0x86 0x12.
  EXPECT_EQ(cmd[0].Payload(), (std::vector<uint8_t>{0x00, 8, 7, 0x86, 0x12, 3, 4, 5, 3, 1}));
}

TEST_F(SimDemoHouse, RemoveFailedNodeOnlyRemovesANodeThatFailed)
{
  // Before any failed send to 7 the response byte is 0x08.
  EXPECT_EQ(Payload(0x61, {7, 1}), (std::vector<uint8_t>{0x08})) << "not on the failed list yet";
  host.Exchange(0x13, {7, 1, 0x00, 0x25, 0x02});  // fails: unplugged
  host.module->Control("plug 7", host.now);
  host.Exchange(0x13, {2, 1, 0x00, 0x25, 0x03});
  // Node 7 is plugged back in, so this removal gets response 0x00 and callback status 0x00.
  auto ev = host.Exchange(0x61, {7, 0x04});
  EXPECT_EQ(SimTestHost::Frames(ev, 0x61, FRAME_TYPE_RES)[0].P(0), 0x00);
  EXPECT_EQ(Statuses(ev, 0x61), (std::vector<uint8_t>{0x00})) << "answers again: ZW_NODE_OK";
  host.module->Control("unplug 7", host.now);
  // After another failed send, removal reports 0x01 and node 7 leaves the init mask.
  host.Exchange(0x13, {7, 1, 0x00, 0x25, 0x05});
  ev = host.Exchange(0x61, {7, 0x06});
  EXPECT_EQ(Statuses(ev, 0x61), (std::vector<uint8_t>{0x01}));
  EXPECT_FALSE(InNodeList(7));
}

TEST_F(SimDemoHouse, SetDefaultEmptiesTheNetworkAndTxTimersCount)
{
  host.Exchange(0x13, {2, 1, 0x00, 0x25, 0x02});
  // 0x38 returns 12 counters; the last one is above zero after a single send to node 2.
  auto timers = Payload(0x38);
  ASSERT_EQ(timers.size(), 12u);
  EXPECT_GT(timers[11], 0) << "100k channel";
  // After 0x37 all twelve bytes read zero.
  host.Exchange(0x37, {}, 0);
  EXPECT_EQ(Payload(0x38), std::vector<uint8_t>(12, 0));
  // 0x42 with callback 0x0B completes with that id; afterwards only node 1 is in the mask and the
  // home ID differs.
  auto ev = host.Exchange(0x42, {0x0B});
  auto done = SimTestHost::Frames(ev, 0x42, FRAME_TYPE_REQ);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].P(0), 0x0B);
  auto init = Payload(0x02);
  EXPECT_EQ(init[3], 0x01);
  EXPECT_EQ(init[4], 0x00);
  EXPECT_NE(Payload(0x20), (std::vector<uint8_t>{0xC0, 0xFF, 0xEE, 0x01, 0x01})) << "a new home ID";
}

TEST_F(SimDemoHouse, ScheduledReportsArriveFromTheirNodes)
{
  // 61 s of simulated time with no requests; only 0x04 requests are counted.
  auto ev = host.Advance(61000);
  auto cmds = SimTestHost::Frames(ev, 0x04, FRAME_TYPE_REQ);
  int meter = 0, basic = 0;
  for (const auto& c : cmds) {
    // Reports with bytes 0x32 0x02 from node 12 and 0x20 0x01 0xFF from node 9, each matched on
    // the source in byte 1.
    if (c.P(1) == 12 && c.P(3) == 0x32 && c.P(4) == 0x02) ++meter;
    if (c.P(1) == 9 && c.P(3) == 0x20 && c.P(4) == 0x01 && c.P(5) == 0xFF) ++basic;
  }
  EXPECT_EQ(meter, 2);  // at 15 s and 45 s
  EXPECT_EQ(basic, 1);  // at 20 s
}

}  // namespace

namespace {

// What a health test measures on each node of the demo house: failed frames
// out of 60, LWR repeaters, and the test frames that get through at power
// level 6 on the first link of the LWR (controller side or remote).
struct DemoNodeCase {
  uint8_t node;
  // Inclusive bounds on failed sends out of 60.
  int minFailed, maxFailed;
  // Expected byte 2 of the 0x92 response, the first repeater slot; 0 for every node but 11.
  uint8_t firstRepeater;
  int level6Acked;  // -1: not checked
};

// For each node: 60 sends, then the LWR's first repeater unless every send failed, then ten power
// level 6 test frames, sent by the controller with 0xBE or, for node 8, by the node itself.
TEST_F(SimDemoHouse, EveryHealthCategoryIsThere)
{
  const DemoNodeCase cases[] = {
      {2, 0, 0, 0, 10},   {3, 0, 0, 0, 10},   {4, 0, 0, 0, 10},   // GREEN
      {5, 0, 0, 0, 0},                                            // YELLOW: fails the power check
      {6, 18, 42, 0, -1},                                         // RED: lossy
      {7, 60, 60, 0, -1},                                         // FAILED: unplugged
      {8, 0, 0, 0, 10},                                           // FLiRS lock, tested from its side
      {10, 0, 0, 0, 10},  {11, 0, 0, 10, -1}, {12, 0, 0, 0, 10},  // 11 only through repeater 10
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.node));
    int failed = 0;
    for (int i = 0; i < 60; ++i) {
      // SendData of ten zero bytes with callback 0x01 and no clock advance.
      auto ev = host.Exchange(0x13, {c.node, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x25, 0x01}, 0);
      auto done = SimTestHost::Frames(ev, 0x13, FRAME_TYPE_REQ);
      ASSERT_EQ(done.size(), 1u);
      // Any nonzero status counts as a failure.
      failed += done[0].P(1) != 0;
    }
    EXPECT_GE(failed, c.minFailed);
    EXPECT_LE(failed, c.maxFailed);
    if (c.maxFailed < 60) {
      EXPECT_EQ(Payload(0x92, {c.node})[2], c.firstRepeater);
    }
    if (c.level6Acked < 0) continue;
    int acked = 0;
    if (c.node == 8) {  // a FLiRS node sends the test frames itself
      auto ev = host.Exchange(0x13, {8, 6, 0x73, 0x04, 1, 6, 0, 10, 0x05, 0x02});
      std::vector<SimEvent> rep;
      for (const auto& e : SimTestHost::Frames(ev, 0x04, FRAME_TYPE_REQ)) {
        if (e.P(1) == 8 && e.P(3) == 0x73) rep.push_back(e);  // scheduled reports of others may interleave
      }
      ASSERT_EQ(rep.size(), 1u);
      // Low byte of the acked count; ten fits in it.
      acked = rep[0].P(8);
    } else {
      for (int i = 0; i < 10; ++i) {
        // Callback 0x03; a status of 0 counts as acked.
        auto ev = host.Exchange(0xBE, {c.node, 6, 0x03}, 0);
        acked += SimTestHost::Frames(ev, 0xBE, FRAME_TYPE_REQ).at(0).P(1) == 0;
      }
    }
    EXPECT_EQ(acked, c.level6Acked);
  }
  // The battery sensor is not listening and not FLiRS: not under test.
  EXPECT_EQ(Payload(0x41, {9})[0] & 0x80, 0);
  EXPECT_EQ(Payload(0x41, {9})[1] & 0x60, 0);
}

// The link 1-5 is one-sided: the controller's frames hold to -2 dB, node 5's
// only at normal power; a link dead one way carries nothing that way.
TEST_F(SimDemoHouse, LinkMarginsAreKeptPerDirection)
{
  // Ten 0xBE test frames from the controller to node at level, counting those with status 0.
  auto controllerAcked = [&](uint8_t node, uint8_t level) {
    int acked = 0;
    for (int i = 0; i < 10; ++i) {
      auto ev = host.Exchange(0xBE, {node, level, 0x03}, 0);
      acked += SimTestHost::Frames(ev, 0xBE, FRAME_TYPE_REQ).at(0).P(1) == 0;
    }
    return acked;
  };
  // Has node test testNode at level with ten frames, then returns the low acked byte of the node's
  // own 0x73 report, or -1 with a failure when none came.
  auto nodeAcked = [&](uint8_t node, uint8_t testNode, uint8_t level) {
    auto ev = host.Exchange(0x13, {node, 6, 0x73, 0x04, testNode, level, 0, 10, 0x05, 0x02});
    for (const auto& e : SimTestHost::Frames(ev, 0x04, FRAME_TYPE_REQ))
      if (e.P(1) == node && e.P(3) == 0x73) return int(e.P(8));
    ADD_FAILURE() << "no report from node " << int(node);
    return -1;
  };
  // Node 5: the controller's frames hold at level 2 but not 4, and node 5's hold at level 0 but
  // not 2.
  EXPECT_EQ(controllerAcked(5, 2), 10);
  EXPECT_EQ(controllerAcked(5, 4), 0);
  EXPECT_EQ(nodeAcked(5, 1, 0), 10);
  EXPECT_EQ(nodeAcked(5, 1, 2), 0);
  // The same margin both ways where one number is given.
  EXPECT_EQ(controllerAcked(2, 9), 10);
  EXPECT_EQ(nodeAcked(2, 1, 9), 10);
  // "link A B A->B/B->A LOSS": 3's frames no longer reach the controller.
  EXPECT_EQ(host.module->Control("link 1 3 20/-5 0", host.now), "link 1-3 set");
  EXPECT_EQ(controllerAcked(3, 0), 10);
  EXPECT_EQ(nodeAcked(3, 1, 0), 0);
  // A margin part that is not a number is rejected with the error text.
  EXPECT_EQ(host.module->Control("link 3 1 20/x 0", host.now), "error: link margin and loss must be numbers");
}

}  // namespace
