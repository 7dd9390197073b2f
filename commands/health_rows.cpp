// The health commands: the health test, its links and maintenance, and what a test left (the
// radio figures, the rating explained, the network map).
#include "commands/command_rows.h"

#include "health/commands.h"
#include "health/context.h"
#include "health/engine.h"
#include "health/health_links.h"
#include "health/link_commands.h"
#include "health/link_survey.h"
#include "health/maintenance.h"
#include "health/rating_long_range.h"
#include "health/report.h"
#include "health/report_long_range.h"
#include "health/signal.h"
#include "health/summary.h"
#include "health/sweeps_commands.h"
#include "network/long_range.h"
#include "report/explain.h"
#include "report/link_survey_report.h"
#include "report/network_map.h"
#include "report/network_view.h"
#include "report/stored_node.h"
#include "services/logging.h"
#include "ui/window_ops.h"

#include <atomic>
#include <cstdio>
#include <set>

namespace {

// The per-link radio figures of node N from its last health test (this session's, else
// the store's; RUN: that stored test).
bool CmdSignal(CommandSession& session, const std::vector<long>& args)
{
  const long long runId = args.size() > 1 ? args[1] : 0;
  // Long Range IDs are kept as NodeId; a uint8_t cast would turn 256 into 0.
  if (IsLongRangeNodeId(static_cast<unsigned>(args[0]))) {
    // Long Range figures are kept for the session's last test only.
    const NodeId id = static_cast<NodeId>(args[0]);
    // With RUN given no session record is used, so the text stays empty and the stored-tests
    // message is printed.
    const NodeHealthRecord* record = runId == 0 ? NetworkHealth_Record(id) : nullptr;
    // Text is built only when the record returned is for this exact ID.
    const std::string text =
        record != nullptr && record->nodeId == id ? NetworkHealth_LongRangeSignalText(*record) : std::string();
    if (text.empty()) {
      session.window->PrintLine(runId != 0 ? "signal: stored tests hold classic nodes only"
                                           : "No signal figures for Node " + FormatNodeId(id) +
                                                 " - test it on a module with transmit status reports");
      return false;
    }
    // Prints the text line by line, keeping empty lines and a last piece without a newline:
    // "a\n\nb" prints "a", "" and "b".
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
  // The store is consulted when RUN is given (record is null) or when this session did not measure
  // the node in its first round; a measured node with empty text does not reach the store.
  if (text.empty() && (record == nullptr || record->roundResults[0].measured == 0)) {
    StoredHealthNode found;
    std::string error;
    // Each stored line gets a newline so the loop below splits them again.
    if (Report_FindStoredNode(session.store, nodeId, runId, found, error)) {
      for (const std::string& line : Report_StoredSignalLines(found)) text += line + "\n";
    } else if (runId != 0) {
      session.window->PrintLine("signal: " + error);
      return false;
    }
  }
  if (text.empty()) {
    char line[128];
    // %03u pads the ID, so node 5 prints as "Node 005".
    std::snprintf(line, sizeof line,
                  "No signal figures for Node %03u - test it on a module with transmit status reports", nodeId);
    session.window->PrintLine(line);
    return false;
  }
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // Unlike the Long Range path, empty lines are skipped: "a\n\nb\n" prints two lines.
    if (end != start) session.window->PrintLine(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

// Logs the closing summary of the test that ran; notes RED and FAILED nodes for --strict.
bool AfterHealthTest(CommandSession& session, bool ran)
{
  if (!ran) return false;
  // Read after the test has returned, so the summary is that test's.
  const HealthTestSummary summary = NetworkHealth_TestSummary();
  for (const std::string& line : NetworkHealth_SummaryLines(summary)) LogPrint("%s", line.c_str());
  // Only ever sets the flag; nothing here clears it.
  if (summary.red > 0 || summary.failed > 0) session.nodeProblems = true;
  return true;
}

bool CmdHealthFull(CommandSession& session, const std::vector<long>&)
{
  // A test that did not run returns false and logs no summary.
  return AfterHealthTest(session, HealthCommand_FullNetwork(HEALTH_COMMAND_IDLE_LIMIT, session.interrupted));
}

bool CmdHealthNode(CommandSession& session, const std::vector<long>& args)
{
  // With N omitted the ID 0 is passed, which help describes as the current node.
  return AfterHealthTest(session, HealthCommand_CurrentNode(args.empty() ? 0 : static_cast<NodeId>(args[0]),
                                                            HEALTH_COMMAND_IDLE_LIMIT, session.interrupted));
}

bool CmdSetLinks(CommandSession&, const std::vector<long>& args)
{
  // BOTH is checked to 0..1 before it gets here.
  HealthCommand_SetLinksBoth(args[0] != 0);
  return true;
}

bool CmdLinkSurvey(CommandSession& session, const std::vector<long>& args)
{
  std::vector<uint8_t> nodes;
  // Up to eight IDs, each at most 232 since the arguments refuse Long Range nodes; none given
  // gives an empty list, which help describes as the whole network.
  for (long node : args) nodes.push_back(static_cast<uint8_t>(node));
  LinkSurveyResult result;
  const bool ok = HealthCommand_LinkSurvey(nodes, LINK_MARGIN_FRAMES, session.interrupted, result);
  // No links measured means failure and no files, whatever `ok` says.
  if (result.links.empty()) return false;
  // What was measured is written also when the survey was cut short.
  const NetworkHealthContext* context = NetworkHealth_Context();
  // Without a health context the network is default-constructed, and files are written from the
  // links alone.
  ReportNetwork network = context != nullptr ? ReportNetwork_FromProgram(*context, nullptr, 0) : ReportNetwork();
  // The map shows the nodes the survey's links join.
  std::set<uint8_t> ends;
  // Both ends of every link go into the set.
  for (const LinkSurveyLink& link : result.links) ends.insert({link.a, link.b});
  // Keeps only the nodes that end at least one surveyed link.
  std::erase_if(network.nodes, [&](const ReportNode& node) { return ends.count(node.nodeId) == 0; });
  std::vector<std::string> files;
  std::string error;
  const bool written = LinkSurvey_WriteFiles(result, network, NetworkHealth_ReportDirectory(), files, error);
  for (const std::string& file : files) LogPrint("Link survey file: %s", file.c_str());
  if (!error.empty()) LogPrint("Link survey files: %s", error.c_str());
  // A survey cut short still writes its files but returns false.
  return ok && written;
}

bool CmdMaintenance(CommandSession& session, const std::vector<long>& args)
{
  // SECONDS omitted passes 0, which help gives as running until Ctrl-C.
  return SweepCommand_Maintenance(args.empty() ? 0 : static_cast<uint32_t>(args[0]), session.interrupted);
}

// The health records are written by a running test; they are read only between tests.
bool RefuseWhileTesting(CommandSession& session, const char* name)
{
  // A nonzero TestBusy means a test runs and may be writing the records.
  if (TestBusy.load() == 0) return false;
  session.window->PrintLine(std::string(name) + ": refused while a test runs");
  return true;
}

bool CmdExplain(CommandSession& session, const std::vector<long>& args)
{
  if (RefuseWhileTesting(session, "explain")) return false;
  // RUN starts at 1, so 0 stands for no RUN given.
  const long long runId = args.size() > 1 ? args[1] : 0;
  if (IsLongRangeNodeId(static_cast<unsigned>(args[0]))) {
    // Long Range results are kept for the session's last test only.
    const NodeId id = static_cast<NodeId>(args[0]);
    const NodeHealthRecord* record = runId == 0 ? NetworkHealth_Record(id) : nullptr;
    // Refuses when RUN is given, when there is no record for this exact ID, or when its first
    // round measured nothing.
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
      // With RUN the store's own error is printed; without it, a plain "no results" line.
      session.window->PrintLine(runId != 0 ? "explain: " + error : std::string(line));
      return false;
    }
    for (const std::string& line : Report_StoredExplanationLines(found)) session.window->PrintLine(line);
    return true;
  }
  // A session record is explained from ExplainRating together with the record's own NH value.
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
  // FILE.svg is a text argument whose value in args is 0, so the path comes from the words.
  const std::string& path = session.words.at(1);
  ReportNetwork network;
  // This session's context is used only without RUN; otherwise, or without a context, the store's
  // network is read.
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

// A test started by a press (not by "health-full", which logs its own summary) owes the
// window its closing summary.
// A press that started nothing (no eligible node, not initialised) owes nothing: the
// next report, perhaps of a browser's test, is not the window's.
std::atomic<bool> clickedTestSummaryOwed{false};
void TestClick(int32_t mode)
{
  // Raised first; lowered below when the press started nothing.
  clickedTestSummaryOwed = true;
  NetworkHealth_TestCommand(mode);
  // Neither busy nor active after the call means no test started, so no summary is owed.
  if (TestBusy.load() == 0 && !NetworkHealth_TestActive()) clickedTestSummaryOwed = false;
}
void FullNetworkClick() { TestClick(HEALTH_TEST_MODE_FULL); }
void CurrentNodeClick() { TestClick(HEALTH_TEST_MODE_SINGLE); }

}  // namespace

// Rows with .offline (signal, explain, map) read kept results and need no stick; the others do.
// link-survey has no controlId and so no window control, and set-maintenance-period and
// set-maintenance-rounds use the control ids 1030 and 1031 directly.
std::vector<CommandRow> HealthCommandRows()
{
  // clang-format off
  return {
        {.name = "signal", .args = {NodeIdArg("N"), {"RUN", 1, CMD_RUN_ID_MAX, true}},
         .help = "radio figures per link of node N from its last test (or stored test RUN)", .run = CmdSignal,
         .offline = true},
        {.name = "health-full", .args = {}, .help = "Full Net Work: health test of every node; waits for the report",
         .run = CmdHealthFull, .controlId = CONTROL_ID_FULL_NETWORK,
         .caption = "Full Net Work", .tooltip = "Z-Wave Full Network Health Test", .click = FullNetworkClick},
        {.name = "health-node", .args = {NodeIdArg("N", true)},
         .help = "Current Node: health test of node N (default: the current node); waits for the report",
         .run = CmdHealthNode, .controlId = CONTROL_ID_CURRENT_NODE,
         .caption = "Current Node", .tooltip = "Z-Wave Current NodeID Network Health Test", .click = CurrentNodeClick},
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
        {.name = "explain", .args = {NodeIdArg("N"), {"RUN", 1, CMD_RUN_ID_MAX, true}},
         .help = "why node N got its NH in the last test, round by round (or stored test RUN)", .run = CmdExplain,
         .offline = true},
        {.name = "map", .args = {{"FILE.svg", 0, 0, false, true}, {"RUN", 1, CMD_RUN_ID_MAX, true}},
         .help = "write the network map (nodes, routes, link checks, neighbours) as SVG (or of stored test RUN)",
         .run = CmdMap, .offline = true},
  };
  // clang-format on
}

// exchange reads and clears in one step, so one press's debt is taken at most once.
bool CommandTable_TakeClickedTestSummary() { return clickedTestSummaryOwed.exchange(false); }

// Only logs; unlike AfterHealthTest it leaves nodeProblems alone.
void CommandTable_LogTestSummary()
{
  for (const std::string& line : NetworkHealth_SummaryLines(NetworkHealth_TestSummary()))
    LogPrint("%s", line.c_str());
}
