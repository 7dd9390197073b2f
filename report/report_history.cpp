#include "report/report_history.h"

#include <chrono>
#include <ctime>

#include "services/logging.h"
#include "store/results_store.h"
#include "store/store_commands.h"
#include "store/store_queries.h"

namespace {

constexpr int REPORT_HISTORY_TESTS = 12;  // points of a node's NH-over-time chart, this test included
// The report is written on the link's thread at the end of a test: it does not wait
// long for a store that is behind (another writer holding the database).
constexpr auto REPORT_HISTORY_FLUSH_LIMIT = std::chrono::milliseconds(500);

std::string WhenText(long long seconds)
{
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&at, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

}  // namespace

bool Report_HistoryFromStore(CResultsStore& store, const ReportNetwork& network, ReportHistory& history,
                             std::string& error)
{
  const ResultsNetwork key{network.homeId, network.controllerNodeId};
  bool found = false;
  const bool read = store.Read(
      [&](StoreConnection& db) {
        const std::vector<StoredRun> newest = Store_ListRuns(db, key, 1, "health");
        if (newest.empty()) return;
        const long long current = newest[0].id;
        const std::optional<StoredRun> previous = Store_PreviousFullRun(db, key, current);
        if (!previous) return;
        found = true;
        history.previousTestWhen = WhenText(previous->startedAt);
        for (const ReportNode& node : network.nodes) {
          if (!node.tested) continue;
          for (const StoredNode& stored : Store_NodeHistory(db, key, node.nodeId, REPORT_HISTORY_TESTS, false)) {
            if (stored.runId == current || stored.result.category.empty()) continue;
            history.nodes[node.nodeId].push_back(
                {WhenText(stored.startedAt), stored.result.nh, stored.result.category});
          }
        }
      },
      error);
  return read && found;
}

bool Report_ProgramStoreHistory(const ReportNetwork& network, ReportHistory& history)
{
  std::shared_ptr<CResultsStore> store = Store_ProgramStore();
  if (!store || !store->IsOpen()) return false;
  if (!store->Flush(REPORT_HISTORY_FLUSH_LIMIT)) {
    LogPrint("HTML report without history - the results store is still writing");
    return false;
  }
  std::string error;
  if (Report_HistoryFromStore(*store, network, history, error)) return true;
  if (!error.empty()) LogPrint("HTML report without history - %s", error.c_str());
  return false;
}
