// The history commands, toolkit-free: each returns the lines to show and
// whether it succeeded. Every front end prints them its own way.
//
//   runs [N]                      last runs of this network, counts per category
//   history NODE [N]              a node's NH, category, PER, latency, route per run
//   compare [RUN_A [RUN_B]]       default: the last two full tests of this network
//   export-csv FILE [RUN]         one row per node per run
//   import-report FILE.json       adds the run of an earlier JSON report
//   link-history A B              both directions of a link per measurement, drift marked
//   sites                         every site's last test and what changed since its previous one
//
// "This network" is the one the program is connected to, else the network of
// the newest run in the store.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CResultsStore;

struct StoreCommandResult {
  bool ok = false;
  std::vector<std::string> lines;
};

constexpr int STORE_RUNS_DEFAULT = 10;
constexpr int STORE_HISTORY_DEFAULT = 20;

StoreCommandResult StoreCommand_Runs(CResultsStore* store, int limit);
StoreCommandResult StoreCommand_History(CResultsStore* store, int nodeId, int limit);
// runA / runB 0: not given. One run: compared with the full test before it.
StoreCommandResult StoreCommand_Compare(CResultsStore* store, long long runA, long long runB);
StoreCommandResult StoreCommand_ExportCsv(CResultsStore* store, const std::string& path, long long runId);
StoreCommandResult StoreCommand_ImportReport(CResultsStore* store, const std::string& path);
StoreCommandResult StoreCommand_Sites(CResultsStore* store);
// Every stored measurement of the link a-b, both directions, oldest first; a direction that
// lost STORE_LINK_DRIFT_DB or more against its previous measurement is marked as drifting.
StoreCommandResult StoreCommand_LinkHistory(CResultsStore* store, int a, int b);

// Longest site name; a site name is printable text (no control characters).
constexpr size_t STORE_SITE_NAME_MAX = 64;
bool Store_ValidSiteName(const std::string& site);
// This machine's host name (the default site).
std::string Store_HostSite();

// The program's store, opened at start-up (nullptr when history is off).
//   --db FILE or postgresql://...: that database; --no-db: none; else
//   "kelvra.db" in the log folder. `site` (empty: the host name) is stored
//   with every run. A server that cannot be used leaves the results in the
//   log folder's "kelvra.db" (said in message).
// Installs it as the results sink; message says what happened.
std::shared_ptr<CResultsStore> Store_OpenProgramStore(const std::string& dbPath, bool noDb, const std::string& logDir,
                                                      std::string& message, const std::string& site = "");
std::shared_ptr<CResultsStore> Store_ProgramStore();
// Removes the sink and closes the store (writes what is queued).
void Store_CloseProgramStore();
