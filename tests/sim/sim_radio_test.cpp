// Route choice, last working routes, neighbour masks and power level tests.
#include <gtest/gtest.h>

#include "tests/sim/sim_test_host.h"

namespace {

// 2 and 3 repeat for 4, which the controller cannot hear; 5 is a FLiRS lock,
// 6 a battery sensor.
const char* const kDiamond = R"({
  "controller": {"nodeId": 1},
  "nodes": [
    {"id": 2, "commandClasses": ["0x73", "0x86"]},
    {"id": 3, "commandClasses": ["0x73", "0x86"]},
    {"id": 4, "commandClasses": ["0x73", "0x86"]},
    {"id": 5, "listening": false, "routing": false, "flirs": "250ms", "commandClasses": ["0x73"]},
    {"id": 6, "listening": false, "routing": false}
  ],
  "links": [
    {"a": 1, "b": 2, "margin": 20}, {"a": 1, "b": 3, "margin": 20},
    {"a": 2, "b": 4, "margin": 20}, {"a": 3, "b": 4, "margin": 20},
    {"a": 1, "b": 5, "margin": 20}, {"a": 2, "b": 5, "margin": 20},
    {"a": 1, "b": 6, "margin": 10}, {"a": 2, "b": 6, "margin": 10}
  ]
})";

// Result of one SendTo: status keeps 0xFF and txUnits 0 when no completion request was collected,
// and lwr stays empty when no 0x92 response came.
struct SendOutcome {
  uint8_t status = 0xFF;
  uint16_t txUnits = 0;
  std::vector<uint8_t> lwr;  // 0x92 response payload
};

// Sends SendData (0x13) to node with callback id 0x42 and no clock advance, reads the status and
// transmit time from the completion, then asks 0x92 for the node's route. For node 4 with the
// default data the request payload is {4, 1, 0x00, 0x25, 0x42}.
SendOutcome SendTo(SimTestHost& host, uint8_t node, std::vector<uint8_t> data = {0x00})
{
  std::vector<uint8_t> p{node, uint8_t(data.size())};
  p.insert(p.end(), data.begin(), data.end());
  p.push_back(0x25);
  p.push_back(0x42);
  // With 0 ms only output due at the current time is collected, so the completion must come
  // without moving the clock.
  auto ev = host.Exchange(0x13, p, 0);
  SendOutcome out;
  auto done = SimTestHost::Frames(ev, 0x13, FRAME_TYPE_REQ);
  if (!done.empty()) {
    EXPECT_EQ(done[0].P(0), 0x42);
    out.status = done[0].P(1);
    // Big-endian from payload bytes 2 and 3: 0x00, 0x1A gives 26.
    out.txUnits = uint16_t(done[0].P(2) << 8 | done[0].P(3));
  }
  auto lwr = SimTestHost::Frames(host.Exchange(0x92, {node}, 0), 0x92, FRAME_TYPE_RES);
  if (!lwr.empty()) out.lwr = lwr[0].Payload();
  return out;
}

// Builds the expected 0x92 payload: node, the has byte, exactly four repeater slots, then speed.
// Route(4, 1, {2}) gives {4, 1, 2, 0, 0, 0, 3}.
std::vector<uint8_t> Route(uint8_t node, uint8_t has, std::vector<uint8_t> reps, uint8_t speed = 3)
{
  std::vector<uint8_t> r{node, has};
  // Pads with zeros to four slots; a longer list would be cut to four.
  reps.resize(4, 0);
  r.insert(r.end(), reps.begin(), reps.end());
  r.push_back(speed);
  return r;
}

TEST(SimRoutes, FirstRouteBecomesLwrAndLossMovesItToAnotherRoute)
{
  SimTestHost host(kDiamond);
  auto none = SimTestHost::Frames(host.Exchange(0x92, {4}, 0), 0x92, FRAME_TYPE_RES);
  EXPECT_EQ(none.at(0).Payload(), Route(4, 0, {}, 0)) << "no LWR before the first frame";
  SendOutcome first = SendTo(host, 4);
  EXPECT_EQ(first.status, 0x00);
  EXPECT_EQ(first.lwr, Route(4, 1, {2}));
  // Link 2-4 dies: the LWR fails, the route through 3 works and becomes the LWR.
  host.module->Control("link 2 4 20 1.0", host.now);
  SendOutcome second = SendTo(host, 4);
  EXPECT_EQ(second.status, 0x00);
  EXPECT_EQ(second.lwr, Route(4, 1, {3}));
  EXPECT_GT(second.txUnits, first.txUnits) << "a failed attempt costs time";
  // Both repeaters gone: NO_ACK and the LWR stays.
  host.module->Control("unplug 3", host.now);
  SendOutcome third = SendTo(host, 4);
  EXPECT_EQ(third.status, 0x01);
  EXPECT_EQ(third.lwr, Route(4, 1, {3}));
}

// After 0x90 with 1, the LWR through 2 stays even once the 2-4 link loses every frame; after 0x90
// with 0 the next send moves it to 3. Then each 0x93 set is tried, and only the first is accepted.
TEST(SimRoutes, LockedRouteKeepsTheLwrAndSetLwrIsChecked)
{
  SimTestHost host(kDiamond);
  SendTo(host, 4);
  host.Exchange(0x90, {1}, 0);
  host.module->Control("link 2 4 20 1.0", host.now);
  EXPECT_EQ(SendTo(host, 4).lwr, Route(4, 1, {2}));
  host.Exchange(0x90, {0}, 0);
  EXPECT_EQ(SendTo(host, 4).lwr, Route(4, 1, {3}));
  // Each set is node, four repeater slots and a speed byte; result is the expected byte 1 of the
  // 0x93 response.
  struct {
    std::vector<uint8_t> set;
    uint8_t result;
  } cases[] = {
      {{4, 2, 0, 0, 0, 2}, 1},   // through 2 at 40k
      {{4, 0, 2, 0, 0, 3}, 0},   // a gap
      {{4, 4, 0, 0, 0, 3}, 0},   // the node itself
      {{4, 99, 0, 0, 0, 3}, 0},  // unknown repeater
      {{1, 0, 0, 0, 0, 3}, 0},   // the controller
  };
  for (const auto& c : cases) {
    auto res = SimTestHost::Frames(host.Exchange(0x93, c.set, 0), 0x93, FRAME_TYPE_RES);
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].P(1), c.result) << int(c.set[1]) << "," << int(c.set[2]);
  }
  auto lwr = SimTestHost::Frames(host.Exchange(0x92, {4}, 0), 0x92, FRAME_TYPE_RES);
  // The rejected sets leave the LWR as the first case put it: through 2 with speed byte 2.
  EXPECT_EQ(lwr[0].Payload(), Route(4, 1, {2}, 2));
}

TEST(SimRoutes, LossyLinkGivesRepeatableRouteChangesFromTheSeed)
{
  // Each run builds a fresh host from the seed, makes both repeater links to 4 lose half their
  // frames, and records the first repeater slot of the LWR after each of 40 sends.
  auto run = [](uint64_t seed) {
    SimTestHost host(kDiamond, seed);
    host.module->Control("link 2 4 20 0.5", host.now);
    host.module->Control("link 3 4 20 0.5", host.now);
    std::vector<uint8_t> lwrs;
    for (int i = 0; i < 40; ++i) lwrs.push_back(SendTo(host, 4).lwr[2]);
    return lwrs;
  };
  const auto a = run(7);
  // Equal seeds must give equal sequences.
  EXPECT_EQ(a, run(7));
  int changes = 0;
  // Counts adjacent differences: {2, 2, 3, 2} gives 2.
  for (size_t i = 1; i < a.size(); ++i) changes += a[i] != a[i - 1];
  EXPECT_GT(changes, 0);
}

TEST(SimNeighbours, MasksWithAndWithoutNonRepeatersAndBadRoutes)
{
  SimTestHost host(kDiamond);
  // Asks 0x80 for the node's neighbour mask and turns it into ids: node n is bit (n - 1) % 8 of
  // byte (n - 1) / 8, so node 6 is bit 5 of byte 0.
  auto mask = [&](uint8_t node, uint8_t removeBad, uint8_t removeNonRep) {
    auto res = SimTestHost::Frames(host.Exchange(0x80, {node, removeBad, removeNonRep}, 0), 0x80, FRAME_TYPE_RES);
    EXPECT_EQ(res.size(), 1u);
    std::vector<int> ids;
    for (int n = 1; n <= 232; ++n) {
      if (res[0].P(size_t((n - 1) / 8)) >> ((n - 1) % 8) & 1) ids.push_back(n);
    }
    // A three-byte header plus a 29-byte mask, covering ids 1 to 232.
    EXPECT_EQ(res[0].frame.size(), 3u + 29u);
    return ids;
  };
  EXPECT_EQ(mask(2, 0, 0), (std::vector<int>{1, 4, 5, 6}));
  // Nodes 5 and 6 are declared with routing false, so removing non-repeaters drops them.
  EXPECT_EQ(mask(2, 0, 1), (std::vector<int>{1, 4}));
  EXPECT_EQ(mask(4, 0, 0), (std::vector<int>{2, 3}));
  EXPECT_EQ(mask(1, 0, 1), (std::vector<int>{2, 3}));
  // An unknown node gets an all-zero mask.
  EXPECT_TRUE(mask(77, 0, 0).empty());
  // A failed hop marks the link bad until a frame gets through it again.
  host.module->Control("link 2 4 20 1.0", host.now);
  SendTo(host, 4);
  // removeBad drops 4 from node 2's list after the failed hop; the plain mask still shows it.
  EXPECT_EQ(mask(2, 1, 0), (std::vector<int>{1, 5, 6}));
  EXPECT_EQ(mask(2, 0, 0), (std::vector<int>{1, 4, 5, 6}));
}

TEST(SimNeighbours, NeighbourUpdateReportsStartedThenDoneOrFailed)
{
  SimTestHost host(kDiamond);
  host.module->Control("link 3 5 20 0", host.now);
  // The default 10000 ms advance lets both callback requests arrive; byte 1 of each is the status.
  auto ev = SimTestHost::Frames(host.Exchange(0x48, {3, 9}), 0x48, FRAME_TYPE_REQ);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].P(1), 0x21);
  EXPECT_EQ(ev[1].P(1), 0x22);
  // The lock is not listening: the discovery does not find it.
  auto res = SimTestHost::Frames(host.Exchange(0x80, {3, 0, 0}, 0), 0x80, FRAME_TYPE_RES);
  EXPECT_EQ(res[0].P(0), 0x09);  // nodes 1 and 4
  host.module->Control("unplug 3", host.now);
  // Once 3 is unplugged the second status is 0x23 instead of 0x22.
  ev = SimTestHost::Frames(host.Exchange(0x48, {3, 10}), 0x48, FRAME_TYPE_REQ);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].P(1), 0x21);
  EXPECT_EQ(ev[1].P(1), 0x23);
}

struct PowerCase {
  const char* name;
  double margin;
  int expectAcked;  // -1: some but not all
};

class SimPowerLevel : public ::testing::TestWithParam<PowerCase> {};

// Node 2 tests its link to 4 at power level 6 with 10 frames; the margin decides.
TEST_P(SimPowerLevel, ReportCountsTheAcknowledgedTestFrames)
{
  const PowerCase& c = GetParam();
  SimTestHost host(kDiamond);
  // std::to_string renders the margin as, for example, "8.000000"; the loss is 0, so only the
  // margin decides.
  host.module->Control("link 2 4 " + std::to_string(c.margin) + " 0", host.now);
  // SendData to node 2 of six bytes: 0x73, 0x04, test node 4, level 6, count 0x00 0x0A (10
  // frames), then 0x05 and callback 0x11.
  std::vector<uint8_t> set{2, 6, 0x73, 0x04, 4, 6, 0x00, 0x0A, 0x05, 0x11};
  // The default 10000 ms advance collects the node's report, which arrives as a 0x04 request.
  auto ev = host.Exchange(0x13, set);
  auto reports = SimTestHost::Frames(ev, 0x04, FRAME_TYPE_REQ);
  ASSERT_EQ(reports.size(), 1u);
  const auto& r = reports[0];
  EXPECT_EQ(r.P(1), 2);  // from node 2
  ASSERT_EQ(r.P(2), 6);
  EXPECT_EQ(r.P(3), 0x73);
  EXPECT_EQ(r.P(4), 0x06);
  EXPECT_EQ(r.P(5), 4);
  // The acked count is big-endian in bytes 7 and 8; byte 6 must be 1 when any frame was acked and
  // 0 otherwise.
  const int acked = r.P(7) << 8 | r.P(8);
  if (c.expectAcked >= 0) {
    EXPECT_EQ(acked, c.expectAcked);
  } else {
    EXPECT_GT(acked, 0);
    EXPECT_LT(acked, 10);
  }
  EXPECT_EQ(r.P(6), acked > 0 ? 1 : 0);
}

// Margins 20 and 8 ack all ten frames, 7 some, 6 and 4 none; the lambda names each instance after
// its case.
INSTANTIATE_TEST_SUITE_P(
    Margins, SimPowerLevel,
    ::testing::Values(PowerCase{"Strong", 20, 10}, PowerCase{"JustEnough", 8, 10}, PowerCase{"Marginal", 7, -1},
                      PowerCase{"TooWeak", 6, 0}, PowerCase{"Weak", 4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimPowerLevel, NodeWithoutTheClassIgnoresTheTestAndControllerTestFramesUseItsLink)
{
  SimTestHost host(kDiamond);
  // Node 6 (battery) is asleep; the set command is not even acknowledged.
  auto ev = host.Exchange(0x13, {6, 6, 0x73, 0x04, 1, 6, 0x00, 0x0A, 0x05, 0x12});
  // Completion status 0x01, and no report comes from the sleeping node.
  EXPECT_EQ(SimTestHost::Frames(ev, 0x13, FRAME_TYPE_REQ)[0].P(1), 0x01);
  EXPECT_TRUE(SimTestHost::Frames(ev, 0x04, FRAME_TYPE_REQ).empty());
  // Controller-side test frames over the direct link: 8 dB carry level 6, not level 9; 4 is out of reach.
  host.module->Control("link 1 2 8 0", host.now);
  // Each 0xBE is node, level, callback 0x20; byte 1 of its callback request is the status: 0 at
  // level 6 and 1 at level 9 over the 8 dB link, and 1 for node 4, which has no link to the
  // controller.
  for (auto [node, level, status] : {std::tuple{2, 6, 0}, std::tuple{2, 9, 1}, std::tuple{4, 0, 1}}) {
    auto done = SimTestHost::Frames(host.Exchange(0xBE, {uint8_t(node), uint8_t(level), 0x20}), 0xBE, FRAME_TYPE_REQ);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].P(1), status) << node << "@" << level;
  }
  // 0x17 with 6 is answered with 6, and 0xBA then reports 6.
  auto rf = SimTestHost::Frames(host.Exchange(0x17, {6}, 0), 0x17, FRAME_TYPE_RES);
  EXPECT_EQ(rf[0].P(0), 6);
  EXPECT_EQ(SimTestHost::Frames(host.Exchange(0xBA, {}, 0), 0xBA, FRAME_TYPE_RES)[0].P(0), 6);
}

}  // namespace

namespace {

TEST(SimRoutes, RadioEmulationDelaysTheCompletionByItsTransmitTime)
{
  SimTestHost host(kDiamond);
  host.module->Control("emulate radio on", host.now);
  // Request does not advance the clock, so only the response arrives now; the completion waits for
  // the emulated transmit time.
  auto ev = host.Request(0x13, {5, 1, 0x00, 0x25, 0x09});  // the 250 ms FLiRS lock
  EXPECT_EQ(SimTestHost::Frames(ev, 0x13, FRAME_TYPE_RES).size(), 1u);
  EXPECT_TRUE(SimTestHost::Frames(ev, 0x13, FRAME_TYPE_REQ).empty());
  // 249 ms is short of the 260 ms total; the next 100 ms cover it.
  EXPECT_TRUE(SimTestHost::Frames(host.Advance(249), 0x13, FRAME_TYPE_REQ).empty());
  auto done = SimTestHost::Frames(host.Advance(100), 0x13, FRAME_TYPE_REQ);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].P(2) << 8 | done[0].P(3), 26);  // 250 ms beam + 10 ms frame and ACK, in 10 ms units
}

}  // namespace
