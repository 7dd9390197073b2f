/*
 * Keeps published results in a database through one writer thread: each sink call copies its
 * values into a job and posts it to queue_, WriterLoop pops the jobs, and RunJob writes them,
 * keeping failed ordered jobs in backlog_ to retry in order ahead of later ones. Queries run in
 * Read on a second connection, reader_, under readLock_, after Flush has waited for the queue to
 * drain. With a server target and an outbox file, Out() sends writes to the local file while
 * offline_ is set. TryJob switches there on the first failed write, and SendOutbox moves the kept
 * runs back once ConnectServer succeeds. Post refuses jobs while stopping_ is set, so sink calls
 * made before Open, after Close or on a read-only store are dropped.
 */
#include "store/results_store.h"

#include <soci/soci.h>

#include "services/logging.h"
#include "store/store_drift.h"
#include "store/store_format.h"
#include "store/store_links.h"
#include "store/store_outbox.h"
#include "store/store_schema.h"
#include "store/store_writes.h"

namespace {

// Maps a health test mode to the text stored in the run row; any other value is stored as
// "unknown".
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
  // added reports whether Store_InsertRun made the row. The background RSSI goes only with a newly
  // added run, so a run found again by its key gets no second reading.
  bool added = false;
  const long long runId = Store_InsertRun(db, start.network, "health", ModeText(start.mode), start.startedAt,
                                          start.repeaterCount, "", key, &added);
  if (added && start.haveBackgroundRssi)
    Store_InsertBackgroundRssi(db, runId, start.startedAt, 0, start.backgroundRssi);
  return runId;
}

}  // namespace

// Close joins the writer thread, so the std::thread member is never destroyed while still
// joinable.
CResultsStore::~CResultsStore() { Close(); }

bool CResultsStore::Open(const std::string& path, std::string& message, int busyTimeoutS)
{
  // target_ keeps the address as given, for later connects; path_ is the form shown in messages.
  target_ = path;
  path_ = Store_ShownTarget(path);
  busyTimeoutS_ = busyTimeoutS;
  // The outbox fallback applies only to a server target whose outbox file was set with SetOutbox
  // before Open.
  const bool withOutbox = Store_IsServerTarget(path) && !outboxFile_.empty();
  std::string error;
  // probe is opened for writing. If the schema turns out to be newer, it is dropped and a
  // read-only connection takes its place.
  StoreConnection probe = Store_Connect(path, false, error, busyTimeoutS);
  probe.site = site_;
  if (!probe.session) {
    message = "Results store not opened (" + error + ") - history is off";
    // Without a usable connection, a store with an outbox still opens on the local file, and
    // OpenOffline appends to message. Otherwise history is off.
    return withOutbox && OpenOffline(message);
  }
  StoreSchemaState schema = Store_PrepareSchema(probe, false);
  if (!schema.ok) {
    message = "Results store not opened (" + path_ + ": " + schema.error + ") - history is off";
    return withOutbox && OpenOffline(message);
  }
  if (schema.newer) {
    // The writing connection is released, so only the read-only reader_ is left.
    probe.session.reset();
    reader_ = Store_Connect(path, true, error, busyTimeoutS);
    reader_.site = site_;
    if (!reader_.session) {
      message = "Results store not opened (" + error + ") - history is off";
      return false;
    }
    readOnly_ = true;
    message = "Results store " + path_ + " was written by a newer version (schema " + std::to_string(schema.version) +
              ", this program knows " + std::to_string(STORE_SCHEMA_VERSION) +
              "): opened read-only, nothing is stored";
    // StartWriter is not called, so stopping_ stays true and every sink call and Write is refused,
    // while queries still work.
    return true;
  }
  try {
    // Store_TuneForWriting reports failure by throwing, which is caught here so Open returns false
    // instead of passing the exception on.
    Store_TuneForWriting(probe);
  } catch (const std::exception& e) {
    message = "Results store not opened (" + path_ + ": " + e.what() + ") - history is off";
    return false;
  }
  writer_ = std::move(probe);
  // The probe becomes the writer's connection, and queries get a separate second connection to the
  // same target.
  reader_ = Store_Connect(path, false, error, busyTimeoutS);
  reader_.site = site_;
  if (!reader_.session) {
    // Both connections or neither: the writer is released when no reader can be had, so IsOpen
    // stays false.
    writer_.session.reset();
    message = "Results store not opened (" + error + ") - history is off";
    return false;
  }
  message = "Results store: " + path_;
  if (withOutbox) {
    std::string outboxError;
    // A failing outbox does not fail Open. Without local_, failed writes only wait in backlog_ in
    // memory.
    if (!OpenOutbox(outboxError)) message += " (" + outboxError + ": results wait in memory while it is away)";
  }
  StartWriter();
  return true;
}

bool CResultsStore::OpenOutbox(std::string& error)
{
  // On any failure below, local_ stays empty, so TryJob never switches writes to the file and
  // OpenOffline gives up.
  StoreConnection local = Store_Connect(outboxFile_, false, error, busyTimeoutS_);
  if (!local.session) {
    error = "Results store not opened (" + error + ") - history is off";
    return false;
  }
  StoreSchemaState schema = Store_PrepareSchema(local, false);
  if (!schema.ok || schema.newer) {
    error = "Results store not opened (" + outboxFile_ + ": " +
            (schema.newer ? "written by a newer version" : schema.error) + ") - history is off";
    return false;
  }
  try {
    Store_TuneForWriting(local);
    // outboxWaiting_ is read from the file, so results kept by an earlier session are sent when
    // StartWriter posts its first job.
    outboxWaiting_ = Store_OutboxWaiting(local);
    outboxWaitingShown_ = outboxWaiting_;
  } catch (const std::exception& e) {
    error = "Results store not opened (" + outboxFile_ + ": " + e.what() + ") - history is off";
    return false;
  }
  local.site = site_;
  local.outbox = true;
  local_ = std::move(local);
  return true;
}

bool CResultsStore::OpenOffline(std::string& message)
{
  // The server cannot be used: results are kept in the box's own file, which
  // queries read, and sent once the server answers.
  std::string error;
  if (!OpenOutbox(error)) {
    message += "; " + error;
    return false;
  }
  // Queries read the outbox file while the server is away; readerOnOutbox_ lets Read move back to
  // the server later.
  reader_ = Store_Connect(outboxFile_, false, error, busyTimeoutS_);
  reader_.site = site_;
  if (!reader_.session) {
    local_.session.reset();
    message += "; Results store not opened (" + error + ") - history is off";
    return false;
  }
  readerOnOutbox_ = true;
  offline_ = true;
  serverAway_.store(true);
  // The first retry of the server comes one outboxRetry_ interval after opening.
  nextSend_ = std::chrono::steady_clock::now() + outboxRetry_;
  message += "; results are kept in " + outboxFile_ + " instead, and sent to " + path_ + " when it answers";
  // From here on, messages such as WriterLoop's last log line name the local file.
  path_ = outboxFile_;
  StartWriter();
  return true;
}

void CResultsStore::StartWriter()
{
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    // Clearing stopping_ under the lock lets Post accept jobs from this point on.
    stopping_ = false;
  }
  // Read before the writer starts: from then on only the writer touches these flags.
  const bool sendFirst = !offline_ && outboxWaiting_;
  writerThread_ = std::thread(&CResultsStore::WriterLoop, this);
  // Results kept while the server was away are sent first (a query waits for them).
  if (sendFirst) Post([this] { return true; });
}

bool CResultsStore::ConnectServer()
{
  // A writer connection from Open is reused, reconnected if it broke, and the result is whether it
  // is connected now.
  if (writer_.session) {
    Reconnect(writer_);
    return writer_.session->is_connected();
  }
  std::string error;
  // When Open ran offline, writer_ has no session, so the server is connected now and used only if
  // its schema is usable and not newer.
  StoreConnection server = Store_Connect(target_, false, error, busyTimeoutS_);
  if (!server.session) return false;
  server.site = site_;
  const StoreSchemaState schema = Store_PrepareSchema(server, false);
  if (!schema.ok || schema.newer) return false;
  writer_ = std::move(server);
  return true;
}

void CResultsStore::SendOutbox(bool now)
{
  // Nothing to do without an outbox file, or when the store is online and the file holds nothing
  // unsent.
  if (!local_.session || (!offline_ && !outboxWaiting_)) return;
  const auto time = std::chrono::steady_clock::now();
  // Without now, the server is tried at most once per outboxRetry_. Close passes now to try once
  // more regardless.
  if (!now && time < nextSend_) return;
  // The next attempt is scheduled before connecting, so a server that does not answer is tried
  // again only after the interval; with a 30 s interval, a failure at t waits until t+30 s.
  nextSend_ = time + outboxRetry_;
  if (!ConnectServer()) return;
  try {
    const size_t sent = Store_SendOutbox(local_, writer_);
    if (sent > 0)
      LogPrint("Results store: %zu run(s) kept in %s sent to %s", sent, outboxFile_.c_str(),
               Store_ShownTarget(target_).c_str());
  } catch (const std::exception& e) {
    // On failure, outboxWaiting_ and offline_ stay set, and the file keeps its rows for the next
    // attempt.
    Fail("results kept in " + outboxFile_, e, "sent");
    return;
  }
  lastError_.clear();
  outboxWaiting_ = false;
  outboxWaitingShown_ = outboxWaiting_;
  if (offline_) {
    offline_ = false;
    serverAway_.store(false);
    // Open run ids belonged to the local file, so RestartRuns makes later writes find or add those
    // runs in the server by their keys.
    RestartRuns();
  }
}

bool CResultsStore::TryJob(Job& job)
{
  // The job runs against Out(), which is the server or the local file depending on offline_.
  if (job()) return true;
  // Without an outbox file, or when already writing to it, a failure is final here and the job
  // stays in backlog_.
  if (!local_.session || offline_) return false;
  // The server failed: results go to the box's own file until it answers.
  LogPrint("Results store: %s cannot be used, results are kept in %s until it answers",
           Store_ShownTarget(target_).c_str(), outboxFile_.c_str());
  offline_ = true;
  serverAway_.store(true);
  outboxWaiting_ = true;
  outboxWaitingShown_ = outboxWaiting_;
  nextSend_ = std::chrono::steady_clock::now() + outboxRetry_;
  // RestartRuns runs before the retry so the job finds or adds its run in the local file by key
  // instead of using a server row id.
  RestartRuns();
  return job();
}

void CResultsStore::RestartRuns()
{
  // Row ids belong to one database: the runs still open are found again by
  // their keys (or added) in the other one.
  if (healthRun_ != 0 || pendingHealth_) {
    healthRun_ = 0;
    // The start is restored from healthStart_, so the next node or end inserts the run again under
    // the same healthKey_.
    pendingHealth_ = healthStart_;
  }
  // pendingMaintenance_ is kept, so EnsureMaintenanceRun inserts the run again with
  // maintenanceKey_.
  maintenanceRun_ = 0;
}

void CResultsStore::Reconnect(StoreConnection& connection)
{
  // A server connection that broke is made anew (bounded by the connect timeout).
  if (connection.dialect.sqlite || !connection.session || connection.session->is_connected()) return;
  std::string error;
  StoreConnection fresh = Store_Connect(target_, readOnly_, error, busyTimeoutS_);
  fresh.site = site_;
  // A failed connect leaves the old broken connection in place; the caller's statement then fails
  // and is handled as a failed write.
  if (fresh.session) connection = std::move(fresh);
}

// A read-only store counts as open, because only the reader is needed for queries.
bool CResultsStore::IsOpen() const { return reader_.session != nullptr; }

void CResultsStore::Close()
{
  if (writerThread_.joinable()) {
    // This last job ends the open runs and tries the outbox once more. It is queued before
    // stopping_ is set, so Post still accepts it.
    Post([this] {
      bool ended = true;
      if (healthRun_ != 0 || pendingHealth_) ended = WriteRunEnd("program ended", std::time(nullptr));
      // The maintenance end runs even when the health end failed; the job is kept for retry if
      // either failed.
      if (maintenanceRun_ != 0 || pendingMaintenance_) ended = WriteMaintenanceEnd(std::time(nullptr)) && ended;
      SendOutbox(true);
      return ended;
    });
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      stopping_ = true;
    }
    queueChanged_.notify_all();
    // WriterLoop exits only when the queue is empty, so every job queued before this point is run
    // first.
    writerThread_.join();
  }
  // reader_ is kept, so the store stays readable after Close.
  writer_.session.reset();
  local_.session.reset();
}

bool CResultsStore::Post(Job job, bool ordered)
{
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    // Jobs are refused before the writer starts, after Close begins, and on a read-only store.
    if (stopping_) return false;
    queue_.emplace_back(std::move(job), ordered);
  }
  queueChanged_.notify_one();
  return true;
}

void CResultsStore::WriterLoop()
{
  std::unique_lock<std::mutex> lock(queueLock_);
  // The predicate guards against spurious wakeups: the writer resumes only for a job or a stop.
  const auto ready = [this] { return stopping_ || !queue_.empty(); };
  for (;;) {
    // While results wait in the outbox, an idle writer tries the server now and then.
    if (local_.session && (offline_ || outboxWaiting_) && outboxRetry_.count() > 0)
      queueChanged_.wait_until(lock, nextSend_, ready);
    else
      queueChanged_.wait(lock, ready);
    // An empty queue after waking means the retry time came, or the store is stopping.
    if (queue_.empty()) {
      if (stopping_) break;  // everything is written
      lock.unlock();
      SendOutbox(false);
      lock.lock();
      continue;
    }
    auto [job, ordered] = std::move(queue_.front());
    queue_.pop_front();
    // writing_ tells Flush that a popped job is still running even though the queue is already
    // empty.
    writing_ = true;
    lock.unlock();
    RunJob(std::move(job), ordered);
    lock.lock();
    writing_ = false;
    // Flush waiters are woken only once the queue has drained.
    if (queue_.empty()) queueWritten_.notify_all();
  }
  queueWritten_.notify_all();
  // Jobs still in backlog_ at exit are never written; their count, with those dropped for the cap,
  // is logged.
  if (!backlog_.empty() || dropped_ > 0)
    LogPrint("Results store: %zu results could not be stored in %s", backlog_.size() + dropped_, path_.c_str());
  if (local_.session && (offline_ || outboxWaiting_))
    LogPrint("Results store: results kept in %s are sent to %s when it answers", outboxFile_.c_str(),
             Store_ShownTarget(target_).c_str());
}

void CResultsStore::RunJob(Job job, bool ordered)
{
  // Unordered jobs, which Write posts, run at once: they skip the backlog and TryJob, and their
  // result is ignored.
  if (!ordered) {
    job();
    return;
  }
  // A server connection that broke is renewed before the backlog is retried against it.
  if (!backlog_.empty() && !offline_) Reconnect(writer_);
  SendOutbox(false);
  // Earlier failures first, in order; while they still fail, new results wait behind them.
  while (!backlog_.empty()) {
    if (!TryJob(backlog_.front())) break;
    backlog_.pop_front();
  }
  backlogSize_ = backlog_.size();
  // The new job is tried only when nothing older is waiting; otherwise it is appended without
  // being tried.
  if (backlog_.empty() && TryJob(job)) return;
  // The backlog is capped: with STORE_BACKLOG_MAX jobs kept, the next one pushes out the oldest
  // and dropped_ becomes 1.
  if (backlog_.size() >= STORE_BACKLOG_MAX) {
    backlog_.pop_front();
    ++dropped_;
  }
  backlog_.push_back(std::move(job));
  backlogSize_ = backlog_.size();
}

size_t CResultsStore::WaitingResults() const
{
  std::lock_guard<std::mutex> guard(queueLock_);
  // backlogSize_ is an atomic copy, because backlog_ itself belongs to the writer thread.
  return queue_.size() + backlogSize_;
}

bool CResultsStore::Flush(std::chrono::milliseconds limit)
{
  std::unique_lock<std::mutex> lock(queueLock_);
  // True once the queue is empty and no job runs. Failed results may still wait in backlog_.
  return queueWritten_.wait_for(lock, limit, [this] { return queue_.empty() && !writing_; });
}

void CResultsStore::Fail(const std::string& what, const std::exception& error, const char* notDone)
{
  // The cause without the statement text SOCI adds.
  const auto* sociError = dynamic_cast<const soci::soci_error*>(&error);
  std::string text = sociError != nullptr ? sociError->get_error_message() : error.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // One line per cause: a locked database or a full disk does not flood the log.
  if (text == lastError_) return;
  // Successful writes clear lastError_, so the same cause is logged again if it comes back after a
  // success.
  lastError_ = text;
  LogPrint("Results store: %s not %s (%s)", what.c_str(), notDone, text.c_str());
}

bool CResultsStore::Read(const std::function<void(StoreConnection&)>& query, std::string& error)
{
  if (!reader_.session) {
    error = "the results store is off";
    return false;
  }
  // Queued results first, so a query sees what was measured before it.
  Flush(std::chrono::seconds(STORE_BUSY_TIMEOUT_S * 2));
  // readLock_ serializes queries from any thread on the single reader_ connection.
  std::lock_guard<std::mutex> lock(readLock_);
  // serverAway_ is cleared by SendOutbox once the outbox has been sent. If the server connect
  // fails here, queries keep reading the local file.
  if (readerOnOutbox_ && !serverAway_.load()) {
    // Opened on the outbox file; the server answered since and gets the writes now.
    std::string connectError;
    StoreConnection server = Store_Connect(target_, false, connectError, busyTimeoutS_);
    if (server.session) {
      server.site = site_;
      reader_ = std::move(server);
      readerOnOutbox_ = false;
    }
  }
  Reconnect(reader_);
  try {
    query(reader_);
    return true;
  } catch (const std::exception& e) {
    // Trailing newlines and spaces are trimmed, so the error fits on one line.
    error = e.what();
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return false;
  }
}

bool CResultsStore::Write(const std::function<void(StoreConnection&)>& job, std::string& error)
{
  std::mutex doneLock;
  std::condition_variable doneChanged;
  bool done = false;
  std::string failure;
  // Posted unordered, so an import runs at once on the writer thread instead of waiting behind
  // failed results.
  const bool posted = Post(
      [&] {
        try {
          job(Out());
        } catch (const std::exception& e) {
          failure = e.what();
        }
        std::lock_guard<std::mutex> lock(doneLock);
        done = true;
        doneChanged.notify_all();
        // Always true: a failed write is reported to the caller through failure and never kept for
        // retry.
        return true;
      },
      false);
  if (!posted) {
    // Post refuses only when no writer runs: the store is read-only, closed, or never opened.
    error = readOnly_ ? "the results store is read-only" : "the results store is off";
    return false;
  }
  std::unique_lock<std::mutex> lock(doneLock);
  // Bounded: a write waits at most the busy timeout per statement.
  if (!doneChanged.wait_for(lock, std::chrono::minutes(5), [&] { return done; })) {
    error = "the results store did not answer";
    return false;
  }
  // error becomes the thrown message, or empty on success.
  error = failure;
  return failure.empty();
}

std::optional<ResultsNetwork> CResultsStore::CurrentNetwork() const
{
  // network_ is written by any publishing thread and read by commands, so both sides take
  // queueLock_.
  std::lock_guard<std::mutex> lock(queueLock_);
  return network_;
}

long long CResultsStore::OpenHealthRun() const
{
  std::lock_guard<std::mutex> lock(queueLock_);
  // healthRunShown_ is the writer's healthRun_, copied under queueLock_ after each change.
  return healthRunShown_;
}

void CResultsStore::SetNetwork(const ResultsNetwork& network)
{
  std::lock_guard<std::mutex> lock(queueLock_);
  network_ = network;
}

void CResultsStore::HealthRunBegan(const HealthRunStart& start)
{
  // The network is recorded at once, so commands see it before the run is written.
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
  // The run key is made when the sweep is published, so a retried job inserts under the same key.
  Post([this, sweep, key = Store_NewRunKey()] { return WriteSweep(sweep, key); });
}

void CResultsStore::MaintenanceStarted(const ResultsNetwork& network, std::time_t at)
{
  SetNetwork(network);
  Post([this, network, at] {
    // Starting a session forgets any earlier run id and makes a new key for this session.
    maintenanceRun_ = 0;
    pendingMaintenance_ = std::make_pair(network, at);
    maintenanceKey_ = Store_NewRunKey();
    try {
      EnsureMaintenanceRun();
    } catch (const std::exception& e) {
      // The job still succeeds: pendingMaintenance_ lets the first sample insert the run.
      Fail("maintenance start", e);  // made with the first sample
    }
    return true;
  });
}

void CResultsStore::MaintenanceSampled(const MaintenanceSample& sample)
{
  Post([this, sample] {
    try {
      // The run insert and the sample commit together or not at all.
      soci::transaction transaction(*Out().session);
      const long long runId = EnsureMaintenanceRun();
      Store_InsertSample(Out(), runId, sample);
      transaction.commit();
      lastError_.clear();
      return true;
    } catch (const std::exception& e) {
      // A rolled-back transaction may have undone the run insert, so its id is dropped and the
      // retry inserts it again by key.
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
      // As with samples, the run and the note commit together, and a failure forgets the run id.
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

bool CResultsStore::WriteMaintenanceEnd(std::time_t at)
{
  try {
    // With no session open, nothing is written and the state is simply cleared.
    if (maintenanceRun_ != 0 || pendingMaintenance_) Store_EndRun(Out(), EnsureMaintenanceRun(), "stopped", at);
  } catch (const std::exception& e) {
    Fail("maintenance end", e);
    // A failed end keeps the session state, so the retried job can still end the run.
    return false;
  }
  maintenanceRun_ = 0;
  pendingMaintenance_.reset();
  return true;
}

long long CResultsStore::EnsureMaintenanceRun()
{
  if (maintenanceRun_ != 0) return maintenanceRun_;
  // The throw is caught by each caller and handled as a failed write.
  if (!pendingMaintenance_) throw std::runtime_error("no maintenance session");
  maintenanceRun_ = Store_InsertRun(Out(), pendingMaintenance_->first, "maintenance", "maintenance",
                                    pendingMaintenance_->second, 0, "", maintenanceKey_);
  return maintenanceRun_;
}

void CResultsStore::NodeListRead(const ResultsNetwork& network, const std::vector<NodeListEntry>& nodes,
                                 std::time_t at)
{
  SetNetwork(network);
  // The node list and network are copied into the job, and the key is made now, as for sweeps.
  Post([this, network, nodes, at, key = Store_NewRunKey()] { return WriteNodeList(network, nodes, at, key); });
}

ResultsDrift CResultsStore::DriftNote(const ResultsNetwork& network, NodeId nodeId, std::time_t now)
{
  // Maintenance asks this on its own thread: while the server is known to be away it is not
  // kept waiting for the queue and a reconnect (the look back needs the server's history).
  if (serverAway_.load()) return {};
  ResultsDrift note;
  std::string error;
  // Read first waits for the queue, so the look-back sees results published before it.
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

bool CResultsStore::WriteRunStart(const HealthRunStart& start)
{
  // A run left open (its end was never published) stays shown as interrupted.
  healthRun_ = 0;
  // Keeping the start in pendingHealth_ and healthStart_ lets a node, an end or a database switch
  // insert the run later.
  pendingHealth_ = start;
  healthStart_ = start;
  healthKey_ = Store_NewRunKey();
  try {
    soci::transaction transaction(*Out().session);
    const long long runId = InsertHealthRun(Out(), start, healthKey_);
    transaction.commit();
    healthRun_ = runId;
    pendingHealth_.reset();
    lastError_.clear();
  } catch (const std::exception& e) {
    // A failed start still returns true, so it is not kept in backlog_; the first node or the end
    // inserts the run from pendingHealth_.
    Fail("health test start", e);  // made with the first node
  }
  std::lock_guard<std::mutex> lock(queueLock_);
  healthRunShown_ = healthRun_;
  return true;
}

bool CResultsStore::WriteNode(const HealthNodeResult& node)
{
  // A node with no run begun in this store is dropped as done, not kept.
  if (healthRun_ == 0 && !pendingHealth_) return true;  // no test began in this store
  try {
    soci::transaction transaction(*Out().session);
    long long runId = healthRun_;
    // A run not yet in the database is inserted in the same transaction as its first node.
    if (runId == 0) runId = InsertHealthRun(Out(), *pendingHealth_, healthKey_);
    Store_InsertNode(Out(), runId, node);
    transaction.commit();
    lastError_.clear();
    // The in-memory state changes only after commit, so a failure leaves the run pending for the
    // retry.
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

bool CResultsStore::WriteRunEnd(const std::string& ending, std::time_t endedAt)
{
  try {
    // An inserted run is only ended; a run still pending is inserted and ended together.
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
  // With no run open, this just clears the state and succeeds.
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
    // The run row, its sweep rows and its end commit as one, so a failed sweep leaves no partial
    // run.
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
    // A list equal to the newest stored one for the network is not stored again.
    if (known && Store_SameNodeList(previous, nodes)) return true;
    if (known) {
      // The changes against the stored list are logged before the new list is written.
      for (const std::string& line : Store_NodeListChanges(previous, nodes, previousAt)) LogPrint("%s", line.c_str());
    }
    soci::transaction transaction(*Out().session);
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
