#include "commands/command_table.h"

#include "services/printable.h"

#include "health/commands.h"
#include "health/context.h"
#include "health/engine.h"
#include "health/maintenance.h"
#include "health/powerlevel_manager.h"
#include "health/link_commands.h"
#include "health/rating_long_range.h"
#include "health/report_long_range.h"
#include "health/health_links.h"
#include "health/link_survey.h"
#include "health/report.h"
#include "health/rediscovery.h"
#include "health/signal.h"
#include "health/summary.h"
#include "health/sweeps.h"
#include "health/sweeps_commands.h"
#include "link/serialapi.h"
#include "network/commands.h"
#include "network/inclusion.h"
#include "network/incoming.h"
#include "network/class_names.h"
#include "network/long_range.h"
#include "network/network_init.h"
#include "network/node_table.h"
#include "report/explain.h"
#include "report/link_survey_report.h"
#include "report/fleet_report.h"
#include "report/network_map.h"
#include "report/network_view.h"
#include "report/stored_node.h"
#include "services/logging.h"
#include "sim/simulator.h"
#include "store/store_commands.h"
#include "commands/command_groups.h"
#include "ui/window_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

constexpr long CMD_NODE_MIN = 1;
constexpr long CMD_NODE_MAX = NODE_TABLE_SIZE;
constexpr long CMD_POWER_LEVEL_MAX = 9;  // normal power .. -9 dB
constexpr long CMD_TEST_FRAMES_MAX = 255;
constexpr long CMD_MAINTENANCE_SECONDS_MAX = 9999999;  // what the Inputbox's 7 characters hold
constexpr long CMD_MAINTENANCE_ROUNDS_MAX = 9999999;
constexpr long CMD_STORE_ROWS_MAX = 100000;
constexpr long CMD_RUN_ID_MAX = 2147483647;
// How long a simulated button press waits for the module to report it is ready.
constexpr auto CMD_MODULE_READY_TIMEOUT = std::chrono::seconds(5);

bool CmdHelp(CommandSession& session, const std::vector<long>&)
{
  for (const CommandRow& command : Commands()) {
    std::string usage = command.confirm != nullptr ? std::string("!") + command.name : command.name;
    for (const CommandArgSpec& arg : command.args)
      usage += arg.optional ? std::string(" [") + arg.name + "]" : std::string(" ") + arg.name;
    if (command.answersFromWords) usage += std::string(" ") + command.answersUsage;
    char line[256];
    std::snprintf(line, sizeof line, "  %-28s %s", usage.c_str(), command.help);
    session.window->PrintLine(line);
  }
  char line[256];
  std::snprintf(line, sizeof line, "  %-28s %s", "quit", "end the commands typed on standard input (also exit)");
  session.window->PrintLine(line);
  session.window->PrintLine("  (! asks for confirmation first; --yes confirms)");
  return true;
}

bool CmdNodes(CommandSession& session, const std::vector<long>&)
{
  session.window->PrintNodeList();  // Long Range nodes after the classic rows, four-digit IDs and "LR"
  const LongRangeInfo longRange = NetworkManagement_LongRange();
  if (longRange.supported && !longRange.wideNodeIds)
    session.window->PrintLine("Long Range nodes not listed: the module runs 8-bit node IDs (--node-ids 8)");
  return true;
}

// As a click on the node's row: only a node shown in the node list can be selected.
bool CmdNode(CommandSession& session, const std::vector<long>& args)
{
  const NodeId nodeId = static_cast<NodeId>(args[0]);
  const bool listed = IsLongRangeNodeId(nodeId) ? NetworkManagement_HasLongRangeNode(nodeId)
                                                : NodeList_FindRow(static_cast<uint8_t>(nodeId)) >= 0;
  if (!listed) {
    std::string line = "Node " + FormatNodeId(nodeId) + " is not in the node list";
    const LongRangeInfo longRange = NetworkManagement_LongRange();
    if (IsLongRangeNodeId(nodeId) && !longRange.wideNodeIds)
      line += longRange.supported ? " (Long Range nodes are not reachable with 8-bit node IDs)"
                                  : " (the module lists no Long Range nodes)";
    session.window->PrintLine(line);
    return false;
  }
  CurrentNodeId.store(nodeId);
  session.window->PrintLine("Current Node ID:" + FormatNodeId(nodeId));
  return true;
}

// The per-link radio figures of node N from its last health test (this session's, else
// the store's; RUN: that stored test).
bool CmdSignal(CommandSession& session, const std::vector<long>& args)
{
  const long long runId = args.size() > 1 ? args[1] : 0;
  if (IsLongRangeNodeId(static_cast<unsigned>(args[0]))) {
    // Long Range figures are kept for the session's last test only.
    const NodeId id = static_cast<NodeId>(args[0]);
    const NodeHealthRecord* record = runId == 0 ? NetworkHealth_Record(id) : nullptr;
    const std::string text =
        record != nullptr && record->nodeId == id ? NetworkHealth_LongRangeSignalText(*record) : std::string();
    if (text.empty()) {
      session.window->PrintLine(runId != 0 ? "signal: stored tests hold classic nodes only"
                                           : "No signal figures for Node " + FormatNodeId(id) +
                                                 " - test it on a module with transmit status reports");
      return false;
    }
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      session.window->PrintLine(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return true;
  }
  const uint8_t nodeId = static_cast<uint8_t>(args[0]);
  const NodeHealthRecord* record = runId == 0 ? NetworkHealth_Record(nodeId) : nullptr;
  std::string text = record != nullptr ? NetworkHealth_SignalText(*record) : std::string();
  if (text.empty() && (record == nullptr || record->roundResults[0].measured == 0)) {
    StoredHealthNode found;
    std::string error;
    if (Report_FindStoredNode(session.store, nodeId, runId, found, error)) {
      for (const std::string& line : Report_StoredSignalLines(found)) text += line + "\n";
    } else if (runId != 0) {
      session.window->PrintLine("signal: " + error);
      return false;
    }
  }
  if (text.empty()) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "No signal figures for Node %03u - test it on a module with transmit status reports", nodeId);
    session.window->PrintLine(line);
    return false;
  }
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end != start) session.window->PrintLine(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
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

bool CmdDumpNodeInfo(CommandSession&, const std::vector<long>&)
{
  DumpNodeInfo(CurrentNodeId.load());
  return true;
}

// Logs the closing summary of the test that ran; notes RED and FAILED nodes for --strict.
bool AfterHealthTest(CommandSession& session, bool ran)
{
  if (!ran) return false;
  const HealthTestSummary summary = NetworkHealth_TestSummary();
  for (const std::string& line : NetworkHealth_SummaryLines(summary)) LogPrint("%s", line.c_str());
  if (summary.red > 0 || summary.failed > 0) session.nodeProblems = true;
  return true;
}

bool CmdHealthFull(CommandSession& session, const std::vector<long>&)
{
  return AfterHealthTest(session, HealthCommand_FullNetwork(HEALTH_COMMAND_IDLE_LIMIT, session.interrupted));
}

bool CmdHealthNode(CommandSession& session, const std::vector<long>& args)
{
  return AfterHealthTest(session, HealthCommand_CurrentNode(args.empty() ? 0 : static_cast<NodeId>(args[0]),
                                                            HEALTH_COMMAND_IDLE_LIMIT, session.interrupted));
}

bool CmdPowerTest(CommandSession&, const std::vector<long>& args)
{
  return HealthCommand_PowerTest(static_cast<uint8_t>(args[0]), static_cast<uint8_t>(args[1]),
                                 static_cast<uint8_t>(args[2]), static_cast<int32_t>(args[3]));
}

bool CmdPowerManager(CommandSession&, const std::vector<long>& args)
{
  return HealthCommand_PowerManager(static_cast<uint8_t>(args[0]), static_cast<uint8_t>(args[1]),
                                    static_cast<uint8_t>(args[2]));
}

bool CmdLinkTest(CommandSession& session, const std::vector<long>& args)
{
  const int32_t frames = args.size() > 2 ? static_cast<int32_t>(args[2]) : LINK_MARGIN_FRAMES;
  return HealthCommand_LinkTest(static_cast<uint8_t>(args[0]), static_cast<uint8_t>(args[1]), frames,
                                session.interrupted);
}

bool CmdSetLinks(CommandSession&, const std::vector<long>& args)
{
  HealthCommand_SetLinksBoth(args[0] != 0);
  return true;
}

bool CmdLinkSurvey(CommandSession& session, const std::vector<long>& args)
{
  std::vector<uint8_t> nodes;
  for (long node : args) nodes.push_back(static_cast<uint8_t>(node));
  LinkSurveyResult result;
  const bool ok = HealthCommand_LinkSurvey(nodes, LINK_MARGIN_FRAMES, session.interrupted, result);
  if (result.links.empty()) return false;
  // What was measured is written also when the survey was cut short.
  const NetworkHealthContext* context = NetworkHealth_Context();
  ReportNetwork network = context != nullptr ? ReportNetwork_FromProgram(*context, nullptr, 0) : ReportNetwork();
  // The map shows the nodes the survey's links join.
  std::set<uint8_t> ends;
  for (const LinkSurveyLink& link : result.links) ends.insert({link.a, link.b});
  std::erase_if(network.nodes, [&](const ReportNode& node) { return ends.count(node.nodeId) == 0; });
  std::vector<std::string> files;
  std::string error;
  const bool written = LinkSurvey_WriteFiles(result, network, NetworkHealth_ReportDirectory(), files, error);
  for (const std::string& file : files) LogPrint("Link survey file: %s", file.c_str());
  if (!error.empty()) LogPrint("Link survey files: %s", error.c_str());
  return ok && written;
}

bool CmdCheckRepeater(CommandSession&, const std::vector<long>& args)
{
  std::string repeater = std::to_string(args[0]);
  std::string destination = std::to_string(args[1]);
  return HealthCommand_CheckRepeater(repeater.c_str(), destination.c_str());
}

bool CmdDumpNeighbors(CommandSession&, const std::vector<long>&) { return HealthCommand_DumpNeighbors(); }

bool CmdMaintenance(CommandSession& session, const std::vector<long>& args)
{
  return SweepCommand_Maintenance(args.empty() ? 0 : static_cast<uint32_t>(args[0]), session.interrupted);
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
  while (repeaters < maxRepeaters) {
    if (at >= answers.size()) {
      error = "the repeater list must end with 0 (or have 4 repeaters), then the speed";
      return false;
    }
    if (!ParseCommandNumber(answers[at], value) || value < 0 || value > CMD_NODE_MAX) {
      error = "repeater \"" + answers[at] + "\" is not a node ID 1..232 (0 ends the list)";
      return false;
    }
    ++at;
    if (value == 0) break;
    ++repeaters;
  }
  if (at >= answers.size()) {
    error = "missing the speed 0..3 after the repeater list";
    return false;
  }
  if (!ParseCommandNumber(answers[at], value) || value < 0 || value > maxSpeed) {
    error = "speed must be 0..3 (0 Auto, 1 9.6k, 2 40k, 3 100k), not \"" + answers[at] + "\"";
    return false;
  }
  if (at + 1 != answers.size()) {
    error = "too many answers after the speed";
    return false;
  }
  return true;
}

// The value answers the command's Inputbox dialog.
template <void (*command)()>
bool WithInputbox(CommandSession& session, const std::vector<long>& args)
{
  session.window->QueueAnswers({std::to_string(args[0])});
  command();
  session.window->ClearAnswers();
  return true;
}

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
bool CmdMaintainFrame(CommandSession&, const std::vector<long>&) { return SweepCommand_MaintainFrame(); }

bool PrintStoreResult(CommandSession& session, const StoreCommandResult& result)
{
  // Text from the store (another box's site name, say) is shown with its control characters escaped.
  for (const std::string& line : result.lines) session.window->PrintLine(PrintableText(line));
  return result.ok;
}

long OptionalArg(const std::vector<long>& args, size_t index, long fallback)
{
  return index < args.size() ? args[index] : fallback;
}

bool CmdRuns(CommandSession& session, const std::vector<long>& args)
{
  return PrintStoreResult(
      session, StoreCommand_Runs(session.store, static_cast<int>(OptionalArg(args, 0, STORE_RUNS_DEFAULT))));
}

bool CmdHistory(CommandSession& session, const std::vector<long>& args)
{
  return PrintStoreResult(session,
                          StoreCommand_History(session.store, static_cast<int>(args[0]),
                                               static_cast<int>(OptionalArg(args, 1, STORE_HISTORY_DEFAULT))));
}

bool CmdLinkHistory(CommandSession& session, const std::vector<long>& args)
{
  return PrintStoreResult(
      session, StoreCommand_LinkHistory(session.store, static_cast<int>(args[0]), static_cast<int>(args[1])));
}

bool CmdCompare(CommandSession& session, const std::vector<long>& args)
{
  return PrintStoreResult(session,
                          StoreCommand_Compare(session.store, OptionalArg(args, 0, 0), OptionalArg(args, 1, 0)));
}

bool CmdExportCsv(CommandSession& session, const std::vector<long>& args)
{
  return PrintStoreResult(session,
                          StoreCommand_ExportCsv(session.store, session.words.at(1), OptionalArg(args, 1, 0)));
}

bool CmdSites(CommandSession& session, const std::vector<long>&)
{
  return PrintStoreResult(session, StoreCommand_Sites(session.store));
}

bool CmdFleetReport(CommandSession& session, const std::vector<long>&)
{
  return PrintStoreResult(session, FleetReport_Command(session.store, session.words.at(1)));
}

bool CmdImportReport(CommandSession& session, const std::vector<long>&)
{
  return PrintStoreResult(session, StoreCommand_ImportReport(session.store, session.words.at(1)));
}

// A window button that needs no more than its click.
template <void (*action)()>
bool Click(CommandSession&, const std::vector<long>&)
{
  action();
  return true;
}

// The health records are written by a running test; they are read only between tests.
bool RefuseWhileTesting(CommandSession& session, const char* name)
{
  if (TestBusy.load() == 0) return false;
  session.window->PrintLine(std::string(name) + ": refused while a test runs");
  return true;
}

bool CmdExplain(CommandSession& session, const std::vector<long>& args)
{
  if (RefuseWhileTesting(session, "explain")) return false;
  const long long runId = args.size() > 1 ? args[1] : 0;
  if (IsLongRangeNodeId(static_cast<unsigned>(args[0]))) {
    // Long Range results are kept for the session's last test only.
    const NodeId id = static_cast<NodeId>(args[0]);
    const NodeHealthRecord* record = runId == 0 ? NetworkHealth_Record(id) : nullptr;
    if (record == nullptr || record->nodeId != id || record->roundResults[0].measured == 0) {
      session.window->PrintLine(runId != 0 ? "explain: stored tests hold classic nodes only"
                                           : "Node " + FormatNodeId(id) + " has no health test results");
      return false;
    }
    session.window->PrintLine(NetworkHealth_LongRangeExplanation(*record));
    return true;
  }
  const uint8_t nodeId = static_cast<uint8_t>(args[0]);
  const NodeHealthRecord* record = runId == 0 ? NetworkHealth_Record(nodeId) : nullptr;
  if (record == nullptr || record->nodeId != nodeId || record->roundResults[0].measured == 0) {
    // Not tested in this session (or a stored test asked for): the store's test.
    StoredHealthNode found;
    std::string error;
    if (!Report_FindStoredNode(session.store, nodeId, runId, found, error)) {
      char line[64];
      std::snprintf(line, sizeof line, "Node %03u has no health test results", nodeId);
      session.window->PrintLine(runId != 0 ? "explain: " + error : std::string(line));
      return false;
    }
    for (const std::string& line : Report_StoredExplanationLines(found)) session.window->PrintLine(line);
    return true;
  }
  for (const std::string& line : RatingExplanationLines(ExplainRating(*record), record->nhs))
    session.window->PrintLine(line);
  return true;
}

bool CmdMap(CommandSession& session, const std::vector<long>& args)
{
  if (RefuseWhileTesting(session, "map")) return false;
  const NetworkHealthContext* context = NetworkHealth_Context();
  const long long runId = args.size() > 1 ? args[1] : 0;
  std::string error;
  const std::string& path = session.words.at(1);
  ReportNetwork network;
  if (context != nullptr && runId == 0) {
    network = ReportNetwork_FromProgram(*context, nullptr, 0);
  } else if (!Report_StoredNetwork(session.store, runId, network, error)) {
    // Without a stick (or for a stored test): the store's test of this network.
    session.window->PrintLine(runId == 0 ? "map: the network has not been read (" + error + ")" : "map: " + error);
    return false;
  }
  if (!NetworkMap_WriteSvg(network, path, error)) {
    session.window->PrintLine("map: " + error);
    return false;
  }
  session.window->PrintLine("Network map written to " + path);
  return true;
}

// The window's presses: no arguments; a second press of a running mode stops it.
void RemoveFailedNodeClick() { RemoveFailedNodeCommand(); }
void AddNodeClick() { ToggleAddNode(); }
void RemoveNodeClick() { ToggleRemoveNode(); }
void DumpNodeInfoClick() { DumpNodeInfo(CurrentNodeId.load()); }
// A test started by a press (not by "health-full", which logs its own summary) owes the
// window its closing summary.
// A press that started nothing (no eligible node, not initialised) owes nothing: the
// next report, perhaps of a browser's test, is not the window's.
std::atomic<bool> clickedTestSummaryOwed{false};
void TestClick(int32_t mode)
{
  clickedTestSummaryOwed = true;
  NetworkHealth_TestCommand(mode);
  if (TestBusy.load() == 0 && !NetworkHealth_TestActive()) clickedTestSummaryOwed = false;
}
void FullNetworkClick() { TestClick(HEALTH_TEST_MODE_FULL); }
void CurrentNodeClick() { TestClick(HEALTH_TEST_MODE_SINGLE); }
void MaintainFrameClick() { NetworkHealth_MaintainCommand(); }
void DumpNeighborsClick() { HealthCommand_DumpNeighbors(); }

}  // namespace

const std::vector<CommandRow>& Commands()
{
  // clang-format off
    static const std::vector<CommandRow> commands = {
        {.name = "help", .args = {}, .help = "list the commands", .run = CmdHelp, .offline = true},
        {.name = "nodes", .args = {}, .help = "print the node list", .run = CmdNodes},
        {.name = "signal", .args = {NodeIdArg("N"), {"RUN", 1, CMD_RUN_ID_MAX, true}},
         .help = "radio figures per link of node N from its last test (or stored test RUN)", .run = CmdSignal,
         .offline = true},
        {.name = "node", .args = {NodeIdArg("N")}, .help = "select node N as the current node",
         .run = CmdNode},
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
        {.name = "toggle-incoming", .args = {}, .help = "Display incomming frames (on/off)",
         .run = Click<ToggleIncomingFrames>, .controlId = CONTROL_ID_INCOMING_FRAMES,
         .caption = "Display incomming frames", .click = ToggleIncomingFrames},
        {.name = "toggle-screen-log", .args = {}, .help = "Toggle serial logging to Message Box (on/off)",
         .run = Click<ToggleScreenLogging>, .controlId = CONTROL_ID_SCREEN_LOGGING,
         .caption = "Toggle serial logging to Message Box ", .click = ToggleScreenLogging},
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
        {.name = "broadcast-node-info", .args = {}, .help = "Broadcast Node Info.",
         .run = Click<BroadcastNodeInfoCommand>, .controlId = 1011,
         .caption = "Broadcast Node Info.", .tooltip = "Broadcast Node Information frame",
         .click = BroadcastNodeInfoCommand},
        {.name = "capabilities", .args = {}, .help = "Get Api Capabilities", .run = Click<CapabilityDumpCommand>,
         .controlId = 1012, .caption = "Get Api Capabilities", .tooltip = "Get serialapi capabilities",
         .click = CapabilityDumpCommand},
        {.name = "version", .args = {}, .help = "Get Version", .run = Click<GetVersionCommand>, .controlId = 1013,
         .caption = "Get Version", .tooltip = "Get Version", .click = GetVersionCommand},
        {.name = "init-node-list", .args = {}, .help = "Init Node List/Dump Node info.", .run = CmdInitNodeList,
         .controlId = 1014, .caption = "Init Node List/Dump Node info.",
         .tooltip = "Initialize nodeList and dump nodeinfo (only supported by Controller)", .click = InitNodeList},
        {.name = "set-learn-mode", .args = {}, .help = "Set Learn Mode", .run = Click<SetLearnModeCommand>,
         .controlId = 1015, .caption = "Set Learn Mode", .tooltip = "Set Learn Mode", .click = SetLearnModeCommand},
        {.name = "set-default", .args = {}, .help = "Set Default (resets the module's network)",
         .run = Click<SetDefaultCommand>, .controlId = 1016, .answersUsage = "", .confirm = DestructiveCommandText(1016),
         .caption = "Set Default", .tooltip = "ZW_SetDefault", .click = SetDefaultCommand},
        {.name = "soft-reset", .args = {}, .help = "Soft Reset", .run = Click<SoftResetCommand>, .controlId = 1017,
         .answersUsage = "", .confirm = DestructiveCommandText(1017),
         .caption = "Soft Reset", .tooltip = "ZW_SoftReset", .click = SoftResetCommand},
        {.name = "dump-node-info", .args = {}, .help = "Dump Node Info (current node)", .run = CmdDumpNodeInfo,
         .controlId = 1018, .caption = "Dump Node Info", .tooltip = "Dump NodeInfo for current NodeID",
         .click = DumpNodeInfoClick},
        {.name = "inject-lwr", .args = {},
         .help = "Inject LWR for the current node: up to 4 repeaters, 0 ends the list (not needed after a 4th), then the "
                 "speed 0 Auto, 1 9.6k, 2 40k, 3 100k (inject-lwr 5 7 0 2: via 5 and 7 at 40k; inject-lwr 0 0: direct)",
         .run = Click<InjectLwrCommand>, .controlId = 1032, .answersFromWords = true, .checkAnswers = CheckLwrAnswers,
         .answersUsage = "[R1..R4] 0 SPEED", .currentNodeLongRangeRefusal = LONG_RANGE_NO_ROUTES,
         .caption = "Inject LWR", .tooltip = "Inject LWR for current NodeID", .click = InjectLwrCommand},
        {.name = "health-full", .args = {}, .help = "Full Net Work: health test of every node; waits for the report",
         .run = CmdHealthFull, .controlId = CONTROL_ID_FULL_NETWORK,
         .caption = "Full Net Work", .tooltip = "Z-Wave Full Network Health Test", .click = FullNetworkClick},
        {.name = "health-node", .args = {NodeIdArg("N", true)},
         .help = "Current Node: health test of node N (default: the current node); waits for the report",
         .run = CmdHealthNode, .controlId = CONTROL_ID_CURRENT_NODE,
         .caption = "Current Node", .tooltip = "Z-Wave Current NodeID Network Health Test", .click = CurrentNodeClick},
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
        {.name = "set-links", .args = {{"BOTH", 0, 1}},
         .help = "1: the health test searches each hop of a node's route both ways after its rounds (as --links "
                 "both); 0: not",
         .run = CmdSetLinks, .controlId = CONTROL_ID_LINKS_BOTH, .caption = "Measure both directions of each link",
         .tooltip = "Health test: after a node's rounds, each link of its route measured both ways to the dB"},
        {.name = "link-survey",
         .args = {NodeIdArg("N1", true, LONG_RANGE_NO_ROUTES), NodeIdArg("N2", true, LONG_RANGE_NO_ROUTES),
                  NodeIdArg("N3", true, LONG_RANGE_NO_ROUTES), NodeIdArg("N4", true, LONG_RANGE_NO_ROUTES),
                  NodeIdArg("N5", true, LONG_RANGE_NO_ROUTES), NodeIdArg("N6", true, LONG_RANGE_NO_ROUTES),
                  NodeIdArg("N7", true, LONG_RANGE_NO_ROUTES), NodeIdArg("N8", true, LONG_RANGE_NO_ROUTES)},
         .help = "margins of every neighbour pair of the routing table (of up to 8 nodes, else of the network) both "
                 "ways; writes the link table and map",
         .run = CmdLinkSurvey},
        {.name = "check-repeater", .args = {NodeIdArg("R", false, LONG_RANGE_NO_ROUTES), NodeIdArg("D", false, LONG_RANGE_NO_ROUTES)},
         .help = "Check Repeater: is R a valid repeater to node D", .run = CmdCheckRepeater, .controlId = 1025,
         .caption = "Check Repeater", .tooltip = "Check if Repeater is a valid repeater to Node"},
        {.name = "dump-neighbors", .args = {}, .help = "Dump Node Neighbors", .run = CmdDumpNeighbors,
         .controlId = 1026, .caption = " Dump Node Neighbors", .tooltip = "Dump node neighbors",
         .click = DumpNeighborsClick},
        {.name = "maintenance", .args = {{"SECONDS", 1, CMD_MAINTENANCE_SECONDS_MAX, true}},
         .help = "Maintenance Mode: run for SECONDS (default: until Ctrl-C)", .run = CmdMaintenance,
         .controlId = CONTROL_ID_MAINTENANCE, .caption = "Maintenance Mode",
         .tooltip = "Z-Wave Maintenance Network Health Mode", .click = NetworkHealth_MaintenanceCommand},
        {.name = "set-maintenance-period", .args = {{"SECONDS", 0, CMD_MAINTENANCE_SECONDS_MAX}},
         .help = "Set Maintenance Period (0: 3600 s / nodes under test)",
         .run = WithInputbox<NetworkHealth_SetMaintenancePeriodCommand>, .controlId = 1030,
         .caption = "Set Maintenance Period", .tooltip = "Set Network Health Maintenance Sample Period",
         .click = NetworkHealth_SetMaintenancePeriodCommand},
        {.name = "set-maintenance-rounds", .args = {{"N", 0, CMD_MAINTENANCE_ROUNDS_MAX}},
         .help = "Set Maintenance Rounds before rediscovery",
         .run = WithInputbox<NetworkHealth_SetMaintenanceRoundsCommand>, .controlId = 1031,
         .caption = " Set Maintenance Rounds", .tooltip = "Set Maintenance rounds before Rediscovery list is executed",
         .click = NetworkHealth_SetMaintenanceRoundsCommand},
        {.name = "rediscover", .args = {}, .help = "Rediscovery Listening nodes; waits for the end",
         .run = CmdRediscover, .controlId = 1024, .caption = "Rediscovery Listening nodes",
         .tooltip = "Rediscovery of known Listening nodes", .click = NetworkHealth_RediscoveryCommand},
        {.name = "ping-all", .args = {}, .help = "Ping All Nodes; waits for the summary",
         .run = Sweep<SweepCommand_PingAll>, .controlId = 1022, .caption = "Ping All Nodes",
         .tooltip = "Ping all Nodes", .click = NetworkHealth_PingCommand},
        {.name = "version-all", .args = {}, .help = "Get Version All Nodes; waits for the summary",
         .run = Sweep<SweepCommand_VersionAll>, .controlId = 1027, .caption = "Get Version All Nodes",
         .tooltip = "Get Version from all nodes", .click = NetworkHealth_VersionCommand},
        {.name = "maintain-frame", .args = {}, .help = "Transmit Frame To Current Node (BASIC SET on/off)",
         .run = CmdMaintainFrame, .controlId = 1023,
         .currentNodeLongRangeRefusal = LONG_RANGE_NOT_HEALTH_TESTED, .caption = "Transmit Frame To Current Node",
         .tooltip = "Transmit frame to current NodeID using Maintenance ZW_SendData", .click = MaintainFrameClick},
        {.name = "tx-timers", .args = {}, .help = "Get TX Timers", .run = Click<GetTxTimersCommand>, .controlId = 1033,
         .caption = "Get TX Timers", .tooltip = "get TX Timers", .click = GetTxTimersCommand},
        {.name = "clear-tx-timers", .args = {}, .help = "Clear TX Timers", .run = Click<ClearTxTimersCommand>,
         .controlId = 1034, .caption = "Clear TX Timers", .tooltip = "Clear TX Timers", .click = ClearTxTimersCommand},
        {.name = "toggle-lwr", .args = {}, .help = "Toggle LWR Lock", .run = Click<ToggleLwrCommand>, .controlId = 1035,
         .caption = "Toggle LWR", .tooltip = "Toggle LWR Lock", .click = ToggleLwrCommand},
        {.name = "runs", .args = {{"N", 1, CMD_STORE_ROWS_MAX, true}},
         .help = "last N runs of this network (results store)", .run = CmdRuns, .offline = true},
        {.name = "history", .args = {NodeIdArg("NODE"), {"N", 1, CMD_STORE_ROWS_MAX, true}},
         .help = "a node's results in the last N health tests", .run = CmdHistory, .offline = true},
        {.name = "link-history", .args = {NodeIdArg("A", false, LONG_RANGE_NO_ROUTES), NodeIdArg("B", false, LONG_RANGE_NO_ROUTES)},
         .help = "both directions of a link per stored measurement, a drift of 3 dB or more marked", .run = CmdLinkHistory,
         .offline = true},
        {.name = "compare", .args = {{"RUN_A", 1, CMD_RUN_ID_MAX, true}, {"RUN_B", 1, CMD_RUN_ID_MAX, true}},
         .help = "changes between two health tests (default: the last two full tests)", .run = CmdCompare,
         .offline = true},
        {.name = "export-csv", .args = {{"FILE", 0, 0, false, true}, {"RUN", 1, CMD_RUN_ID_MAX, true}},
         .help = "write the node results of every health test (or of RUN) as CSV", .run = CmdExportCsv,
         .offline = true},
        {.name = "import-report", .args = {{"FILE.json", 0, 0, false, true}},
         .help = "add the health test of an earlier JSON report to the results store", .run = CmdImportReport,
         .offline = true},
        {.name = "sites", .help = "every site's last test, its counts and what changed since its previous test",
         .run = CmdSites, .offline = true},
        {.name = "fleet-report", .args = {{"FILE.html", 0, 0, false, true}},
         .help = "write the overview of every site as an HTML page", .run = CmdFleetReport, .offline = true},
        {.name = "explain", .args = {NodeIdArg("N"), {"RUN", 1, CMD_RUN_ID_MAX, true}},
         .help = "why node N got its NH in the last test, round by round (or stored test RUN)", .run = CmdExplain,
         .offline = true},
        {.name = "map", .args = {{"FILE.svg", 0, 0, false, true}, {"RUN", 1, CMD_RUN_ID_MAX, true}},
         .help = "write the network map (nodes, routes, link checks, neighbours) as SVG (or of stored test RUN)",
         .run = CmdMap, .offline = true},
    };
  // clang-format on
  return commands;
}

const CommandRow* FindCommand(const std::string& name)
{
  for (const CommandRow& command : Commands())
    if (name == command.name) return &command;
  return nullptr;
}

bool CommandTable_TakeClickedTestSummary() { return clickedTestSummaryOwed.exchange(false); }

void CommandTable_LogTestSummary()
{
  for (const std::string& line : NetworkHealth_SummaryLines(NetworkHealth_TestSummary()))
    LogPrint("%s", line.c_str());
}

const CommandRow* FindCommandByControl(int controlId)
{
  if (controlId == 0) return nullptr;
  for (const CommandRow& command : Commands())
    if (command.controlId == controlId) return &command;
  return nullptr;
}

std::vector<std::string> SplitCommandWords(const std::string& line, std::string* error)
{
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // a quoted part makes a word even when it is empty
  char quote = 0;       // the quote open at this point, 0 none
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        word += c;
    } else if (quote == '"') {
      if (c == '"')
        quote = 0;
      else if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
        word += line[++i];
      else
        word += c;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote != 0) {
    if (error != nullptr) *error = std::string("unclosed ") + quote + " in: " + line;
    return {};
  }
  if (inWord) words.push_back(std::move(word));
  if (error != nullptr) error->clear();
  return words;
}

bool ParseCommandNumber(const std::string& text, long& value)
{
  if (text.empty() || text.size() > 20) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  long parsed = std::strtol(begin, &end, hex ? 16 : 10);
  if (errno != 0 || end == begin || *end != '\0' || text[0] == ' ' || text[0] == '+') return false;
  value = parsed;
  return true;
}

std::string NodeIdArgRefusal(const std::string& command, const CommandArgSpec& spec, long value,
                             const std::string& word)
{
  if (value < 0 || !IsNetworkNodeId(static_cast<unsigned long>(value)))
    return command + ": " + spec.name + " must be 1..232 or 256..4000, not " + word;
  if (IsLongRangeNodeId(static_cast<unsigned>(value)) && spec.longRangeRefusal != nullptr)
    return command + ": " + LongRangeRefusal(static_cast<NodeId>(value), spec.longRangeRefusal);
  return "";
}

std::string CheckCommandWords(const std::vector<std::string>& words, bool simulating, bool scripted,
                              std::vector<long>* values, std::vector<std::string>* answers)
{
  if (words.empty()) return "";
  const std::string& name = words[0];
  const CommandRow* command = FindCommand(name);
  if (command == nullptr) return "Unknown command: " + name + " (\"help\" lists the commands)";

  std::vector<long> parsed;
  size_t given = words.size() - 1;
  for (size_t i = 0; i < command->args.size(); ++i) {
    const CommandArgSpec& spec = command->args[i];
    if (i >= given) {
      if (spec.optional) break;
      return name + ": missing argument " + spec.name;
    }
    long value = 0;
    const std::string& word = words[i + 1];
    if (spec.text) {
      if (word.size() > COMMAND_TEXT_ARG_MAX)
        return name + ": " + spec.name + " is longer than " + std::to_string(COMMAND_TEXT_ARG_MAX) + " characters";
      parsed.push_back(0);
      continue;
    }
    if (!ParseCommandNumber(word, value)) return name + ": " + spec.name + " must be a number, not \"" + word + "\"";
    if (spec.nodeId) {
      const std::string refusal = NodeIdArgRefusal(name, spec, value, word);
      if (!refusal.empty()) return refusal;
      parsed.push_back(value);
      continue;
    }
    if (value < spec.minValue || value > spec.maxValue)
      return name + ": " + spec.name + " must be " + std::to_string(spec.minValue) + ".." +
             std::to_string(spec.maxValue) + ", not " + word;
    parsed.push_back(value);
  }
  if (given > parsed.size() && !command->answersFromWords) return name + ": too many arguments";
  std::vector<std::string> answerWords(words.begin() + 1 + static_cast<long>(parsed.size()), words.end());
  if (command->checkAnswers != nullptr && (!answerWords.empty() || scripted)) {
    std::string error;
    if (!command->checkAnswers(answerWords, error)) return name + ": " + error;
  }
  if (command->needsSimulator && !simulating) return name + ": only with --simulate";
  if (answers != nullptr) *answers = std::move(answerWords);
  if (values != nullptr) *values = std::move(parsed);
  return "";
}

std::string CommandDisabledRefusal(const CommandSession& session, const CommandRow& row)
{
  if (row.controlId != 0 && session.window != nullptr && !session.window->IsControlEnabled(row.controlId))
    return std::string(row.name) + ": refused, the command is disabled";
  return "";
}

namespace {

// The face a command runs on, keeping its last line and whether it gave an error itself.
class CReasonFace : public ICommandFace {
 public:
  explicit CReasonFace(ICommandFace& face) : face_(face) {}
  void PrintLine(const std::string& text) override
  {
    if (!text.empty()) capture_.Note(text);
    face_.PrintLine(text);
  }
  void PrintError(const std::string& text) override
  {
    errorGiven_ = true;
    face_.PrintError(text);
  }
  void PrintNodeList() override { face_.PrintNodeList(); }
  bool IsControlEnabled(int controlId) const override { return face_.IsControlEnabled(controlId); }
  void QueueAnswers(const std::vector<std::string>& answers) override { face_.QueueAnswers(answers); }
  void ClearAnswers() override { face_.ClearAnswers(); }
  unsigned ProgressBarShowCount() const override { return face_.ProgressBarShowCount(); }
  bool WaitProgressBarShown(unsigned countBefore, std::chrono::milliseconds timeout) override
  {
    return face_.WaitProgressBarShown(countBefore, timeout);
  }
  int WaitForKeyConfirmation(const char* prompt) override { return face_.WaitForKeyConfirmation(prompt); }

  // The last line the command printed or logged on its own thread, unless it gave its error.
  std::string Reason() const { return errorGiven_ ? std::string() : capture_.LastLine(); }

 private:
  ICommandFace& face_;
  CMessageLineCapture capture_;
  bool errorGiven_ = false;
};

}  // namespace

bool RunCommand(CommandSession& session, const CommandRow& row, const std::vector<long>& values,
                const std::vector<std::string>& answers)
{
  ICommandFace* const face = session.window;
  // A command on the current node (no node given) that Long Range nodes cannot take.
  const NodeId current = CurrentNodeId.load();
  if (row.currentNodeLongRangeRefusal != nullptr && values.empty() && IsLongRangeNodeId(current)) {
    face->PrintError(std::string(row.name) + ": " + LongRangeRefusal(current, row.currentNodeLongRangeRefusal));
    face->PrintError(std::string(row.name) + ": failed");
    return false;
  }
  CReasonFace reasonFace(*face);
  session.window = &reasonFace;
  face->ClearAnswers();
  face->QueueAnswers(answers);
  bool ok = row.run(session, values);
  session.window = face;
  if (TheSerialAPI().PortLost()) ok = false;  // whatever the command reported, the port went away under it
  face->ClearAnswers();
  session.buttonPresses.clear();
  if (!ok) {
    // The reason goes where the failure goes (standard error), not only to the log.
    const std::string reason = reasonFace.Reason();
    if (!reason.empty()) face->PrintError(reason);
    face->PrintError(std::string(row.name) + ": failed");
  }
  return ok;
}
