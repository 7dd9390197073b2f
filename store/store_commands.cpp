/*
 * Turns history commands into text lines by querying the program's results store, and keeps the
 * one program-wide store. Each query command goes through Run, which answers with a failure line
 * when no store is open, and otherwise runs the query inside CResultsStore::Read so it sees every
 * queued result. Imports go through Write instead, on the store's writer thread.
 * Store_OpenProgramStore closes any earlier store, sets the site and outbox, opens the store, and
 * registers it as the results sink unless it is read-only; Store_CloseProgramStore undoes both.
 */
#include "store/store_commands.h"

#include <unistd.h>

#include <mutex>

#include "services/printable.h"
#include "store/results_store.h"
#include "store/store_exchange.h"
#include "store/store_format.h"
#include "store/store_links.h"
#include "store/store_queries.h"
#include "store/store_sites.h"
#include "store/store_text.h"

namespace {

// programLock guards only the programStore pointer; closing a store happens outside it.
std::mutex programLock;
std::shared_ptr<CResultsStore> programStore;

StoreCommandResult Failed(const std::string& line) { return {false, {line}}; }

// True when result has been filled with the "history is off" line and the command should return
// it.
bool StoreOff(CResultsStore* store, StoreCommandResult& result)
{
  if (store != nullptr && store->IsOpen()) return false;
  result = Failed("History is off: no results store (see --db, --no-db)");
  return true;
}

// The connected network, else the newest run's.
std::optional<ResultsNetwork> ThisNetwork(CResultsStore* store, StoreConnection& db)
{
  // The network of the last published result comes first; otherwise the newest stored run's
  // network is used.
  if (std::optional<ResultsNetwork> current = store->CurrentNetwork()) return current;
  return Store_LatestNetwork(db);
}

template <typename Query>
StoreCommandResult Run(CResultsStore* store, Query query)
{
  StoreCommandResult result;
  if (StoreOff(store, result)) return result;
  std::string error;
  // A failed read replaces any partial result with a single failure line.
  if (!store->Read([&](StoreConnection& db) { result = query(db); }, error)) return Failed("Results store: " + error);
  return result;
}

}  // namespace

StoreCommandResult StoreCommand_Runs(CResultsStore* store, int limit)
{
  return Run(store, [&](StoreConnection& db) {
    std::optional<ResultsNetwork> network = ThisNetwork(store, db);
    if (!network) return StoreCommandResult{true, {"No runs stored yet"}};
    StoreCommandResult result{
        true,
        {"Runs of network " + network->homeId + " (controller " + std::to_string(network->controllerNodeId) + ")"}};
    // The health run in progress is passed, so the listing can tell it from finished runs.
    for (std::string& line : Store_RunsText(Store_ListRuns(db, *network, limit), store->OpenHealthRun()))
      result.lines.push_back(std::move(line));
    return result;
  });
}

StoreCommandResult StoreCommand_History(CResultsStore* store, int nodeId, int limit)
{
  return Run(store, [&](StoreConnection& db) {
    std::optional<ResultsNetwork> network = ThisNetwork(store, db);
    if (!network) return StoreCommandResult{true, {"No runs stored yet"}};
    // The network is checked first, so with no runs stored even an invalid node id gets "No runs
    // stored yet".
    if (!IsNetworkNodeId(static_cast<unsigned>(nodeId)))
      return Failed("history: NODE must be 1..232 or 256..4000, not " + std::to_string(nodeId));
    const NodeId node = static_cast<NodeId>(nodeId);
    return StoreCommandResult{true, Store_HistoryText(node, Store_NodeHistory(db, *network, node, limit))};
  });
}

StoreCommandResult StoreCommand_Compare(CResultsStore* store, long long runA, long long runB)
{
  return Run(store, [&](StoreConnection& db) {
    std::optional<StoredRun> a, b;
    auto healthRun = [&](long long id, std::optional<StoredRun>& run) {
      run = Store_FindRun(db, id);
      return run && run->kind == "health";
    };
    // Run ids that are given must name health runs; any other kind is refused.
    if (runA != 0 && !healthRun(runA, a))
      return Failed("compare: no health test with run id " + std::to_string(runA));
    if (runB != 0 && !healthRun(runB, b))
      return Failed("compare: no health test with run id " + std::to_string(runB));
    // With runA 0, the newest full test is compared with the full test before it.
    if (runA == 0) {
      std::optional<ResultsNetwork> network = ThisNetwork(store, db);
      if (network) b = Store_PreviousFullRun(db, *network, 0);
      if (b) a = Store_PreviousFullRun(db, *network, b->id);
      if (!a || !b) return Failed("compare: fewer than two full tests stored for this network");
    } else if (runB == 0) {
      // With only runA given, it is compared with the full test that came before it.
      b = a;
      a = Store_PreviousFullRun(db, b->network, b->id);
      if (!a) return Failed("compare: no full test before run " + std::to_string(runA));
    }
    if (!(a->network == b->network) || a->site != b->site)
      return Failed(
          "compare: runs " + std::to_string(a->id) + " and " + std::to_string(b->id) + " are of different networks");
    // The older run always comes first: compare 12 7 shows run 7 against run 12.
    if (a->id > b->id) std::swap(a, b);
    return StoreCommandResult{
        true, Store_CompareText(*a, Store_RunNodes(db, a->id), *b, Store_RunNodes(db, b->id), store->OpenHealthRun(),
                                Store_ReportedVersions(db, b->network))};
  });
}

StoreCommandResult StoreCommand_ExportCsv(CResultsStore* store, const std::string& path, long long runId)
{
  return Run(store, [&](StoreConnection& db) {
    std::optional<ResultsNetwork> network = ThisNetwork(store, db);
    // With a run id, the export goes ahead even without a known network, passing an empty network.
    if (!network && runId == 0) return StoreCommandResult{true, {"No runs stored yet"}};
    int rows = 0;
    std::string error;
    if (!Store_ExportCsv(db, network ? *network : ResultsNetwork{}, runId, path, rows, error))
      return Failed("export-csv: " + error);
    return StoreCommandResult{true, {"Exported " + std::to_string(rows) + " node results to " + path}};
  });
}

StoreCommandResult StoreCommand_ImportReport(CResultsStore* store, const std::string& path)
{
  StoreCommandResult result;
  if (StoreOff(store, result)) return result;
  long long runId = 0;
  std::string importError;
  std::string error;
  const bool written = store->Write(
      [&](StoreConnection& db) {
        // runId 0 is what tells the caller below that the import failed, with importError giving
        // the reason.
        if (!Store_ImportReport(db, path, runId, importError)) runId = 0;
      },
      error);
  // error covers a store that refused or did not answer; importError covers the report itself.
  if (!written) return Failed("import-report: " + error);
  if (runId == 0) return Failed("import-report: " + importError);
  return {true, {"Imported " + path + " as run " + std::to_string(runId)}};
}

StoreCommandResult StoreCommand_Sites(CResultsStore* store)
{
  return Run(store, [&](StoreConnection& db) {
    return StoreCommandResult{true, Store_SitesText(Store_SiteSummaries(db))};
  });
}

bool Store_ValidSiteName(const std::string& site)
{
  // UTF-8 (a server database refuses other bytes for good), printable, 1..64 characters.
  if (site.empty() || !IsPrintableText(site)) return false;
  size_t characters = 0;
  // Characters are counted as bytes that are not UTF-8 continuation bytes: a 6-letter name with
  // one 2-byte letter is 7 bytes and 6 characters.
  for (unsigned char c : site) characters += (c & 0xC0) != 0x80;
  return characters <= STORE_SITE_NAME_MAX && site.size() <= 4 * STORE_SITE_NAME_MAX;
}

std::string Store_HostSite()
{
  char name[256] = {};
  // Passing one byte less than the buffer keeps a terminating zero even when a long host name is
  // cut off.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  std::string site = name;
  // Cutting at a byte count can split a multi-byte character; a name that is then no valid site
  // name becomes "localhost".
  if (site.size() > STORE_SITE_NAME_MAX) site.resize(STORE_SITE_NAME_MAX);
  return Store_ValidSiteName(site) ? site : "localhost";
}

std::shared_ptr<CResultsStore> Store_OpenProgramStore(const std::string& dbPath, bool noDb, const std::string& logDir,
                                                      std::string& message, const std::string& site)
{
  // Any earlier store is closed first, so only one store is ever the program's sink.
  Store_CloseProgramStore();
  if (noDb) {
    message = "Results store off (--no-db)";
    return nullptr;
  }
  // An explicit path wins; otherwise the default file name is used in the log folder, or in the
  // working directory when there is none.
  const std::string path = !dbPath.empty() ? dbPath
                                           : (logDir.empty() ? std::string(STORE_DEFAULT_FILE_NAME)
                                                             : logDir + "/" + STORE_DEFAULT_FILE_NAME);
  auto store = std::make_shared<CResultsStore>();
  store->SetSite(site.empty() ? Store_HostSite() : site);
  // While the server is away, results wait in the log folder's file.
  if (Store_IsServerTarget(path))
    store->SetOutbox(logDir.empty() ? std::string(STORE_DEFAULT_FILE_NAME) : logDir + "/" + STORE_DEFAULT_FILE_NAME);
  // On failure, programStore stays empty from the close above.
  if (!store->Open(path, message)) return nullptr;
  // A read-only store is not registered, so nothing is published to it.
  if (!store->ReadOnly()) Results_SetSink(store);
  std::lock_guard<std::mutex> lock(programLock);
  programStore = store;
  return store;
}

std::shared_ptr<CResultsStore> Store_ProgramStore()
{
  std::lock_guard<std::mutex> lock(programLock);
  return programStore;
}

void Store_CloseProgramStore()
{
  std::shared_ptr<CResultsStore> store;
  {
    std::lock_guard<std::mutex> lock(programLock);
    // The store is taken out under the lock; the sink is cleared before Close, so no new results
    // arrive while the writer drains its queue.
    store.swap(programStore);
  }
  if (!store) return;
  Results_SetSink(nullptr);
  store->Close();
}

StoreCommandResult StoreCommand_LinkHistory(CResultsStore* store, int a, int b)
{
  return Run(store, [&](StoreConnection& db) {
    std::optional<ResultsNetwork> network = ThisNetwork(store, db);
    // Asking for a node's link to itself fails before the network is looked up.
    if (a == b) return Failed("link-history: A and B are both node " + FormatNodeId(static_cast<NodeId>(a)));
    if (!network) return StoreCommandResult{true, {"No runs stored yet"}};
    const std::string name = FormatNodeId(static_cast<NodeId>(a)) + "-" + FormatNodeId(static_cast<NodeId>(b));
    const std::vector<StoredLinkMargin> history =
        Store_LinkHistory(db, *network, static_cast<uint8_t>(a), static_cast<uint8_t>(b));
    if (history.empty()) return StoreCommandResult{true, {"Link " + name + ": no margins stored"}};
    StoreCommandResult result{true, {"Link " + name + ", each direction per measurement (oldest first):"}};
    int drifts = 0;
    for (const StoredLinkMargin& entry : history) {
      const LinkMarginResult& m = entry.margin;
      std::string line = "  run " + std::to_string(entry.runId) + " " + Store_TimeText(entry.startedAt) + " " +
                         entry.kind + (m.nodeId != 0 ? " (node " + FormatNodeId(m.nodeId) + ")" : "") + ": " +
                         FormatNodeId(m.from) + "->" + FormatNodeId(m.to) + " " + m.outcome;
      if (m.cutShort) line += " (cut short)";
      // A change is shown only when there is an earlier measurement and it differs. Positive
      // values get a "+", and negatives already carry their minus: +3 gives ", +3 dB" and -4 gives
      // ", -4 dB".
      if (entry.hasPrevious && entry.changeDb != 0)
        line += ", " + std::string(entry.changeDb > 0 ? "+" : "") + std::to_string(entry.changeDb) + " dB";
      if (entry.drift) {
        line += " - DRIFT";
        ++drifts;
      }
      result.lines.push_back(line);
    }
    // The summary appears only when at least one measurement drifted, with "measurement" made
    // plural for more than one.
    if (drifts > 0)
      result.lines.push_back("Link " + name + ": " + std::to_string(drifts) + " measurement" +
                             (drifts == 1 ? "" : "s") + " lost " + std::to_string(STORE_LINK_DRIFT_DB) +
                             " dB or more against the one before");
    return result;
  });
}
