// A modern stick's radio figures in the simulator: the Serial API setup, the
// background RSSI and the extended transmit status computed from the link
// model; an old module (the figures off in the network file) sends none.
#include <gtest/gtest.h>

#include <string>

#include "sim/simulator.h"
#include "tests/sim/sim_test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string OldModuleListingSetup()
{
  std::string s = CSimulator::DemoNetworkJson();
  const std::string on = "\"signalReports\": true";
  s.replace(s.find(on), on.size(), "\"signalReports\": false, \"supportedFunctions\": [\"0x0B\", \"0x13\"]");
  return s;
}

Bytes Payload(SimTestHost& host, uint8_t func, Bytes args = {})
{
  auto res = SimTestHost::Frames(host.Exchange(func, std::move(args), 0), func, FRAME_TYPE_RES);
  return res.empty() ? Bytes{} : res[0].Payload();
}

// The completion of a SendData to `node` with callback id 1.
Bytes Completion(SimTestHost& host, uint8_t node)
{
  auto done = SimTestHost::Frames(host.Exchange(0x13, {node, 1, 0x00, 0x25, 0x01}), 0x13, FRAME_TYPE_REQ);
  return done.empty() ? Bytes{} : done[0].Payload();
}

TEST(SimSignal, ModernStickReportsFromItsLinkModel)
{
  SimTestHost host{CSimulator::DemoNetworkJson()};
  EXPECT_EQ(Completion(host, 11).size(), 4u) << "no extended status before the host asks for it";
  EXPECT_EQ(Payload(host, 0x0B, {0x01}), (Bytes{0x01, 0x03}));
  EXPECT_EQ(Payload(host, 0x0B, {0x02, 0x01}), (Bytes{0x02, 0x01}));
  EXPECT_EQ(Payload(host, 0x0B, {0x40}), (Bytes{0x00})) << "unknown sub-command";
  EXPECT_EQ(Payload(host, 0x3B), (Bytes{0x9C, 0x9D, 0x9B}));  // -100, -99, -101 dBm

  // Node 11 through repeater 10: links 1-10 (margin 12) and 10-11 (margin 15)
  // over a -100 dBm channel need 6 dB to decode: -82 and -79 dBm.
  const Bytes done = Completion(host, 11);
  ASSERT_EQ(done.size(), 2u + 2u + 22u);
  EXPECT_EQ(Bytes(done.begin() + 4, done.end()),
            (Bytes{0x01, 0xAE, 0xB1, 0x7F, 0x7F, 0x7F, 0x00, 0x00, 0x01, 10,   0,
                   0,    0,    0x03, 0x01, 0x00, 0x00, 0x00, 0x9C, 0x00, 0xB1, 0x9C}));
  // Node 6 hears our frame over its own noise (-86 dBm).
  const Bytes porch = Completion(host, 6);
  ASSERT_EQ(porch.size(), 26u);
  EXPECT_EQ(porch.back(), 0xAA);
}

TEST(SimSignal, ModuleListingSetupWithoutTheFeature)
{
  SimTestHost host{OldModuleListingSetup()};
  EXPECT_EQ(Payload(host, 0x0B, {0x01}), (Bytes{0x01, 0x01})) << "only get-supported listed";
  EXPECT_EQ(Payload(host, 0x0B, {0x02, 0x01}), (Bytes{0x00}));
  EXPECT_TRUE(Payload(host, 0x3B).empty());
  EXPECT_EQ(Completion(host, 2).size(), 4u);
}

TEST(SimSignal, RestartForgetsTheCompletionAndTheSetup)
{
  SimTestHost host{CSimulator::DemoNetworkJson()};
  Payload(host, 0x0B, {0x02, 0x01});
  EXPECT_EQ(host.module->Control("fault restart 1", host.now), "fault restart 1");
  auto ev = host.Exchange(0x13, {2, 1, 0x00, 0x25, 0x01});
  EXPECT_TRUE(SimTestHost::Frames(ev, 0x13, FRAME_TYPE_REQ).empty()) << "no completion";
  auto started = SimTestHost::Frames(ev, 0x0A, FRAME_TYPE_REQ);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].P(0), 0x03) << "watchdog reset";
  EXPECT_EQ(Completion(host, 2).size(), 4u) << "the setup was forgotten";
  EXPECT_EQ(host.module->Control("restart 5", host.now), "module restarted");
}

}  // namespace
