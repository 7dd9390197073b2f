/*
 * Runs network commands against a scripted serial module behind a pseudo-terminal. Each command
 * runs on its own thread while the test thread reads the requests it sends, checks them and writes
 * the module's responses and callback frames. The tests then check log lines, window rows and
 * buttons, and the shared tables the commands fill: listening nodes, FlirsFlags, NodeClass and
 * NodeTable. Inclusion mode, ModuleCapabilities and CurrentNodeId are program-wide, so tests end a
 * running mode first and set the current node back to 1 after changing it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "link/serialapi.h"
#include "network/commands.h"
#include "network/incoming.h"
#include "network/inclusion.h"
#include "network/network_init.h"
#include "network/node_table.h"
#include "services/logging.h"
#include "tests/fixtures/pty_peer.h"
#include "tests/network/network_test_util.h"

namespace {

// Link events play no part in these tests.
void IgnoreLinkEvent(uint8_t) {}

// Node masks count from node 1: node id sets bit (id-1)%8 of byte (id-1)/8, so node 9 is bit 0 of
// byte 1.
void SetBit(std::vector<uint8_t>& mask, unsigned id) { mask[(id - 1) / 8] |= 1u << ((id - 1) % 8); }

// The program's link opened on a scripted module; the command under test runs
// on its own thread while the test thread answers for the module.
class NetworkPeer : public testing::Test {
 protected:
  void SetUp() override
  {
    TheLogging().SetStdoutEcho(false);
    ASSERT_TRUE(peer.Ok());
    // The link opens on the peer's path with the program's frame handlers; reading the ACK next
    // leaves the peer at the command's first request.
    ASSERT_TRUE(TheSerialAPI().Open(peer.Path(), 0, ApplicationCommandHandler, ApplicationCommandHandler_Bridge,
                                    IgnoreLinkEvent));
    peer.ExpectAck();  // the host's ACK at opening
  }
  void TearDown() override
  {
    // A command thread still running after a failed check is joined before the link closes under
    // it.
    if (command.joinable()) command.join();
    TheSerialAPI().Close();
  }
  // Only one command runs at a time: Finish must come before the next Run, since assigning to a
  // joinable std::thread terminates the program.
  template <typename Fn>
  void Run(Fn fn)
  {
    command = std::thread(fn);
  }
  void Finish() { command.join(); }

  PtyPeer peer;
  CScopedRecordingWindow window;
  std::thread command;
};

TEST_F(NetworkPeer, InitReadsControllerSwitchAndFlirsLock)
{
  // Init's requests come in a fixed order, and each is answered before the next is read.
  Run([] { NetworkManagement_Init(true); });
  peer.ExpectRequest(0x20);
  // This answer gives HomeID C0FFEE01 and NodeID 001 in the log.
  peer.Respond(0x20, {0xC0, 0xFF, 0xEE, 0x01, 0x01});
  peer.ExpectRequest(0x56);
  peer.Respond(0x56, {0x01});
  peer.ExpectRequest(0x02);
  std::vector<uint8_t> initData = {0x05, 0x08, 29};
  std::vector<uint8_t> mask(29, 0);
  SetBit(mask, 1);
  SetBit(mask, 5);
  SetBit(mask, 9);
  initData.insert(initData.end(), mask.begin(), mask.end());
  // The init reply carries a 29-byte node mask with nodes 1, 5 and 9 set; each node's protocol
  // info is then read in node order.
  peer.Respond(0x02, initData);
  peer.ExpectRequest(0x05);
  peer.Respond(0x05, {0x08});
  // The first byte of each protocol info decides the TRUE or FALSE listening column. Node 9
  // answers FALSE with 0x40 in its second byte, which the log prints and which sets FlirsFlags[8];
  // it still counts among the listening nodes, while node 1, the module's own id, does not.
  const std::vector<std::vector<uint8_t>> protocolInfo = {{0x80, 0x00, 0x00, 0x02, 0x02, 0x01},
                                                          {0xC0, 0x00, 0x00, 0x04, 0x10, 0x01},
                                                          {0x00, 0x40, 0x00, 0x04, 0x40, 0x03}};
  const uint8_t nodes[] = {1, 5, 9};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(peer.ExpectRequest(0x41), std::vector<uint8_t>{nodes[i]});
    peer.Respond(0x41, protocolInfo[i]);
  }
  peer.ExpectRequest(0x07);
  // Every essential function is marked with the same bit layout from byte 8, so Init logs that
  // essential functionality is supported and enables the command buttons.
  std::vector<uint8_t> capabilities(40, 0);
  capabilities[0] = 1;
  for (uint8_t f : NETWORK_ESSENTIAL_FUNCTIONS) capabilities[8 + (f - 1) / 8] |= 1u << ((f - 1) % 8);
  peer.Respond(0x07, capabilities);
  Finish();

  EXPECT_EQ(LoggedLines(*window),
            (std::vector<std::string>{"SUC ID 001", "Device HomeID C0FFEE01, NodeID 001",
                                      "Device is Primary Controller in a SUC network, (Real primary)",
                                      "Node 001 TRUE  00 Static Controller", "Node 005 TRUE  00 Binary Switch",
                                      "Node 009 FALSE 40 Entry Control", "Listening nodes registered 2",
                                      "NetworkManagement_Init: Essential functionality supported"}));
  ASSERT_EQ(ListeningNodeCount, 2);
  EXPECT_EQ(ListeningNodes[0], 5);
  EXPECT_EQ(ListeningNodes[1], 9);
  EXPECT_EQ(FlirsFlags[8], 1);
  EXPECT_EQ(FlirsFlags[4], 0);
  EXPECT_EQ(RepeaterCount, 1);
  EXPECT_EQ(NodeClass.Get(9), 0x40);
  EXPECT_EQ(NodeTable.Get(5).capability, 0xC0);
  ASSERT_EQ(window->NodeRows().size(), 3u);
  EXPECT_EQ(window->NodeRows()[2].listening, "FALSE");
  EXPECT_TRUE(window->CommandButtonsEnabled());
}

TEST_F(NetworkPeer, BasicSetAlternatesAndStopAddReachesTheModule)
{
  Run([] {
    for (int i = 0; i < 3; ++i) SendBasicSetCommand();
  });
  // Each request carries the value at payload[4]; successive values differ by XOR 0xFF and the
  // third equals the first, so the value alternates.
  std::vector<uint8_t> values;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> payload = peer.ExpectRequest(0x13);
    ASSERT_GE(payload.size(), 7u);
    EXPECT_EQ(payload[1], 3);     // data length
    EXPECT_EQ(payload[5], 0x25);  // transmit options
    values.push_back(payload[4]);
    peer.Respond(0x13, {0x01});
  }
  Finish();
  EXPECT_EQ(values[0] ^ values[1], 0xFF);
  EXPECT_EQ(values[0], values[2]);

  // A mode left on elsewhere is ended first so the next toggle starts Add. The start request
  // begins with 0xC1; the stop carries 0x05.
  if (CurrentInclusionMode() != InclusionMode::None) ToggleAddNode();
  ToggleAddNode();
  std::vector<uint8_t> start = peer.ExpectRequest(0x4A);
  ASSERT_FALSE(start.empty());
  EXPECT_EQ(start[0], 0xC1);
  ToggleAddNode();
  std::vector<uint8_t> stop = peer.ExpectRequest(0x4A);
  ASSERT_EQ(stop.size(), 2u);
  EXPECT_EQ(stop[0], 0x05);
  EXPECT_NE(stop[1], 0x00);  // with a callback: the module's last statuses still count
}

// "Stop Add" / "Stop Remove" while the module is already busy with a node: the
// module finishes that node, and its last statuses must still reach the node
// list and NodeClass.
struct StopCase {
  const char* name;
  uint8_t funcId;
  // Toggle for this mode; it returns true when it sent a request to the module.
  bool (*toggle)();
  uint8_t statusAfterStop;  // ADD_NODE_STATUS_PROTOCOL_DONE or REMOVE_NODE_STATUS_REMOVING_SLAVE
  uint8_t doneClass;        // NodeClass of node 13 at the end
  bool rowAfter;            // node 13 listed at the end
  const char* lastCall;     // the window operation that ends the handling of DONE
  // Button whose caption must return to idleCaption once the mode ends.
  int buttonId;
  const char* idleCaption;
};

class StopDuringModuleWork : public NetworkPeer, public testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringModuleWork, TheModulesLastStatusesStillCount)
{
  const StopCase& c = GetParam();
  // A mode another test left running is ended first; its stop is read off.
  if (CurrentInclusionMode() == InclusionMode::Add && ToggleAddNode()) peer.ExpectRequest(0x4A);
  if (CurrentInclusionMode() == InclusionMode::Remove && ToggleRemoveNode()) peer.ExpectRequest(0x4B);
  const std::vector<uint8_t> info = {0x04, 0x10, 0x01, 0x25};
  // Node 13 starts without a class for Add; for Remove it first gets a class and a row, so removal
  // has something to take away.
  NodeClass.Set(13, 0);
  if (c.funcId == 0x4B) {
    NodeClass.Set(13, 0x10);
    NodeList_AddRow(13, "Binary Switch", true);
  }
  ASSERT_TRUE(c.toggle());
  // The start request is two bytes, the second being the callback id the peer must echo in each
  // status frame.
  const std::vector<uint8_t> start = peer.ExpectRequest(c.funcId);
  ASSERT_EQ(start.size(), 2u);
  peer.Request(c.funcId, {start[1], 0x01, 0, 0});  // LEARN_READY
  peer.Request(c.funcId, {start[1], 0x02, 0, 0});  // NODE_FOUND
  if (c.funcId == 0x4A) {
    std::vector<uint8_t> adding = {start[1], ADD_NODE_STATUS_ADDING_SLAVE, 13, uint8_t(info.size())};
    adding.insert(adding.end(), info.begin(), info.end());
    peer.Request(c.funcId, adding);
  }
  ASSERT_TRUE(c.toggle());  // the user stops while the module works on node 13
  const std::vector<uint8_t> stop = peer.ExpectRequest(c.funcId);
  ASSERT_EQ(stop.size(), 2u);
  EXPECT_EQ(stop[0], 0x05);
  // Stopping clears the mode at once, yet the status that follows still concerns the node in work.
  EXPECT_EQ(CurrentInclusionMode(), InclusionMode::None);
  std::vector<uint8_t> report = {stop[1], c.statusAfterStop, 13, uint8_t(info.size())};
  report.insert(report.end(), info.begin(), info.end());
  peer.Request(c.funcId, report);
  const std::vector<uint8_t> secondStop = peer.ExpectRequest(c.funcId);  // the handler asks for the final status
  ASSERT_EQ(secondStop.size(), 2u);
  EXPECT_EQ(secondStop[0], 0x05);
  peer.Request(c.funcId, {secondStop[1], 0x06, 13, 0});            // DONE
  const std::vector<uint8_t> last = peer.ExpectRequest(c.funcId);  // the DONE handler's stop
  ASSERT_EQ(last.size(), 2u);
  // The DONE handler's stop carries callback id 0, so no further status is expected.
  EXPECT_EQ(last[1], 0x00);
  if (c.funcId == 0x4A) {  // the new row reads the node's protocol info
    EXPECT_EQ(peer.ExpectRequest(0x41), std::vector<uint8_t>{13});
    peer.Respond(0x41, {0xD3, 0x00, 0x00, 0x04, 0x10, 0x01});
  }
  // Status frames are handled off the test thread, so the test waits for the call that ends DONE
  // before checking the tables.
  EXPECT_TRUE(window->WaitForCall(c.lastCall, std::chrono::seconds(5))) << c.lastCall;
  EXPECT_EQ(NodeClass.Get(13), c.doneClass);
  EXPECT_EQ(NodeList_FindRow(13) >= 0, c.rowAfter);
  EXPECT_EQ(window->ButtonText(c.buttonId), c.idleCaption);
  EXPECT_EQ(CurrentInclusionMode(), InclusionMode::None);
}

// Add ends with node 13 classed 0x10 from its info and listed; Remove ends with class 0 and no
// row.
INSTANTIATE_TEST_SUITE_P(
    Modes, StopDuringModuleWork,
    testing::Values(StopCase{"StopAdd", 0x4A, ToggleAddNode, ADD_NODE_STATUS_PROTOCOL_DONE, 0x10, true,
                             "NodeList_AddRow(13", CONTROL_ID_ADD_NODE, "Add Node"},
                    StopCase{"StopRemove", 0x4B, ToggleRemoveNode, REMOVE_NODE_STATUS_REMOVING_SLAVE, 0, false,
                             "NodeList_RemoveNode(13)", CONTROL_ID_REMOVE_NODE, "Remove Node"}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(NetworkPeer, LwrInjectionReadsRepeatersAndSpeed)
{
  // Function 0x93 is marked supported so the command sends its request.
  ModuleCapabilities[8 + (0x93 - 1) / 8] |= 1u << ((0x93 - 1) % 8);
  CurrentNodeId.store(12);
  // A 0 ends the repeater list and the rest go out as 0, so inputs 5, 7, 0 and 2 give repeaters 5,
  // 7, 0, 0 and speed 2, logged as 40k.
  window->ScriptInputLine("5");
  window->ScriptInputLine("7");
  window->ScriptInputLine("0");
  window->ScriptInputLine("2");
  Run([] { InjectLwrCommand(); });
  EXPECT_EQ(peer.ExpectRequest(0x92), std::vector<uint8_t>{12});
  // The existing route answer, repeater 3 at speed 3, is logged as 003,000,000,000 at 100k.
  peer.Respond(0x92, {12, 0x01, 3, 0, 0, 0, 0x03});
  EXPECT_EQ(peer.ExpectRequest(0x93), (std::vector<uint8_t>{12, 5, 7, 0, 0, 2}));
  peer.Respond(0x93, {12, 0x01});
  Finish();
  const std::vector<std::string> lines = LoggedLines(*window);
  EXPECT_EQ(lines.front(), "Inject new LWR for 012");
  EXPECT_EQ(lines[1], "Existing valid LWR for 012 to - 003,000,000,000 at 100k");
  EXPECT_EQ(lines[lines.size() - 2], "Setting LWR for 012 to - 005,007,000,000 at 40k");
  EXPECT_EQ(lines.back(), "Success new LWR set for nodeID 012");
}

TEST_F(NetworkPeer, LwrInjectionWithoutRepeatersAndABadSpeed)
{
  ModuleCapabilities[8 + (0x93 - 1) / 8] |= 1u << ((0x93 - 1) % 8);
  CurrentNodeId.store(12);
  // With no repeater entered the first repeater byte goes out as 0xFE, and speed 9, out of range,
  // is sent as 0, Auto.
  window->ScriptInputLine("0");
  window->ScriptInputLine("9");
  Run([] { InjectLwrCommand(); });
  peer.ExpectRequest(0x92);
  peer.Respond(0x92, {12, 0x00});
  EXPECT_EQ(peer.ExpectRequest(0x93), (std::vector<uint8_t>{12, 0xFE, 0, 0, 0, 0}));
  // A zero status byte in the answer logs the failure line.
  peer.Respond(0x93, {12, 0x00});
  Finish();
  const std::vector<std::string> lines = LoggedLines(*window);
  EXPECT_EQ(lines[1], "No valid LWR exists for 012");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Entered speed not valid 9 - defaults to Auto"), lines.end());
  EXPECT_EQ(lines.back(), "Failed could not set new LWR for nodeID 012");

  // Node 0 is refused before any request is sent, so the command can run on the test thread and
  // adds exactly two log lines.
  CurrentNodeId.store(0);
  window->ClearCalls();
  const size_t before = LoggedLines(*window).size();
  InjectLwrCommand();
  EXPECT_EQ(LoggedLines(*window).back(), "Inject new LWR NOT possible for invalid nodeID 000");
  EXPECT_EQ(LoggedLines(*window).size(), before + 2);
  // Node 1 is restored as the current node for later tests.
  CurrentNodeId.store(1);
}

TEST_F(NetworkPeer, RemoveFailedNodeReportsTheModuleAnswer)
{
  ModuleCapabilities[8 + (0x61 - 1) / 8] |= 1u << ((0x61 - 1) % 8);
  CurrentNodeId.store(12);
  Run([] { RemoveFailedNodeCommand(); });
  // The request's first byte is the current node id.
  std::vector<uint8_t> payload = peer.ExpectRequest(0x61);
  ASSERT_FALSE(payload.empty());
  EXPECT_EQ(payload[0], 12);
  // The module's answer byte is mapped to a status name: 0x08 logs ZW_FAILED_NODE_NOT_FOUND.
  peer.Respond(0x61, {0x08});
  Finish();
  EXPECT_EQ(LoggedLines(*window),
            (std::vector<std::string>{"ZW_RemoveFailedNode supported by Z-Wave SerialAPI module",
                                      "ZW_RemoveFailedNode 012", "ZW_RemoveFailedNode - ZW_FAILED_NODE_NOT_FOUND"}));
  CurrentNodeId.store(1);
}


// The completion may arrive after the user selected another row: the node the
// request named is the one removed.
TEST_F(NetworkPeer, RemovedFailedNodeIsTheOneTheRequestNamed)
{
  ModuleCapabilities[8 + (0x61 - 1) / 8] |= 1u << ((0x61 - 1) % 8);
  NodeClass.Set(5, 0x10);
  NodeClass.Set(9, 0x10);
  NodeList_AddRow(5, "Binary Switch", true);
  NodeList_AddRow(9, "Binary Switch", true);
  CurrentNodeId.store(9);
  Run([] { RemoveFailedNodeCommand(); });
  std::vector<uint8_t> payload = peer.ExpectRequest(0x61);
  // The request carries the node id and a callback id. The answer 0x00 lets the command finish,
  // and the result arrives later as a callback frame.
  ASSERT_EQ(payload.size(), 2u);
  EXPECT_EQ(payload[0], 9);
  peer.Respond(0x61, {0x00});
  Finish();
  CurrentNodeId.store(5);  // another row clicked while the module checks node 9
  // The callback echoes the request's callback id; status 0x01 removes node 9's row and class and
  // leaves node 5 untouched.
  peer.Request(0x61, {payload[1], 0x01});
  // The wait returns the callback status once removal handling ends.
  EXPECT_EQ(WaitForRemoveFailedNodeEnd(std::chrono::seconds(5)), 0x01);
  const std::vector<std::string> lines = LoggedLines(*window);
  EXPECT_EQ(lines.back(), "Failed node 009 removed\t\t- ZW_FAILED_NODE_REMOVED");
  ASSERT_EQ(window->NodeRows().size(), 1u);
  EXPECT_EQ(window->NodeRows()[0].id, "005");
  EXPECT_EQ(NodeClass.Get(9), 0);
  EXPECT_EQ(NodeClass.Get(5), 0x10);
  CurrentNodeId.store(1);
}

}  // namespace
