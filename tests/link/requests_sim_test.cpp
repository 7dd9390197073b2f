// The host requests against the simulated module over a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "link/serialapi.h"
#include "tests/fixtures/sim_fixture.h"

namespace {

using ms = std::chrono::milliseconds;

std::mutex g_lock;
std::condition_variable g_cv;
std::vector<uint8_t> g_txStatus;
std::vector<std::vector<uint8_t>> g_updates;  // [status, node, info...]

void SendDataDone(uint8_t status, uint16_t)
{
  std::lock_guard<std::mutex> g(g_lock);
  g_txStatus.push_back(status);
  g_cv.notify_all();
}
void ControllerUpdate(uint8_t status, NodeId node, const uint8_t* info, uint8_t len)
{
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<uint8_t> u = {status, uint8_t(node)};
  u.insert(u.end(), info, info + len);
  g_updates.push_back(u);
  g_cv.notify_all();
}
void NodeInfoRequested(uint8_t) {}
void Command(uint8_t, NodeId, const uint8_t*, uint8_t) {}
void Bridge(uint8_t, NodeId, NodeId, const uint8_t*, const uint8_t*, uint8_t) {}
void LinkEvent(uint8_t) {}

TEST(RequestsAgainstSimulator, QueriesSendDataAndNodeInformation)
{
  CSimFixture sim;
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CSerialAPI api;
  ASSERT_TRUE(api.Open(sim.DevicePath(), 0, Command, Bridge, LinkEvent));
  api.SetApplicationControllerUpdate(ControllerUpdate);

  char version[100] = {};
  EXPECT_EQ(api.ZW_Version(version), 1);
  EXPECT_STREQ(version, "Z-Wave 4.05");

  uint8_t serialApiVersion = 0, flags = 0, maskLength = 0;
  NodeMask nodes = {};
  api.SerialAPI_GetInitData(&serialApiVersion, &flags, &maskLength, nodes);
  EXPECT_EQ(serialApiVersion, 5);
  EXPECT_EQ(maskLength, NODE_MASK_LENGTH);
  for (unsigned n = 1; n <= 12; ++n) EXPECT_EQ(IsNodeInMask(nodes, uint8_t(n)), 1) << "node " << n;
  EXPECT_EQ(IsNodeInMask(nodes, 13), 0) << "node 13 is not included yet";

  uint8_t homeId[4] = {}, ownId = 0;
  EXPECT_TRUE(api.ZW_MemoryGetID(homeId, &ownId));
  EXPECT_EQ(std::vector<uint8_t>(homeId, homeId + 4), (std::vector<uint8_t>{0xC0, 0xFF, 0xEE, 0x01}));
  EXPECT_EQ(ownId, 1);

  for (unsigned n = 1; n <= ZW_MAX_NODES; ++n) {
    if (!IsNodeInMask(nodes, uint8_t(n))) continue;
    uint8_t info[NODE_PROTOCOL_INFO_LENGTH] = {};
    EXPECT_TRUE(api.GetNodeProtocolInfo(uint8_t(n), info)) << "node " << n;
    EXPECT_NE(info[4], 0) << "generic device class of node " << n;
  }

  NodeMask neighbours = {};
  EXPECT_TRUE(api.ZW_GetRoutingInfo(2, neighbours, 0, 0));
  EXPECT_EQ(IsNodeInMask(neighbours, 1), 1) << "node 2 hears the controller";

  EXPECT_NE(api.ZW_SendData(2, std::vector<uint8_t>{0x20, 0x02}.data(), 2, 0x25, SendDataDone), 0);
  {
    std::unique_lock<std::mutex> lk(g_lock);
    ASSERT_TRUE(g_cv.wait_for(lk, ms(5000), [] { return !g_txStatus.empty(); }));
    EXPECT_EQ(g_txStatus[0], TRANSMIT_COMPLETE_OK);
  }
  uint8_t route[ROUTE_LENGTH] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(api.ZW_GetLastWorkingRoute(2, route), 1) << "a delivered frame leaves a last working route";
  EXPECT_NE(route[0], 0xAA);

  EXPECT_NE(api.ZW_RequestNodeInfo(3, NodeInfoRequested), 0);
  {
    std::unique_lock<std::mutex> lk(g_lock);
    ASSERT_TRUE(g_cv.wait_for(lk, ms(5000), [] {
      for (auto& u : g_updates)
        if (u[1] == 3) return true;
      return false;
    }));
    for (auto& u : g_updates) {
      if (u[1] != 3) continue;
      // basic, generic, specific, then the command classes (0x26 for the dimmer)
      ASSERT_GE(u.size(), 6u);
      EXPECT_EQ(u[3], 0x11) << "generic class of the kitchen dimmer";
      EXPECT_NE(std::find(u.begin() + 5, u.end(), 0x26), u.end());
    }
  }
  api.Close();
}

}  // namespace
