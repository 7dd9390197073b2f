// The commands on the results store: runs, a node's and a link's history, comparisons, the
// CSV export, report import and the sites of the fleet.
#include "commands/command_rows.h"

#include "network/long_range.h"
#include "report/fleet_report.h"
#include "services/printable.h"
#include "store/store_commands.h"

namespace {

// Prints every line the store returned, also when the store failed, so an error message still
// reaches the window. The command's result is the store's ok flag.
bool PrintStoreResult(CommandSession& session, const StoreCommandResult& result)
{
  // Text from the store (another box's site name, say) is shown with its control characters escaped.
  for (const std::string& line : result.lines) session.window->PrintLine(PrintableText(line));
  return result.ok;
}

bool CmdRuns(CommandSession& session, const std::vector<long>& args)
{
  // N is optional: when it is left out, OptionalArg supplies STORE_RUNS_DEFAULT. The value is
  // narrowed to int and stays within the row's 1..CMD_STORE_ROWS_MAX.
  return PrintStoreResult(
      session, StoreCommand_Runs(session.store, static_cast<int>(OptionalArg(args, 0, STORE_RUNS_DEFAULT))));
}

bool CmdHistory(CommandSession& session, const std::vector<long>& args)
{
  // args[0] is the required node ID. The count N falls back to STORE_HISTORY_DEFAULT.
  return PrintStoreResult(session,
                          StoreCommand_History(session.store, static_cast<int>(args[0]),
                                               static_cast<int>(OptionalArg(args, 1, STORE_HISTORY_DEFAULT))));
}

bool CmdLinkHistory(CommandSession& session, const std::vector<long>& args)
{
  // Both link ends are required, and the row marks them with LONG_RANGE_NO_ROUTES.
  return PrintStoreResult(
      session, StoreCommand_LinkHistory(session.store, static_cast<int>(args[0]), static_cast<int>(args[1])));
}

bool CmdCompare(CommandSession& session, const std::vector<long>& args)
{
  // A run that is left out is passed as 0. The help gives the last two full tests as the default.
  return PrintStoreResult(session,
                          StoreCommand_Compare(session.store, OptionalArg(args, 0, 0), OptionalArg(args, 1, 0)));
}

bool CmdExportCsv(CommandSession& session, const std::vector<long>& args)
{
  // FILE is a text argument, so the path is read from the typed word after the command name rather
  // than from args. RUN sits at args index 1, its slot after FILE, and is 0 when omitted.
  return PrintStoreResult(session,
                          StoreCommand_ExportCsv(session.store, session.words.at(1), OptionalArg(args, 1, 0)));
}

bool CmdSites(CommandSession& session, const std::vector<long>&)
{
  return PrintStoreResult(session, StoreCommand_Sites(session.store));
}

bool CmdFleetReport(CommandSession& session, const std::vector<long>&)
{
  // The HTML path comes from the typed word after the command name, as for export-csv.
  return PrintStoreResult(session, FleetReport_Command(session.store, session.words.at(1)));
}

bool CmdImportReport(CommandSession& session, const std::vector<long>&)
{
  // The JSON path is likewise the typed word after the command name.
  return PrintStoreResult(session, StoreCommand_ImportReport(session.store, session.words.at(1)));
}

}  // namespace

// Every row is marked offline, and every run goes through PrintStoreResult, so the store's lines
// are printed with their control characters escaped.
std::vector<CommandRow> StoreCommandRows()
{
  // clang-format off
  return {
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
        {.name = "sites", .args = {}, .help = "every site's last test, its counts and what changed since its previous test",
         .run = CmdSites, .offline = true},
        {.name = "fleet-report", .args = {{"FILE.html", 0, 0, false, true}},
         .help = "write the overview of every site as an HTML page", .run = CmdFleetReport, .offline = true},
  };
  // clang-format on
}
