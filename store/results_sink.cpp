// What the core hands the store (runs, nodes, sweeps, maintenance, node lists) and the
// reads it asks back, each written on the writer thread.
#include "store/results_store.h"

#include <soci/soci.h>

#include "services/logging.h"
#include "store/store_drift.h"
#include "store/store_links.h"
#include "store/store_writes.h"

namespace {

// Text stored as the run's mode; any value outside the three known modes is stored as "unknown".
const char* ModeText(int32_t mode)
{
  switch (mode) {
    case HEALTH_TEST_MODE_FULL: return "full";
    case HEALTH_TEST_MODE_SINGLE: return "single";
    case HEALTH_TEST_MODE_MAINTENANCE: return "maintenance";
    default: return "unknown";
  }
}

// The run row of a health test and its background RSSI at the start.
long long InsertHealthRun(StoreConnection& db, const HealthRunStart& start, const std::string& key)
{
  // The background RSSI row is added only when Store_InsertRun reports the run row as added.
  bool added = false;
  const long long runId = Store_InsertRun(db, start.network, "health", ModeText(start.mode), start.startedAt,
                                          start.repeaterCount, "", key, &added);
  if (added && start.haveBackgroundRssi)
    Store_InsertBackgroundRssi(db, runId, start.startedAt, 0, start.backgroundRssi);
  return runId;
}

}  // namespace

std::optional<ResultsNetwork> CResultsStore::CurrentNetwork() const
{
  std::lock_guard<std::mutex> lock(queueLock_);
  // network_ is set from the callers' threads and read by others, so it is copied under
  // queueLock_.
  return network_;
}

long long CResultsStore::OpenHealthRun() const
{
  std::lock_guard<std::mutex> lock(queueLock_);
  // The writer thread's healthRun_, published under queueLock_; 0 while no run is open or while
  // its row has not been written yet.
  return healthRunShown_;
}

void CResultsStore::SetNetwork(const ResultsNetwork& network)
{
  std::lock_guard<std::mutex> lock(queueLock_);
  network_ = network;
}

void CResultsStore::HealthRunBegan(const HealthRunStart& start)
{
  // Set at once on the caller's thread, so CurrentNetwork reflects the new network before the
  // queued write runs.
  SetNetwork(start.network);
  Post([this, start] { return WriteRunStart(start); });
}

void CResultsStore::HealthNodeTested(const HealthNodeResult& node)
{
  Post([this, node] { return WriteNode(node); });
}

void CResultsStore::HealthRunEnded(const std::string& ending, std::time_t endedAt)
{
  Post([this, ending, endedAt] { return WriteRunEnd(ending, endedAt); });
}

void CResultsStore::SweepFinished(const SweepResult& sweep)
{
  SetNetwork(sweep.network);
  Post([this, sweep, key = Store_NewRunKey()] { return WriteSweep(sweep, key); });
}

void CResultsStore::MaintenanceStarted(const ResultsNetwork& network, std::time_t at, const std::string& key)
{
  SetNetwork(network);
  // A new session replaces any earlier maintenance state in the writer thread. The task returns
  // true even if the run row fails here, because pendingMaintenance_ keeps the session and
  // EnsureMaintenanceRun retries with the first sample or note.
  Post([this, network, at, key = key.empty() ? Store_NewRunKey() : key] {
    maintenanceRun_ = 0;
    pendingMaintenance_ = std::make_pair(network, at);
    maintenanceKey_ = key;
    try {
      EnsureMaintenanceRun();
    } catch (const std::exception& e) {
      Fail("maintenance start", e);  // made with the first sample
    }
    return true;
  });
}

void CResultsStore::MaintenanceSampled(const MaintenanceSample& sample)
{
  Post([this, sample] {
    try {
      // The run row and the sample share one transaction, so a failure rolls back both; resetting
      // maintenanceRun_ to 0 makes the next sample recreate the row from pendingMaintenance_.
      soci::transaction transaction(*Out().session);
      const long long runId = EnsureMaintenanceRun();
      Store_InsertSample(Out(), runId, sample);
      transaction.commit();
      lastError_.clear();
      return true;
    } catch (const std::exception& e) {
      maintenanceRun_ = 0;
      Fail("maintenance sample", e);
      return false;
    }
  });
}

void CResultsStore::MaintenanceNoted(const MaintenanceNote& note)
{
  Post([this, note] {
    try {
      soci::transaction transaction(*Out().session);
      const long long runId = EnsureMaintenanceRun();
      Store_InsertEvent(Out(), runId, note);
      transaction.commit();
      lastError_.clear();
      return true;
    } catch (const std::exception& e) {
      maintenanceRun_ = 0;
      Fail("maintenance note", e);
      return false;
    }
  });
}

void CResultsStore::MaintenanceEnded(std::time_t at)
{
  Post([this, at] { return WriteMaintenanceEnd(at); });
}

// Ends the run only if one exists or is pending, creating it first in the pending case. The state
// is cleared only on success; on failure it stays for a later attempt.
bool CResultsStore::WriteMaintenanceEnd(std::time_t at)
{
  try {
    if (maintenanceRun_ != 0 || pendingMaintenance_) Store_EndRun(Out(), EnsureMaintenanceRun(), "stopped", at);
  } catch (const std::exception& e) {
    Fail("maintenance end", e);
    return false;
  }
  maintenanceRun_ = 0;
  pendingMaintenance_.reset();
  return true;
}

// Creates the run row lazily from the pending session. Without one it throws, which the callers'
// catch blocks report through Fail.
long long CResultsStore::EnsureMaintenanceRun()
{
  if (maintenanceRun_ != 0) return maintenanceRun_;
  if (!pendingMaintenance_) throw std::runtime_error("no maintenance session");
  maintenanceRun_ = Store_InsertRun(Out(), pendingMaintenance_->first, "maintenance", "maintenance",
                                    pendingMaintenance_->second, 0, "", maintenanceKey_);
  return maintenanceRun_;
}

void CResultsStore::NodeListRead(const ResultsNetwork& network, const std::vector<NodeListEntry>& nodes,
                                 std::time_t at)
{
  SetNetwork(network);
  Post([this, network, nodes, at, key = Store_NewRunKey()] { return WriteNodeList(network, nodes, at, key); });
}

ResultsDrift CResultsStore::DriftNote(const ResultsNetwork& network, NodeId nodeId, std::time_t now)
{
  // Maintenance asks this on its own thread: while the server is known to be away it is not
  // kept waiting for the queue and a reconnect (the look back needs the server's history).
  if (serverAway_.load()) return {};
  ResultsDrift note;
  std::string error;
  Read([&](StoreConnection& db) { note = Store_DriftNote(db, network, nodeId, now); }, error);
  return note;
}

LinkMarginBefore CResultsStore::LastLinkMargin(const ResultsNetwork& network, uint8_t from, uint8_t to)
{
  // As DriftNote: a search is not kept waiting for a server known to be away.
  if (serverAway_.load()) return {};
  LinkMarginBefore before;
  std::string error;
  Read([&](StoreConnection& db) { before = Store_LastLinkMargin(db, network, from, to); }, error);
  return before;
}

// Always returns true: if the run row cannot be written, the start stays in pendingHealth_ and
// WriteNode or WriteRunEnd creates the row later.
bool CResultsStore::WriteRunStart(const HealthRunStart& start)
{
  // A run left open (its end was never published) stays shown as interrupted.
  healthRun_ = 0;
  pendingHealth_ = start;
  healthStart_ = start;
  healthKey_ = start.key.empty() ? Store_NewRunKey() : start.key;
  try {
    soci::transaction transaction(*Out().session);
    const long long runId = InsertHealthRun(Out(), start, healthKey_);
    transaction.commit();
    healthRun_ = runId;
    pendingHealth_.reset();
    lastError_.clear();
  } catch (const std::exception& e) {
    Fail("health test start", e);  // made with the first node
  }
  std::lock_guard<std::mutex> lock(queueLock_);
  healthRunShown_ = healthRun_;
  return true;
}

bool CResultsStore::WriteNode(const HealthNodeResult& node)
{
  // Results with no started test in this store are dropped and reported as done.
  if (healthRun_ == 0 && !pendingHealth_) return true;  // no test began in this store
  try {
    soci::transaction transaction(*Out().session);
    long long runId = healthRun_;
    // The run row, when still pending, is created in the same transaction as the first node, so
    // both are stored or neither.
    if (runId == 0) runId = InsertHealthRun(Out(), *pendingHealth_, healthKey_);
    Store_InsertNode(Out(), runId, node);
    transaction.commit();
    lastError_.clear();
    // The run state is updated only after the commit, so a failed write leaves the pending start
    // in place for the next node.
    healthRun_ = runId;
    pendingHealth_.reset();
  } catch (const std::exception& e) {
    Fail("node " + std::to_string(node.nodeId) + " result", e);
    return false;
  }
  std::lock_guard<std::mutex> lock(queueLock_);
  healthRunShown_ = healthRun_;
  return true;
}

// Three cases: an open run is ended; a run known only as pending is created and ended in one
// transaction; with neither, nothing is written. The state is cleared only when no exception
// occurred.
bool CResultsStore::WriteRunEnd(const std::string& ending, std::time_t endedAt)
{
  try {
    if (healthRun_ != 0) {
      Store_EndRun(Out(), healthRun_, ending, endedAt);
      lastError_.clear();
    } else if (pendingHealth_) {
      soci::transaction transaction(*Out().session);
      const long long runId = InsertHealthRun(Out(), *pendingHealth_, healthKey_);
      Store_EndRun(Out(), runId, ending, endedAt);
      transaction.commit();
      lastError_.clear();
    }
  } catch (const std::exception& e) {
    Fail("health test end", e);
    return false;
  }
  healthRun_ = 0;
  pendingHealth_.reset();
  healthStart_.reset();
  std::lock_guard<std::mutex> lock(queueLock_);
  healthRunShown_ = 0;
  return true;
}

bool CResultsStore::WriteSweep(const SweepResult& sweep, const std::string& key)
{
  try {
    // Run row, sweep rows and end are committed together, so a failure leaves no half-written
    // sweep.
    soci::transaction transaction(*Out().session);
    const long long runId = Store_InsertRun(Out(), sweep.network, sweep.kind, "", sweep.startedAt, 0, "", key);
    Store_InsertSweepRows(Out(), runId, sweep);
    Store_EndRun(Out(), runId, sweep.ending, sweep.endedAt);
    transaction.commit();
    lastError_.clear();
  } catch (const std::exception& e) {
    Fail(sweep.kind + " result", e);
    return false;
  }
  return true;
}

bool CResultsStore::WriteNodeList(const ResultsNetwork& network, const std::vector<NodeListEntry>& nodes,
                                  std::time_t at, const std::string& key)
{
  try {
    std::vector<NodeListEntry> previous;
    long long previousAt = 0;
    const bool known = Store_LastNodeList(Out(), network, previous, previousAt);
    // An unchanged list writes no new run and counts as success; a changed one first logs its
    // differences from the previous list.
    if (known && Store_SameNodeList(previous, nodes)) return true;
    if (known) {
      for (const std::string& line : Store_NodeListChanges(previous, nodes, previousAt)) LogPrint("%s", line.c_str());
    }
    soci::transaction transaction(*Out().session);
    // Each changed list becomes its own run, opened and closed at the same time at.
    const long long runId = Store_InsertRun(Out(), network, "node-list", "", at, 0, "", key);
    Store_InsertNodeList(Out(), runId, nodes);
    Store_EndRun(Out(), runId, "completed", at);
    transaction.commit();
    lastError_.clear();
  } catch (const std::exception& e) {
    Fail("node list", e);
    return false;
  }
  return true;
}
