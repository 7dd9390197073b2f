/*
 * Runs alert delivery on a thread of its own: Publish stamps each event and hands it over through
 * a locked deque, and Loop formats it per receiver, writes new entries to the outbox through Store
 * and posts each receiver's queue head with DeliverOne. Each receiver keeps its own queue,
 * back-off and HTTP client, used only by that thread once Start has launched it. Publish drops
 * events until Start has run; Stop sets the flag, wakes the thread and joins it after one
 * time-bounded last round.
 */
#include "alerts/alert_sender.h"

#include "alerts/alert_format.h"
#include "services/logging.h"
#include "services/run_key.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;
// Pause between outbox write attempts after a failure.
constexpr std::chrono::seconds ALERT_STORE_RETRY{5};

}  // namespace

CAlertSender::~CAlertSender() { Stop(); }

bool CAlertSender::Start(const AlertSenderOptions& options, std::shared_ptr<IAlertOutbox> outbox, std::string& error)
{
  if (!AlertFormat_Known(options.format)) {
    error = "--alert-format: json, text or chat";
    return false;
  }
  std::vector<Receiver> receivers;
  for (const std::string& url : options.urls) {
    Receiver receiver;
    receiver.url = url;
    if (!AlertHttp_CheckUrl(url, error, receiver.shown)) return false;
    // A repeated URL is checked but kept once, so it gets each event a single time.
    if (std::none_of(receivers.begin(), receivers.end(), [&](const Receiver& r) { return r.url == url; }))
      receivers.push_back(std::move(receiver));
  }
  options_ = options;
  outbox_ = std::move(outbox);
  receivers_ = std::move(receivers);
  size_t waiting = 0;
  size_t orphans = 0;
  if (outbox_) {
    // Rows whose target matches a receiver join its queue already marked stored, so they are not
    // written again; the others stay in the outbox untouched.
    for (AlertOutboxRow& row : outbox_->Load()) {
      auto receiver = std::find_if(receivers_.begin(), receivers_.end(), [&](const Receiver& r) { return r.url == row.target; });
      if (receiver == receivers_.end()) {
        ++orphans;
        continue;
      }
      receiver->queue.push_back({std::move(row), true});
      ++waiting;
    }
  }
  waiting_ = waiting;
  std::string shown;
  for (const Receiver& r : receivers_) shown += (shown.empty() ? "" : ", ") + r.shown;
  LogPrint("Alerts go to %s (%s)%s", shown.c_str(), options_.format.c_str(),
           waiting > 0 ? (", " + std::to_string(waiting) + " waiting from before").c_str() : "");
  if (orphans > 0) LogPrint("%zu alerts wait in the outbox for a receiver no longer given (kept)", orphans);
  if (!outbox_) LogPrint("No results store: alerts wait in memory only (lost when the program stops)");
  // The thread starts under the lock, so a racing Publish sees either no thread or a running one.
  std::lock_guard<std::mutex> guard(lock_);
  stopping_ = false;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

std::string CAlertSender::NewId()
{
  static std::mutex idLock;
  // Seeded once from two random_device draws; each id is 32 hex digits from two 64-bit draws,
  // under a lock because the engine is shared.
  static std::mt19937_64 bits{std::random_device{}() ^ (static_cast<uint64_t>(std::random_device{}()) << 32)};
  std::lock_guard<std::mutex> guard(idLock);
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(bits()),
                static_cast<unsigned long long>(bits()));
  return text;
}

void CAlertSender::Publish(const AlertEvent& event)
{
  // The link is copied under the lock because SetLink may change it from another thread.
  AlertEvent stamped = event;
  stamped.id = NewId();
  stamped.site = options_.site;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stamped.link = options_.link;
    stamped.runLink = RunKey_PageLink(options_.link, stamped.run);
    // Before Start or after Stop the stamped event is dropped.
    if (stopping_ || !thread_.joinable()) return;
    incoming_.push_back(std::move(stamped));
  }
  wake_.notify_all();
}

void CAlertSender::SetLink(const std::string& link)
{
  std::lock_guard<std::mutex> guard(lock_);
  options_.link = link;
}

void CAlertSender::Stop()
{
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    // The thread is moved out under the lock, so a second Stop, the destructor's included, finds
    // nothing to join.
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

void CAlertSender::Store()
{
  if (!outbox_) return;
  const auto now = Clock::now();
  // While failing, writes are tried at most once every five seconds.
  if (storeFailing_ && now < nextStoreTry_) return;
  // First retries removals of delivered rows that failed before; each success leaves the list.
  for (auto row = unremoved_.begin(); row != unremoved_.end();)
    row = outbox_->Remove(*row) ? unremoved_.erase(row) : row + 1;
  std::vector<Pending*> unstored;
  std::vector<AlertOutboxRow*> rows;
  for (Receiver& r : receivers_)
    for (Pending& pending : r.queue)
      if (!pending.stored) {
        unstored.push_back(&pending);
        rows.push_back(&pending.row);
      }
  // While failing with nothing left to write, the call falls through and clears the failure state.
  if (rows.empty() && !storeFailing_) return;
  // All unstored rows of all receivers go in one Add; they are marked stored only when it
  // succeeds, so after a failure the same rows are tried again.
  if (!rows.empty() && !outbox_->Add(rows)) {
    if (!storeFailing_)
      LogPrint("The alert outbox cannot be written (disk full?) - alerts are kept in memory and written when it can");
    storeFailing_ = true;
    nextStoreTry_ = now + ALERT_STORE_RETRY;
    return;
  }
  for (Pending* pending : unstored) pending->stored = true;
  if (storeFailing_) LogPrint("The alert outbox is written again");
  storeFailing_ = false;
}

bool CAlertSender::DeliverOne(Receiver& r)
{
  if (r.queue.empty()) return false;
  Pending& pending = r.queue.front();
  const AlertPostResult result =
      r.client->Post(r.url, options_.headers, pending.row.contentType, pending.row.body, options_.limits, &abort_);
  if (result.outcome == AlertPostOutcome::Retry) {
    // The back-off doubles from firstRetry up to lastRetry: 1 s, 2 s, 4 s and on to 300 s with the
    // defaults, reset to zero after any taken or refused event.
    r.backOff = r.backOff.count() == 0 ? options_.firstRetry : std::min(r.backOff * 2, options_.lastRetry);
    r.nextTry = Clock::now() + r.backOff;
    if (!r.down)
      LogPrint("Alert receiver %s does not take alerts (%s) - %zu waiting, trying again with a growing pause",
               r.shown.c_str(), result.error.c_str(), r.queue.size());
    r.down = true;
    return false;
  }
  if (result.outcome == AlertPostOutcome::Refused)
    LogPrint("Alert receiver %s refused alert %s (%s) - dropped", r.shown.c_str(), pending.row.eventId.c_str(),
             result.error.c_str());
  else
    ++delivered_;
  // A refused event also leaves the queue and the outbox, so it cannot block the events behind it;
  // a failed removal is retried by Store.
  if (pending.stored && !outbox_->Remove(pending.row.row)) unremoved_.push_back(pending.row.row);
  r.queue.pop_front();
  --waiting_;
  if (r.down) LogPrint("Alert receiver %s takes alerts again", r.shown.c_str());
  r.down = false;
  r.backOff = std::chrono::milliseconds(0);
  return true;
}

void CAlertSender::Loop()
{
  bool saidFull = false;
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    std::deque<AlertEvent> events;
    events.swap(incoming_);
    const bool stopping = stopping_;
    guard.unlock();

    for (const AlertEvent& event : events)
      for (Receiver& r : receivers_) {
        const AlertBody body = AlertFormat_Body(event, options_.format);
        // At the bound, the oldest event is dropped to make room only when it exists in memory
        // alone.
        if (r.queue.size() >= options_.memoryMax && !r.queue.front().stored) {
          if (!saidFull) LogPrint("Too many alerts waiting in memory for %s: the oldest are dropped", r.shown.c_str());
          saidFull = true;
          r.queue.pop_front();
          --waiting_;
        }
        r.queue.push_back({{0, r.url, event.id, body.contentType, body.body}, false});
        ++waiting_;
      }
    Store();

    // The flag was read with the events, so events taken in this round are queued and stored
    // before the last round.
    if (stopping) {
      // A last round: each receiver gets what waits while it answers, within the grace.
      const auto deadline = Clock::now() + options_.stopGrace;
      for (Receiver& r : receivers_)
        while (!r.queue.empty() && Clock::now() < deadline) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
          const AlertHttpLimits saved = options_.limits;
          // Each attempt's time-outs are cut to what is left of the grace, at least 1 ms, then
          // restored; e.g. 700 ms left with the defaults gives 700 ms total and 700 ms connect.
          options_.limits.total = std::min(options_.limits.total, std::max(left, std::chrono::milliseconds(1)));
          options_.limits.connect = std::min(options_.limits.connect, options_.limits.total);
          const bool sent = DeliverOne(r);
          options_.limits = saved;
          // A receiver that fails ends its own round so the receivers after it still get time.
          if (!sent) break;
        }
      Store();
      return;
    }

    auto now = Clock::now();
    bool sentAny = false;
    for (Receiver& r : receivers_)
      if (!r.queue.empty() && r.nextTry <= now) sentAny = DeliverOne(r) || sentAny;
    // After a delivery the loop goes round at once to take new events and send the next head.
    if (sentAny) {
      guard.lock();
      continue;
    }
    Clock::time_point wakeAt = Clock::time_point::max();
    for (const Receiver& r : receivers_)
      if (!r.queue.empty()) wakeAt = std::min(wakeAt, r.nextTry);
    // A failing outbox also sets a wake time so Store is retried.
    if (storeFailing_) wakeAt = std::min(wakeAt, nextStoreTry_);
    guard.lock();
    // Events or a stop that arrived while the lock was free are handled without waiting.
    if (!incoming_.empty() || stopping_) continue;
    if (wakeAt == Clock::time_point::max())
      wake_.wait(guard, [this] { return !incoming_.empty() || stopping_; });
    else
      wake_.wait_until(guard, wakeAt, [this] { return !incoming_.empty() || stopping_; });
  }
}
