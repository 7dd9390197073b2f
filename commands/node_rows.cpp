// The commands on one node: selecting it, its node information and routes, the frames sent
// to it and the power level and link tests between nodes.
#include "commands/command_rows.h"

#include "health/commands.h"
#include "health/link_commands.h"
#include "health/health_links.h"
#include "health/maintenance.h"
#include "health/sweeps.h"
#include "health/sweeps_commands.h"
#include "network/commands.h"
#include "network/incoming.h"
#include "network/long_range.h"
#include "network/network_init.h"
#include "ui/window_ops.h"

namespace {

// As a click on the node's row: only a node shown in the node list can be selected.
bool CmdNode(CommandSession& session, const std::vector<long>& args)
{
  // The ID stays a NodeId here so that a Long Range ID is not cut to 8 bits before the check
  // below.
  const NodeId nodeId = static_cast<NodeId>(args[0]);
  // Long Range IDs are looked up in the module's Long Range set. Classic IDs are looked up by
  // their row in the node list, where a negative row means absent. The narrowing to uint8_t is
  // reached only for IDs that are not Long Range.
  const bool listed = IsLongRangeNodeId(nodeId) ? NetworkManagement_HasLongRangeNode(nodeId)
                                                : NodeList_FindRow(static_cast<uint8_t>(nodeId)) >= 0;
  if (!listed) {
    std::string line = "Node " + FormatNodeId(nodeId) + " is not in the node list";
    const LongRangeInfo longRange = NetworkManagement_LongRange();
    // The hint is added only for a Long Range ID while the module runs 8-bit IDs, and it tells
    // whether the module supports Long Range at all. A missing classic ID gets the bare line.
    if (IsLongRangeNodeId(nodeId) && !longRange.wideNodeIds)
      line += longRange.supported ? " (Long Range nodes are not reachable with 8-bit node IDs)"
                                  : " (the module lists no Long Range nodes)";
    session.window->PrintLine(line);
    return false;
  }
  // Stored only after the check, so a refused ID leaves the previous current node in place. The
  // dump command and the dump click below read it back when they run.
  CurrentNodeId.store(nodeId);
  session.window->PrintLine("Current Node ID:" + FormatNodeId(nodeId));
  return true;
}

// Takes no argument: it dumps whatever node CurrentNodeId holds at that moment and returns true
// without looking at any result.
bool CmdDumpNodeInfo(CommandSession&, const std::vector<long>&)
{
  DumpNodeInfo(CurrentNodeId.load());
  return true;
}

bool CmdPowerTest(CommandSession&, const std::vector<long>& args)
{
  // Arguments arrive in row order S, D, LEVEL, FRAMES. The node IDs and the level are narrowed to
  // uint8_t and the frame count to int32_t; the row declares LEVEL as 0..CMD_POWER_LEVEL_MAX and
  // FRAMES as 1..CMD_TEST_FRAMES_MAX.
  return HealthCommand_PowerTest(static_cast<uint8_t>(args[0]), static_cast<uint8_t>(args[1]),
                                 static_cast<uint8_t>(args[2]), static_cast<int32_t>(args[3]));
}

bool CmdPowerManager(CommandSession&, const std::vector<long>& args)
{
  // Arguments are D1, R and D2 in row order, each narrowed to an 8-bit node ID. The row marks all
  // three with LONG_RANGE_NO_ROUTES.
  return HealthCommand_PowerManager(static_cast<uint8_t>(args[0]), static_cast<uint8_t>(args[1]),
                                    static_cast<uint8_t>(args[2]));
}

// Unlike the power commands, this hands the long-running test the session's interrupt flag.
bool CmdLinkTest(CommandSession& session, const std::vector<long>& args)
{
  // FRAMES is the row's optional third argument. For link-test 3 9, args is {3, 9} and
  // LINK_MARGIN_FRAMES is used; link-test 3 9 20 passes 20.
  const int32_t frames = args.size() > 2 ? static_cast<int32_t>(args[2]) : LINK_MARGIN_FRAMES;
  return HealthCommand_LinkTest(static_cast<uint8_t>(args[0]), static_cast<uint8_t>(args[1]), frames,
                                session.interrupted);
}

bool CmdCheckRepeater(CommandSession&, const std::vector<long>& args)
{
  // HealthCommand_CheckRepeater takes the two IDs as C strings, so the numbers are written back
  // out in decimal: R 5 and D 12 become "5" and "12". The strings are locals and live until the
  // call returns.
  std::string repeater = std::to_string(args[0]);
  std::string destination = std::to_string(args[1]);
  return HealthCommand_CheckRepeater(repeater.c_str(), destination.c_str());
}

// inject-lwr's answers as its prompts take them: repeaters 1..232 until a 0 (none after a
// fourth), then the speed 0..3. Checked whole so that nothing is sent for a wrong list.
bool CheckLwrAnswers(const std::vector<std::string>& answers, std::string& error)
{
  constexpr size_t maxRepeaters = 4;
  constexpr long maxSpeed = 3;
  size_t at = 0;
  size_t repeaters = 0;
  long value = 0;
  // Each pass reads one answer: a 0 ends the list and is consumed, and a node ID counts as a
  // repeater. After the fourth repeater the loop stops without needing a 0. For 5 7 0 2, the 5 and
  // the 7 make two repeaters, the 0 breaks with at = 3, and "2" is read as the speed.
  while (repeaters < maxRepeaters) {
    if (at >= answers.size()) {
      error = "the repeater list must end with 0 (or have 4 repeaters), then the speed";
      return false;
    }
    // A 0 passes this range check only as the end of the list, so no repeater can be 0.
    if (!ParseCommandNumber(answers[at], value) || value < 0 || value > CMD_NODE_MAX) {
      error = "repeater \"" + answers[at] + "\" is not a node ID 1..232 (0 ends the list)";
      return false;
    }
    ++at;
    if (value == 0) break;
    ++repeaters;
  }
  // Reached after the 0 or the fourth repeater, with at pointing at the speed; for 0 0, at is 1.
  if (at >= answers.size()) {
    error = "missing the speed 0..3 after the repeater list";
    return false;
  }
  if (!ParseCommandNumber(answers[at], value) || value < 0 || value > maxSpeed) {
    error = "speed must be 0..3 (0 Auto, 1 9.6k, 2 40k, 3 100k), not \"" + answers[at] + "\"";
    return false;
  }
  // The speed must be the last answer. After four repeaters a fifth number is taken as the speed:
  // 1 2 3 4 2 1 passes speed 2 and then fails here, while 1 2 3 4 5 1 fails the speed range.
  if (at + 1 != answers.size()) {
    error = "too many answers after the speed";
    return false;
  }
  return true;
}

// Returns what SweepCommand_MaintainFrame reports, whereas the window's press calls
// NetworkHealth_MaintainCommand instead.
bool CmdMaintainFrame(CommandSession&, const std::vector<long>&) { return SweepCommand_MaintainFrame(); }

// Window press for dump-node-info. Like the typed command, it reads CurrentNodeId at the moment of
// the click.
void DumpNodeInfoClick() { DumpNodeInfo(CurrentNodeId.load()); }
void MaintainFrameClick() { NetworkHealth_MaintainCommand(); }

}  // namespace

// Builds the per-node rows. neighbor-update and inject-lwr name a Long Range refusal for the
// current node, and every node argument of the test commands carries LONG_RANGE_NO_ROUTES.
// inject-lwr takes its answers from the typed words and passes them to CheckLwrAnswers, with
// answersUsage giving their shape. Some rows have no click, such as node and the power and link
// tests, so no window press is bound to them here.
std::vector<CommandRow> NodeCommandRows()
{
  // clang-format off
  return {
        {.name = "node", .args = {NodeIdArg("N")}, .help = "select node N as the current node",
         .run = CmdNode},
        {.name = "neighbor-update", .args = {}, .help = "Request Node Neighbor Update (current node)",
         .run = Click<RequestNeighborUpdateCommand>, .controlId = 1007,
         .currentNodeLongRangeRefusal = LONG_RANGE_NO_ROUTES,
         .caption = "Request Node Neighbor Update", .tooltip = "Request Node Neighbor Update",
         .click = RequestNeighborUpdateCommand},
        {.name = "protocol-info", .args = {}, .help = "Get Node Protocol Info. (current node)",
         .run = Click<GetProtocolInfoCommand>, .controlId = 1008,
         .caption = "Get Node Protocol Info.", .tooltip = "GetNodeProtocolInfo for current nodeID",
         .click = GetProtocolInfoCommand},
        {.name = "request-node-info", .args = {}, .help = "Request Node Info. (current node)",
         .run = Click<RequestNodeInfoCommand>, .controlId = 1009,
         .caption = "Request Node Info.", .tooltip = "RequestNodeInfo for current nodeID",
         .click = RequestNodeInfoCommand},
        {.name = "basic-set", .args = {}, .help = "Send Data With Explore: BASIC SET to the current node",
         .run = Click<SendBasicSetCommand>, .controlId = 1010,
         .caption = "Send Data With Explore", .tooltip = "ZW_SendData with explore to current NodeID",
         .click = SendBasicSetCommand},
        {.name = "dump-node-info", .args = {}, .help = "Dump Node Info (current node)", .run = CmdDumpNodeInfo,
         .controlId = 1018, .caption = "Dump Node Info", .tooltip = "Dump NodeInfo for current NodeID",
         .click = DumpNodeInfoClick},
        {.name = "inject-lwr", .args = {},
         .help = "Inject LWR for the current node: up to 4 repeaters, 0 ends the list (not needed after a 4th), then the "
                 "speed 0 Auto, 1 9.6k, 2 40k, 3 100k (inject-lwr 5 7 0 2: via 5 and 7 at 40k; inject-lwr 0 0: direct)",
         .run = Click<InjectLwrCommand>, .controlId = 1032, .answersFromWords = true, .checkAnswers = CheckLwrAnswers,
         .answersUsage = "[R1..R4] 0 SPEED", .currentNodeLongRangeRefusal = LONG_RANGE_NO_ROUTES,
         .caption = "Inject LWR", .tooltip = "Inject LWR for current NodeID", .click = InjectLwrCommand},
        {.name = "power-test", .args = {NodeIdArg("S", false, LONG_RANGE_NO_ROUTES), NodeIdArg("D", false, LONG_RANGE_NO_ROUTES),
                                        {"LEVEL", 0, CMD_POWER_LEVEL_MAX}, {"FRAMES", 1, CMD_TEST_FRAMES_MAX}},
         .help = "Power Level Test: S sends FRAMES test frames to D at LEVEL (0 normal .. 9 = -9 dB)",
         .run = CmdPowerTest, .controlId = 1029, .caption = "Power Level Test", .tooltip = "Power level test"},
        {.name = "power-manager", .args = {NodeIdArg("D1", false, LONG_RANGE_NO_ROUTES), NodeIdArg("R", false, LONG_RANGE_NO_ROUTES),
                                           NodeIdArg("D2", false, LONG_RANGE_NO_ROUTES)},
         .help = "Power Level Manager: lowest power levels of the links D1-R and R-D2", .run = CmdPowerManager,
         .controlId = 1028, .caption = "Power Level Manager", .tooltip = "Power level test manager"},
        {.name = "link-test", .args = {NodeIdArg("A", false, LONG_RANGE_NO_ROUTES), NodeIdArg("B", false, LONG_RANGE_NO_ROUTES),
                                       {"FRAMES", 1, CMD_TEST_FRAMES_MAX, true}},
         .help = "Link Test: margin of A->B and B->A in dB, FRAMES test frames per level (default 10)",
         .run = CmdLinkTest, .controlId = CONTROL_ID_LINK_TEST, .caption = "Link Test",
         .tooltip = "Both directions of a link measured to the dB"},
        {.name = "check-repeater", .args = {NodeIdArg("R", false, LONG_RANGE_NO_ROUTES), NodeIdArg("D", false, LONG_RANGE_NO_ROUTES)},
         .help = "Check Repeater: is R a valid repeater to node D", .run = CmdCheckRepeater, .controlId = 1025,
         .caption = "Check Repeater", .tooltip = "Check if Repeater is a valid repeater to Node"},
        {.name = "maintain-frame", .args = {}, .help = "Transmit Frame To Current Node (BASIC SET on/off)",
         .run = CmdMaintainFrame, .controlId = 1023, .caption = "Transmit Frame To Current Node",
         .tooltip = "Transmit frame to current NodeID using Maintenance ZW_SendData", .click = MaintainFrameClick},
  };
  // clang-format on
}
