/*
 * Drives the incoming-frame handlers directly and checks the lines they write to a recording
 * window. Each test starts with the node table cleared, frame display on, and network-health hooks
 * that only count version reports and power-level frames and record which nodes delivered node
 * information. TearDown puts empty hooks back, so later tests never count into these statics. A
 * table of frames checks decoding per command class and receive status, and the named tests cover
 * controller updates, stored node information and its dump, and the display toggles.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/commands.h"
#include "network/health_hooks.h"
#include "network/incoming.h"
#include "network/node_table.h"
#include "services/logging.h"
#include "tests/network/network_test_util.h"

namespace {

// The link stays closed here: requests the handlers make come back at once
// without an answer.
class IncomingFrames : public testing::Test {
 protected:
  // The hook lambdas capture nothing, so they can only reach static members, and those statics
  // must be reset here because they outlive each test.
  void SetUp() override
  {
    // Logging is kept off stdout so the window alone records what the handlers print.
    TheLogging().SetStdoutEcho(false);
    // Frames are shown by default; the table cases set their own value before sending.
    ShowIncomingFrames.store(1);
    NodeTable.Clear();
    versionReports = 0;
    nodeInfoNodes.clear();
    powerLevelFrames = 0;
    NetworkHealthHooks hooks;
    hooks.versionReportReceived = [](NodeId, const VersionReportValues&) { ++versionReports; };
    hooks.nodeInformationReceived = [](uint8_t node) { nodeInfoNodes.push_back(node); };
    hooks.powerLevelCommand = [](uint8_t, uint8_t, const uint8_t*, uint8_t) { ++powerLevelFrames; };
    SetNetworkHealthHooks(hooks);
  }
  void TearDown() override
  {
    SetNetworkHealthHooks(NetworkHealthHooks{});
    // Display is left on for whatever test runs next.
    ShowIncomingFrames.store(1);
  }

  // Counters and the node list written by the hook lambdas.
  static inline int versionReports = 0;
  static inline std::vector<uint8_t> nodeInfoNodes;
  static inline int powerLevelFrames = 0;
  // The window the handlers write to during this test; the checks read its lines back.
  CScopedRecordingWindow window;
};

// One row of the decoding table: receive status and source node, the command bytes, the display
// flag to set, and the lines expected in the log, empty when nothing should be printed.
struct FrameCase {
  const char* name;
  uint8_t rxStatus;
  uint8_t source;
  std::vector<uint8_t> cmd;
  uint8_t show;
  std::vector<std::string> lines;
};

class IncomingFrameTable : public IncomingFrames, public testing::WithParamInterface<FrameCase> {};

TEST_P(IncomingFrameTable, LogsWhatTheFrameSays)
{
  const FrameCase& c = GetParam();
  ShowIncomingFrames.store(c.show);
  // The length is cast to one byte, which holds every command vector in the table.
  ApplicationCommandHandler(c.rxStatus, c.source, c.cmd.data(), static_cast<uint8_t>(c.cmd.size()));
  EXPECT_EQ(LoggedLines(*window), c.lines);
}

// The display flag decides whether a frame is printed, except for version frames:
// VersionReportWhileHidden and VersionGetWhileHidden still log with the flag at 0. Commands a
// class does not decode, such as switch multilevel 5, meter 1 and the sensor-binary frame, log
// nothing. Status 0x14 sets both the broadcast and the explorer bit, so its frame type prints as
// Unknown frametype. A cut version report prints zeros for its missing fields, and a lone class
// byte is reported as command 0.
INSTANTIATE_TEST_SUITE_P(
    Decoding, IncomingFrameTable,
    testing::Values(
        FrameCase{"BasicSet", 0x00, 5, {0x20, 0x01, 0xFF}, 1, {"Node 5 says BASIC SET 255 (singlecast)"}},
        FrameCase{"BasicSetHidden", 0x00, 5, {0x20, 0x01, 0xFF}, 0, {}},
        FrameCase{"BasicGetBroadcast", 0x04, 6, {0x20, 0x02}, 1, {"Node 6 says BASIC GET (broadcast)"}},
        FrameCase{"BasicReportExplorer", 0x10, 7, {0x20, 0x03, 0x63}, 1, {"Node 7 says BASIC REPORT 99 (explorer)"}},
        FrameCase{"BasicOther",
                  0x14,
                  7,
                  {0x20, 0x09},
                  1,
                  {"Node 7 says none supported BASIC command 9 (Unknown frametype)"}},
        FrameCase{"MultilevelSet",
                  0x08,
                  3,
                  {0x26, 0x01, 0x32},
                  1,
                  {"Node 3 says SWITCH MULTILEVEL SET 50 (multicast)"}},
        FrameCase{"MultilevelGet", 0x00, 3, {0x26, 0x02}, 1, {"Node 3 says SWITCH MULTILEVEL GET (singlecast)"}},
        FrameCase{"MultilevelReport",
                  0x00,
                  3,
                  {0x26, 0x03, 0x00},
                  1,
                  {"Node 3 says SWITCH MULTILEVEL REPORT 0 (singlecast)"}},
        FrameCase{"MultilevelOther", 0x00, 3, {0x26, 0x05}, 1, {}},
        FrameCase{"SensorBinarySilent", 0x00, 3, {0x30, 0x03, 0xFF}, 1, {}},
        FrameCase{"MeterReport", 0x00, 4, {0x32, 0x02, 0x21}, 1, {"Node 4 says METER REPORT (singlecast)\n"}},
        FrameCase{"MeterOther", 0x00, 4, {0x32, 0x01}, 1, {}},
        FrameCase{"VersionReportWhileHidden",
                  0x00,
                  9,
                  {0x86, 0x12, 0x03, 0x04, 0x05, 0x01, 0x02},
                  0,
                  {"Node 9 says VERSION REPORT (singlecast)", "Z-Wave Slave Enhanced protocol v04.05, App. v01.02"}},
        FrameCase{"VersionReportCut",
                  0x00,
                  9,
                  {0x86, 0x12, 0x06},
                  1,
                  {"Node 9 says VERSION REPORT (singlecast)", "Z-Wave Slave Routing protocol v00.00, App. v00.00"}},
        FrameCase{"VersionGetWhileHidden", 0x00, 9, {0x86, 0x11}, 0, {"Node 9 says VERSION command 17 (singlecast)"}},
        FrameCase{"OtherClass",
                  0x00,
                  12,
                  {0x71, 0x05, 0x00},
                  1,
                  {"Node 12 says commandclass 113, command 5 (singlecast)"}},
        FrameCase{"OtherClassHidden", 0x00, 12, {0x71, 0x05}, 0, {}},
        FrameCase{"ClassOnly", 0x00, 12, {0x71}, 1, {"Node 12 says commandclass 113, command 0 (singlecast)"}},
        FrameCase{"Empty", 0x00, 12, {}, 1, {}}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// Version reports and power-level frames reach the health hooks even with display off, one call
// each, while the bridge handler forwards nothing, so the count stays at 1. The two logged lines
// are the version report's, which print even when hidden.
TEST_F(IncomingFrames, VersionReportsAndPowerLevelFramesReachNetworkHealth)
{
  ShowIncomingFrames.store(0);
  const uint8_t report[] = {0x86, 0x12, 0x03, 0x04, 0x05, 0x01, 0x02};
  const uint8_t powerLevel[] = {0x73, 0x06, 0x02, 0x01, 0x00, 0x0A};
  ApplicationCommandHandler(0, 9, report, sizeof report);
  ApplicationCommandHandler(0, 9, powerLevel, sizeof powerLevel);
  EXPECT_EQ(versionReports, 1);
  EXPECT_EQ(powerLevelFrames, 1);
  ApplicationCommandHandler_Bridge(0, 1, 9, nullptr, report, sizeof report);  // bridge frames are ignored
  EXPECT_EQ(versionReports, 1);
  EXPECT_TRUE(LoggedLines(*window).size() == 2u);
}

// Each status byte selects a line: 0x80 prints waiting, 0x40 and 0x20 print included and removed
// with the node's class, shown as 0 because the closed link gets no answer, and the 0x10 and 0x11
// updates print the first info byte, or 00 without data.
TEST_F(IncomingFrames, ControllerUpdateStatusLines)
{
  const uint8_t info[] = {0x04, 0x10, 0x01};
  ApplicationControllerUpdate(0x80, 0, nullptr, 0);
  ApplicationControllerUpdate(0x40, 7, info, sizeof info);  // no module answer: class 0
  ApplicationControllerUpdate(0x20, 7, nullptr, 0);
  ApplicationControllerUpdate(0x10, 8, info, sizeof info);
  ApplicationControllerUpdate(0x11, 8, nullptr, 0);
  EXPECT_EQ(LoggedLines(*window),
            (std::vector<std::string>{"waiting ...", "Node 7 included ... type 0", "Node 7 removed  ... type 0",
                                      "Node 8 sends 04", "Node 8 sends 00"}));
}

TEST_F(IncomingFrames, NodeInformationIsStoredAndDumped)
{
  const uint8_t info[] = {0x04, 0x10, 0x01, 0x25, 0x27, 0x86};
  // Status 0x84 stores the device-class bytes and class list of node 9 in NodeTable, then tells
  // the health hook about that node.
  ApplicationControllerUpdate(0x84, 9, info, sizeof info);
  EXPECT_EQ(nodeInfoNodes, std::vector<uint8_t>{9});

  window->ClearCalls();
  CRecordingWindow& w = *window;
  // Messages recorded before the dump are skipped by index so only DumpNodeInfo's output is split.
  const size_t before = w.Messages().size();
  DumpNodeInfo(9);
  std::vector<std::string> all = w.Messages();
  std::vector<std::string> plain, logged;
  // Stamped lines lose their 22-character prefix and trailing newline; the dump must produce the
  // same text both as log lines and as plain window lines.
  for (size_t i = before; i < all.size(); ++i) {
    (IsStampedLine(all[i]) ? logged : plain)
        .push_back(IsStampedLine(all[i]) ? StripNewline(all[i].substr(22)) : all[i]);
  }
  const std::vector<std::string> expected = {
      "Nodeinformation registered for nodeID 009",
      "capability 00, security 00, reserved 00, nodeType Basic 00, Generic 00, Specific 00",
      "Command Classes registered as supported for nodeID 009",
      "COMMAND_CLASS_SWITCH_BINARY",
      "COMMAND_CLASS_SWITCH_ALL",
      "COMMAND_CLASS_VERSION"};
  EXPECT_EQ(plain, expected);
  EXPECT_EQ(logged, expected);
}

// Data shorter than the three device-class bytes, and node ids 0 and 233, are refused by the
// table. The line announcing the frame is still logged, but the health hook is not called for any
// of them.
TEST_F(IncomingFrames, NodeInformationThatCannotBeStoredDoesNotContinueNetworkHealth)
{
  const uint8_t shortInfo[] = {0x04, 0x10};
  const uint8_t info[] = {0x04, 0x10, 0x01, 0x25};
  ApplicationControllerUpdate(0x84, 9, shortInfo, sizeof shortInfo);
  ApplicationControllerUpdate(0x84, 0, info, sizeof info);
  ApplicationControllerUpdate(0x84, 233, info, sizeof info);
  EXPECT_TRUE(nodeInfoNodes.empty());
  EXPECT_EQ(LoggedLines(*window),
            (std::vector<std::string>{"Node 9 sends nodeinformation", "Node 0 sends nodeinformation",
                                      "Node 233 sends nodeinformation"}));
}

// Ids outside 1..232 produce only the invalid-id line, written once stamped and once plain.
TEST_F(IncomingFrames, DumpOfAnInvalidNodeSaysSoOnly)
{
  DumpNodeInfo(0);
  DumpNodeInfo(233);
  EXPECT_EQ(LoggedLines(*window),
            (std::vector<std::string>{"DumpNodeInfo nodeid not valid 000", "DumpNodeInfo nodeid not valid 233"}));
  EXPECT_EQ(PlainLines(*window),
            (std::vector<std::string>{"DumpNodeInfo nodeid not valid 000", "DumpNodeInfo nodeid not valid 233"}));
}

// Each toggle flips its flag and prints an unstamped line. Toggling screen logging twice restores
// it, so the expected text depends on the starting value.
TEST_F(IncomingFrames, CheckBoxTogglesPrintUnstampedLines)
{
  ToggleIncomingFrames();
  EXPECT_EQ(ShowIncomingFrames.load(), 0);
  ToggleIncomingFrames();
  EXPECT_EQ(ShowIncomingFrames.load(), 1);
  const bool screen = ScreenLogging.load();
  ToggleScreenLogging();
  ToggleScreenLogging();
  EXPECT_EQ(ScreenLogging.load(), screen);
  EXPECT_EQ(PlainLines(*window),
            (std::vector<std::string>{"Toggling incomming notifications off", "Toggling incomming notifications on",
                                      screen ? "Logging to screen = 0\n" : "Logging to screen = 1\n",
                                      screen ? "Logging to screen = 1\n" : "Logging to screen = 0\n"}));
}

}  // namespace
