#include "store/results_store.h"

#include <soci/soci.h>

#include "services/logging.h"
#include "store/store_outbox.h"
#include "store/store_schema.h"

CResultsStore::~CResultsStore() { Close(); }

bool CResultsStore::Open(const std::string& path, std::string& message, int busyTimeoutS)
{
  target_ = path;
  path_ = Store_ShownTarget(path);
  busyTimeoutS_ = busyTimeoutS;
  const bool withOutbox = Store_IsServerTarget(path) && !outboxFile_.empty();
  std::string error;
  StoreConnection probe = Store_Connect(path, false, error, busyTimeoutS);
  probe.site = site_;
  if (!probe.session) {
    message = "Results store not opened (" + error + ") - history is off";
    return withOutbox && OpenOffline(message);
  }
  StoreSchemaState schema = Store_PrepareSchema(probe, false);
  if (!schema.ok) {
    message = "Results store not opened (" + path_ + ": " + schema.error + ") - history is off";
    return withOutbox && OpenOffline(message);
  }
  if (schema.newer) {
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
    return true;
  }
  try {
    Store_TuneForWriting(probe);
  } catch (const std::exception& e) {
    message = "Results store not opened (" + path_ + ": " + e.what() + ") - history is off";
    return false;
  }
  writer_ = std::move(probe);
  reader_ = Store_Connect(path, false, error, busyTimeoutS);
  reader_.site = site_;
  if (!reader_.session) {
    writer_.session.reset();
    message = "Results store not opened (" + error + ") - history is off";
    return false;
  }
  message = "Results store: " + path_;
  if (withOutbox) {
    std::string outboxError;
    if (!OpenOutbox(outboxError)) message += " (" + outboxError + ": results wait in memory while it is away)";
  }
  StartWriter();
  return true;
}

bool CResultsStore::OpenOutbox(std::string& error)
{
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
  nextSend_ = std::chrono::steady_clock::now() + outboxRetry_;
  message += "; results are kept in " + outboxFile_ + " instead, and sent to " + path_ + " when it answers";
  path_ = outboxFile_;
  StartWriter();
  return true;
}

void CResultsStore::StartWriter()
{
  {
    std::lock_guard<std::mutex> lock(queueLock_);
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
  if (writer_.session) {
    Reconnect(writer_);
    return writer_.session->is_connected();
  }
  std::string error;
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
  if (!local_.session || (!offline_ && !outboxWaiting_)) return;
  const auto time = std::chrono::steady_clock::now();
  if (!now && time < nextSend_) return;
  nextSend_ = time + outboxRetry_;
  if (!ConnectServer()) return;
  try {
    const size_t sent = Store_SendOutbox(local_, writer_);
    if (sent > 0)
      LogPrint("Results store: %zu run(s) kept in %s sent to %s", sent, outboxFile_.c_str(),
               Store_ShownTarget(target_).c_str());
  } catch (const std::exception& e) {
    Fail("results kept in " + outboxFile_, e, "sent");
    return;
  }
  lastError_.clear();
  outboxWaiting_ = false;
  outboxWaitingShown_ = outboxWaiting_;
  if (offline_) {
    offline_ = false;
    serverAway_.store(false);
    RestartRuns();
  }
}

bool CResultsStore::TryJob(Job& job)
{
  if (job()) return true;
  if (!local_.session || offline_) return false;
  // The server failed: results go to the box's own file until it answers.
  LogPrint("Results store: %s cannot be used, results are kept in %s until it answers",
           Store_ShownTarget(target_).c_str(), outboxFile_.c_str());
  offline_ = true;
  serverAway_.store(true);
  outboxWaiting_ = true;
  outboxWaitingShown_ = outboxWaiting_;
  nextSend_ = std::chrono::steady_clock::now() + outboxRetry_;
  RestartRuns();
  return job();
}

void CResultsStore::RestartRuns()
{
  // Row ids belong to one database: the runs still open are found again by
  // their keys (or added) in the other one.
  if (healthRun_ != 0 || pendingHealth_) {
    healthRun_ = 0;
    pendingHealth_ = healthStart_;
  }
  maintenanceRun_ = 0;
}

void CResultsStore::Reconnect(StoreConnection& connection)
{
  // A server connection that broke is made anew (bounded by the connect timeout).
  if (connection.dialect.sqlite || !connection.session || connection.session->is_connected()) return;
  std::string error;
  StoreConnection fresh = Store_Connect(target_, readOnly_, error, busyTimeoutS_);
  fresh.site = site_;
  if (fresh.session) connection = std::move(fresh);
}

bool CResultsStore::IsOpen() const { return reader_.session != nullptr; }

void CResultsStore::Close()
{
  if (writerThread_.joinable()) {
    Post([this] {
      bool ended = true;
      if (healthRun_ != 0 || pendingHealth_) ended = WriteRunEnd("program ended", std::time(nullptr));
      if (maintenanceRun_ != 0 || pendingMaintenance_) ended = WriteMaintenanceEnd(std::time(nullptr)) && ended;
      SendOutbox(true);
      return ended;
    });
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      stopping_ = true;
    }
    queueChanged_.notify_all();
    writerThread_.join();
  }
  writer_.session.reset();
  local_.session.reset();
}

bool CResultsStore::Post(Job job, bool ordered)
{
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (stopping_) return false;
    queue_.emplace_back(std::move(job), ordered);
  }
  queueChanged_.notify_one();
  return true;
}

void CResultsStore::WriterLoop()
{
  std::unique_lock<std::mutex> lock(queueLock_);
  const auto ready = [this] { return stopping_ || !queue_.empty(); };
  for (;;) {
    // While results wait in the outbox, an idle writer tries the server now and then.
    if (local_.session && (offline_ || outboxWaiting_) && outboxRetry_.count() > 0)
      queueChanged_.wait_until(lock, nextSend_, ready);
    else
      queueChanged_.wait(lock, ready);
    if (queue_.empty()) {
      if (stopping_) break;  // everything is written
      lock.unlock();
      SendOutbox(false);
      lock.lock();
      continue;
    }
    auto [job, ordered] = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();
    RunJob(std::move(job), ordered);
    lock.lock();
    writing_ = false;
    if (queue_.empty()) queueWritten_.notify_all();
  }
  queueWritten_.notify_all();
  if (!backlog_.empty() || dropped_ > 0)
    LogPrint("Results store: %zu results could not be stored in %s", backlog_.size() + dropped_, path_.c_str());
  if (local_.session && (offline_ || outboxWaiting_))
    LogPrint("Results store: results kept in %s are sent to %s when it answers", outboxFile_.c_str(),
             Store_ShownTarget(target_).c_str());
}

void CResultsStore::RunJob(Job job, bool ordered)
{
  if (!ordered) {
    job();
    return;
  }
  if (!backlog_.empty() && !offline_) Reconnect(writer_);
  SendOutbox(false);
  // Earlier failures first, in order; while they still fail, new results wait behind them.
  while (!backlog_.empty()) {
    if (!TryJob(backlog_.front())) break;
    backlog_.pop_front();
  }
  backlogSize_ = backlog_.size();
  if (backlog_.empty() && TryJob(job)) return;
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
  return queue_.size() + backlogSize_;
}

bool CResultsStore::Flush(std::chrono::milliseconds limit)
{
  std::unique_lock<std::mutex> lock(queueLock_);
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
  std::lock_guard<std::mutex> lock(readLock_);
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
        return true;
      },
      false);
  if (!posted) {
    error = readOnly_ ? "the results store is read-only" : "the results store is off";
    return false;
  }
  std::unique_lock<std::mutex> lock(doneLock);
  // Bounded: a write waits at most the busy timeout per statement.
  if (!doneChanged.wait_for(lock, std::chrono::minutes(5), [&] { return done; })) {
    error = "the results store did not answer";
    return false;
  }
  error = failure;
  return failure.empty();
}
