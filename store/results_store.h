// The results store: keeps what the core publishes (health/results.h) in a
// database, one transaction per finished node, sample or sweep, and answers
// the history queries.
//
//   auto store = std::make_shared<CResultsStore>();
//   std::string message;
//   if (store->Open(LogFolder + "/kelvra.db", message)) Results_SetSink(store);
//   LogPrint("%s", message.c_str());
//   ...
//   store->Read([](StoreConnection& db) { ... }, error);   // queries
//   store->Close();                                        // writes what is queued
//
// Threads: the sink calls (any thread) only queue a copy of the values; one
// writer thread, owned and joined by the store, writes them. Queries run on the
// caller's thread over a second connection after the queue has been written.
// A write that fails (another writer holds the lock past the busy timeout, disk
// full, a damaged file) is rolled back, logged once, and kept: it is tried
// again, in order, before the next write (at most STORE_BACKLOG_MAX are kept).
//
// A server store given an outbox file (SetOutbox) keeps what it cannot write
// to the server there (the same schema, rows marked as still to be sent):
// from the first failed write, or from Open when the server cannot be used,
// until the writer thread reaches the server again (tried before a write at
// most every STORE_OUTBOX_RETRY_S, while idle, at Close and at the next Open)
// and has sent what the file holds (store/store_outbox.h). A store opened on
// the file reads the server again from the first query after that.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "health/results.h"
#include "store/store_connect.h"

constexpr const char* STORE_DEFAULT_FILE_NAME = "kelvra.db";
constexpr size_t STORE_BACKLOG_MAX = 100000;
constexpr int STORE_OUTBOX_RETRY_S = 30;

class CResultsStore : public IResultsSink {
 public:
  CResultsStore() = default;
  ~CResultsStore() override;
  CResultsStore(const CResultsStore&) = delete;
  CResultsStore& operator=(const CResultsStore&) = delete;

  // Opens (creating or migrating) the database. False when history is off;
  // message says why, or, on success, where the store is (and whether it is
  // read-only because a newer program wrote it).
  bool Open(const std::string& path, std::string& message, int busyTimeoutS = STORE_BUSY_TIMEOUT_S);
  // The site stored with every run and whose runs are read (before Open;
  // empty: none stored, every site read).
  void SetSite(const std::string& site) { site_ = site; }
  const std::string& Site() const { return site_; }
  // Before Open with a server address: the box's own database file where
  // results wait while the server is away. When the server cannot be used at
  // Open, the store opens on this file (queries read it) and says so.
  void SetOutbox(const std::string& file) { outboxFile_ = file; }
  // Before Open: how often a server that went away is tried again (0: before
  // every write, never while idle).
  void SetOutboxRetry(std::chrono::milliseconds interval) { outboxRetry_ = interval; }
  bool IsOpen() const;
  bool ReadOnly() const { return readOnly_; }
  // The database as it may be shown (never with a password).
  const std::string& Path() const { return path_; }

  // Writes everything queued, ends a health run still open as "program ended",
  // joins the writer. The store stays readable.
  void Close();
  // Waits until everything queued so far is written (false after limit).
  bool Flush(std::chrono::milliseconds limit);

  // Runs a query after the queue has been written; false (error set) when the
  // store is not open or the query throws.
  bool Read(const std::function<void(StoreConnection&)>& query, std::string& error);
  // Runs a write on the writer thread and waits for it (imports).
  bool Write(const std::function<void(StoreConnection&)>& job, std::string& error);

  // The network of the last result published to this store, if any.
  std::optional<ResultsNetwork> CurrentNetwork() const;
  // Results not yet written: queued, and kept after a failed write (any thread).
  size_t WaitingResults() const;
  // The outbox file holds results the server lacks (any thread).
  bool OutboxWaiting() const { return outboxWaitingShown_; }
  // Id of the health run in progress (0 none); written by the writer thread.
  long long OpenHealthRun() const;

  // IResultsSink
  void HealthRunBegan(const HealthRunStart& start) override;
  void HealthNodeTested(const HealthNodeResult& node) override;
  void HealthRunEnded(const std::string& ending, std::time_t endedAt) override;
  void SweepFinished(const SweepResult& sweep) override;
  void MaintenanceStarted(const ResultsNetwork& network, std::time_t at, const std::string& key = "") override;
  void MaintenanceSampled(const MaintenanceSample& sample) override;
  void MaintenanceNoted(const MaintenanceNote& note) override;
  void MaintenanceEnded(std::time_t at) override;
  void NodeListRead(const ResultsNetwork& network, const std::vector<NodeListEntry>& nodes, std::time_t at) override;
  ResultsDrift DriftNote(const ResultsNetwork& network, NodeId nodeId, std::time_t now) override;
  LinkMarginBefore LastLinkMargin(const ResultsNetwork& network, uint8_t from, uint8_t to) override;

 private:
  // A write job: false when it failed and is to be tried again.
  using Job = std::function<bool()>;
  // ordered: behind failed writes (results); else at once (imports).
  bool Post(Job job, bool ordered = true);
  void WriterLoop();
  void Fail(const std::string& what, const std::exception& error, const char* notDone = "stored");
  void SetNetwork(const ResultsNetwork& network);

  // Writer-thread jobs.
  void RunJob(Job job, bool ordered);
  bool WriteRunStart(const HealthRunStart& start);
  bool WriteNode(const HealthNodeResult& node);
  bool WriteRunEnd(const std::string& ending, std::time_t endedAt);
  bool WriteSweep(const SweepResult& sweep, const std::string& key);
  bool WriteMaintenanceEnd(std::time_t at);
  long long EnsureMaintenanceRun();
  bool WriteNodeList(const ResultsNetwork& network, const std::vector<NodeListEntry>& nodes, std::time_t at,
                     const std::string& key);

  void Reconnect(StoreConnection& connection);

  // Outbox (writer thread).
  bool OpenOutbox(std::string& error);
  bool OpenOffline(std::string& message);
  void StartWriter();
  StoreConnection& Out() { return offline_ ? local_ : writer_; }
  bool TryJob(Job& job);
  bool ConnectServer();
  void SendOutbox(bool now);
  void RestartRuns();

  std::string site_;
  std::string target_;  // as given (a server address may only be shown as path_)
  std::string path_;    // shown in messages
  int busyTimeoutS_ = STORE_BUSY_TIMEOUT_S;
  bool readOnly_ = false;
  StoreConnection writer_;       // writer thread only (after Open)
  StoreConnection reader_;       // under readLock_
  bool readerOnOutbox_ = false;  // under readLock_: reader_ is the outbox file
  std::mutex readLock_;
  std::chrono::milliseconds outboxRetry_{std::chrono::seconds(STORE_OUTBOX_RETRY_S)};

  mutable std::mutex queueLock_;
  std::condition_variable queueChanged_;
  std::condition_variable queueWritten_;
  std::deque<std::pair<Job, bool>> queue_;
  bool writing_ = false;
  bool stopping_ = true;  // no writer (not open, read-only, or closing)
  std::thread writerThread_;
  std::optional<ResultsNetwork> network_;  // under queueLock_
  long long healthRunShown_ = 0;           // under queueLock_

  // Writer thread only.
  std::optional<HealthRunStart> pendingHealth_;  // began, not yet in the database
  std::string healthKey_;                        // key of the health run that began
  long long healthRun_ = 0;
  std::optional<std::pair<ResultsNetwork, std::time_t>> pendingMaintenance_;
  std::string maintenanceKey_;
  long long maintenanceRun_ = 0;
  std::string lastError_;
  std::deque<Job> backlog_;
  size_t dropped_ = 0;
  std::optional<HealthRunStart> healthStart_;  // of the health run still open
  std::string outboxFile_;
  StoreConnection local_;  // the outbox file (none without one)
  bool offline_ = false;   // results go to local_
  // offline_ as other threads may read it: a drift look-back skips a server known to be away,
  // a reader opened on the outbox file moves to the server once it is back.
  std::atomic<bool> serverAway_{false};
  bool outboxWaiting_ = false;  // local_ holds results the server lacks
  // Copies other threads may read: outboxWaiting_, backlog_.size().
  std::atomic<bool> outboxWaitingShown_{false};
  std::atomic<size_t> backlogSize_{0};
  std::chrono::steady_clock::time_point nextSend_;
};
