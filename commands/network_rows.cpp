// The commands on the network as a whole: the node list, inclusion and exclusion (with the
// simulator's button presses), learn mode, rediscovery and the ping and version sweeps.
#include "commands/command_rows.h"

#include "commands/command_groups.h"
#include "health/commands.h"
#include "health/rediscovery.h"
#include "health/sweeps.h"
#include "health/sweeps_commands.h"
#include "network/commands.h"
#include "network/inclusion.h"
#include "network/long_range.h"
#include "network/network_init.h"
#include "services/logging.h"
#include "sim/simulator.h"
#include "ui/window_ops.h"

#include <chrono>

namespace {

bool CmdNodes(CommandSession& session, const std::vector<long>&)
{
  session.window->PrintNodeList();  // Long Range nodes after the classic rows, four-digit IDs and "LR"
  const LongRangeInfo longRange = NetworkManagement_LongRange();
  if (longRange.supported && !longRange.wideNodeIds)
    session.window->PrintLine("Long Range nodes not listed: the module runs 8-bit node IDs (--node-ids 8)");
  return true;
}

bool PressButton(CommandSession& session, uint8_t nodeId)
{
  std::string reply = session.simulator->PressButton(nodeId);
  if (!reply.empty()) session.window->PrintLine(reply);
  return reply.rfind("error: ", 0) != 0;
}

bool CmdPressButton(CommandSession& session, const std::vector<long>& args)
{
  return PressButton(session, static_cast<uint8_t>(args[0]));
}

// A line typed while an inclusion or exclusion waits: "press-button N" presses at once,
// "stop" (or the command again) ends the mode; anything else runs once the mode has ended.
// True when the mode was stopped.
bool TakeLineDuringInclusion(CommandSession& session, const std::string& line, bool (*toggle)())
{
  // A line that cannot be split waits too: it is refused, with the reason, when it runs.
  std::string error;
  const std::vector<std::string> words = SplitCommandWords(line, &error);
  if (error.empty() && (words.empty() || words[0][0] == '#')) return false;
  long node = 0;
  if (!words.empty() && words[0] == "press-button" && words.size() == 2 && ParseCommandNumber(words[1], node) &&
      node >= CMD_NODE_MIN && node <= CMD_NODE_MAX) {
    if (session.simulator == nullptr)
      session.window->PrintError("press-button: only with --simulate");
    else
      PressButton(session, static_cast<uint8_t>(node));
    return false;
  }
  const bool sameCommand = !words.empty() && ((toggle == ToggleAddNode && words[0] == "add-node") ||
                                              (toggle == ToggleRemoveNode && words[0] == "remove-node"));
  if (words.size() == 1 && (words[0] == "stop" || sameCommand)) {
    session.window->PrintLine("Stopping at the user's request");
    toggle();
    return true;
  }
  session.window->PrintLine("Runs once the node is in (or \"stop\"): " + line);
  session.pendingLines.push_back(line);
  return false;
}

// Starts an inclusion or exclusion with `toggle`, presses the queued buttons and waits for
// the module's final status. On time-out or Ctrl-C the same toggle stops the mode.
bool RunInclusionMode(CommandSession& session, const std::vector<long>& args, bool (*toggle)())
{
  std::vector<uint8_t> presses = std::move(session.buttonPresses);
  session.buttonPresses.clear();
  if (!args.empty()) presses.insert(presses.begin(), static_cast<uint8_t>(args[0]));
  if (!presses.empty() && session.simulator == nullptr) {
    session.window->PrintLine("Pressing a node's button needs --simulate");
    return false;
  }
  unsigned shownBefore = session.window->ProgressBarShowCount();
  if (!toggle()) return false;
  // The module is ready for a button once the window shows the progress bar (typed
  // press-button lines are read from then on too).
  const bool ready = (!presses.empty() || session.input != nullptr) &&
                     session.window->WaitProgressBarShown(shownBefore, CMD_MODULE_READY_TIMEOUT);
  if (ready)
    for (uint8_t node : presses) PressButton(session, node);

  constexpr auto slice = std::chrono::milliseconds(200);
  auto deadline = std::chrono::steady_clock::now() + INCLUSION_WAIT_TIMEOUT;
  bool ended = false;
  bool inputOpen = session.input != nullptr;
  while (!ended && std::chrono::steady_clock::now() < deadline &&
         !(session.interrupted && session.interrupted->load())) {
    if (!inputOpen) {
      ended = WaitForInclusionEnd(slice);
      continue;
    }
    // Typed lines are taken while the module waits for a node.
    std::string line;
    const LineReadResult read = session.input->ReadLine(line, slice);
    if (read == LINE_READ_END || read == LINE_READ_INTERRUPTED)
      inputOpen = false;
    else if (read == LINE_READ_OK)
      ended = TakeLineDuringInclusion(session, line, toggle);
    ended = ended || WaitForInclusionEnd(std::chrono::milliseconds(0));
  }
  if (!ended) {
    session.window->PrintLine(session.interrupted && session.interrupted->load()
                                  ? "Interrupted: stopping"
                                  : "No final status from the module in time: stopping");
    toggle();
  }
  return ended;
}

bool CmdAddNode(CommandSession& session, const std::vector<long>& args)
{
  if (!RunInclusionMode(session, args, ToggleAddNode)) return false;
  return IncludedNodeId.load() != 0;
}

bool CmdRemoveNode(CommandSession& session, const std::vector<long>& args)
{
  if (!RunInclusionMode(session, args, ToggleRemoveNode)) return false;
  return RemovedNodeId.load() != 0;
}

bool CmdRemoveFailedNode(CommandSession&, const std::vector<long>&)
{
  if (!RemoveFailedNodeCommand()) return false;
  // The module tries the node once more before it answers; bounded wait.
  const int status = WaitForRemoveFailedNodeEnd(std::chrono::seconds(30));
  if (status < 0) LogPrint("ZW_RemoveFailedNode - no completion within 30 s");
  return status == 0x01;
}

bool CmdInitNodeList(CommandSession&, const std::vector<long>&)
{
  InitNodeList();
  return true;
}

bool CmdDumpNeighbors(CommandSession&, const std::vector<long>&) { return HealthCommand_DumpNeighbors(); }

bool CmdRediscover(CommandSession& session, const std::vector<long>&)
{
  return SweepCommand_Rediscover(session.interrupted);
}

template <bool (*sweep)(std::chrono::milliseconds)>
bool Sweep(CommandSession& session, const std::vector<long>&)
{
  const bool ok = sweep(SWEEP_COMMAND_IDLE_LIMIT);
  if (ok && !NetworkHealth_SweepCounts().AllAnswered()) session.nodeProblems = true;
  return ok;
}

// The window's presses: no arguments; a second press of a running mode stops it.
void RemoveFailedNodeClick() { RemoveFailedNodeCommand(); }
void AddNodeClick() { ToggleAddNode(); }
void RemoveNodeClick() { ToggleRemoveNode(); }
void DumpNeighborsClick() { HealthCommand_DumpNeighbors(); }

}  // namespace

std::vector<CommandRow> NetworkCommandRows()
{
  // clang-format off
  return {
        {.name = "nodes", .args = {}, .help = "print the node list", .run = CmdNodes},
        {.name = "press-button", .args = {NodeIdArg("N", false, LONG_RANGE_SMART_START)},
         .help = "press node N's button (simulator: inclusion, exclusion)", .run = CmdPressButton,
         .needsSimulator = true},
        {.name = "add-node", .args = {NodeIdArg("N", true, LONG_RANGE_SMART_START)},
         .help = "Add Node; waits for the end (simulator: presses node N's button)", .run = CmdAddNode,
         .controlId = CONTROL_ID_ADD_NODE, .takesButtonPresses = true,
         .caption = "Add Node", .tooltip = "Add Node", .click = AddNodeClick},
        {.name = "remove-node", .args = {NodeIdArg("N", true, LONG_RANGE_SMART_START)},
         .help = "Remove Node; waits for the end (simulator: presses node N's button)", .run = CmdRemoveNode,
         .controlId = CONTROL_ID_REMOVE_NODE, .takesButtonPresses = true, .answersUsage = "",
         .confirm = DestructiveCommandText(CONTROL_ID_REMOVE_NODE),
         .caption = "Remove Node", .tooltip = "Remove Node", .click = RemoveNodeClick},
        {.name = "remove-failed-node", .args = {}, .help = "Remove Fail Node (the current node)",
         .run = CmdRemoveFailedNode, .controlId = CONTROL_ID_REMOVE_FAIL_NODE, .answersUsage = "",
         .confirm = DestructiveCommandText(CONTROL_ID_REMOVE_FAIL_NODE),
         .caption = "Remove Fail Node", .tooltip = "Remove Fail Node", .click = RemoveFailedNodeClick},
        {.name = "broadcast-node-info", .args = {}, .help = "Broadcast Node Info.",
         .run = Click<BroadcastNodeInfoCommand>, .controlId = 1011,
         .caption = "Broadcast Node Info.", .tooltip = "Broadcast Node Information frame",
         .click = BroadcastNodeInfoCommand},
        {.name = "init-node-list", .args = {}, .help = "Init Node List/Dump Node info.", .run = CmdInitNodeList,
         .controlId = 1014, .caption = "Init Node List/Dump Node info.",
         .tooltip = "Initialize nodeList and dump nodeinfo (only supported by Controller)", .click = InitNodeList},
        {.name = "set-learn-mode", .args = {}, .help = "Set Learn Mode", .run = Click<SetLearnModeCommand>,
         .controlId = 1015, .caption = "Set Learn Mode", .tooltip = "Set Learn Mode", .click = SetLearnModeCommand},
        {.name = "dump-neighbors", .args = {}, .help = "Dump Node Neighbors", .run = CmdDumpNeighbors,
         .controlId = 1026, .caption = " Dump Node Neighbors", .tooltip = "Dump node neighbors",
         .click = DumpNeighborsClick},
        {.name = "rediscover", .args = {}, .help = "Rediscovery Listening nodes; waits for the end",
         .run = CmdRediscover, .controlId = 1024, .caption = "Rediscovery Listening nodes",
         .tooltip = "Rediscovery of known Listening nodes", .click = NetworkHealth_RediscoveryCommand},
        {.name = "ping-all", .args = {}, .help = "Ping All Nodes; waits for the summary",
         .run = Sweep<SweepCommand_PingAll>, .controlId = 1022, .caption = "Ping All Nodes",
         .tooltip = "Ping all Nodes", .click = NetworkHealth_PingCommand},
        {.name = "version-all", .args = {}, .help = "Get Version All Nodes; waits for the summary",
         .run = Sweep<SweepCommand_VersionAll>, .controlId = 1027, .caption = "Get Version All Nodes",
         .tooltip = "Get Version from all nodes", .click = NetworkHealth_VersionCommand},
  };
  // clang-format on
}
