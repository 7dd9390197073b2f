// The alert sink of the faces: each event published is given an id, the site and the
// dashboard's link, formatted once, and queued for every receiver; one thread of its own
// writes the queue to the outbox and delivers each receiver's events in order, one at a time,
// with retries and a back-off, removing an event from the outbox once its receiver took it.
// Events still waiting when the program stops are sent after the next start.
//
//   auto sender = std::make_shared<CAlertSender>();
//   if (!sender->Start(options, outbox, error)) ...;   // outbox may be null: memory only
//   Alerts_SetSink(sender);
//   ...
//   Alerts_SetSink(nullptr); sender->Stop();           // delivers for a moment, then joins
#pragma once

#include "alerts/alert_http.h"
#include "services/alert_sink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AlertSenderOptions {
  std::vector<std::string> urls;  // each checked by AlertHttp_CheckUrl
  std::vector<std::string> headers;
  std::string format = "json";
  std::string site;
  std::string link;  // the dashboard's address, in every event (with the run's page path in run_link)
  AlertHttpLimits limits;
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds lastRetry{300000};  // the back-off doubles up to this
  std::chrono::milliseconds stopGrace{3000};    // Stop delivers this long at most
  size_t memoryMax = 100000;                    // events kept per receiver while the outbox cannot be written
};

class CAlertSender : public IAlertSink {
 public:
  CAlertSender() = default;
  ~CAlertSender() override;
  CAlertSender(const CAlertSender&) = delete;
  CAlertSender& operator=(const CAlertSender&) = delete;

  // Checks the options, loads what waits in the outbox and starts the thread.
  bool Start(const AlertSenderOptions& options, std::shared_ptr<IAlertOutbox> outbox, std::string& error);
  void Publish(const AlertEvent& event) override;
  void Stop();
  // The dashboard's address for the events published from now on (known once the server listens).
  void SetLink(const std::string& link);

  // Events waiting (every receiver), for /metrics.
  size_t Waiting() const { return waiting_; }
  uint64_t Delivered() const { return delivered_; }

 private:
  struct Pending {
    AlertOutboxRow row;
    bool stored = false;  // written to the outbox
  };
  struct Receiver {
    std::string url;
    std::string shown;
    std::deque<Pending> queue;
    std::chrono::steady_clock::time_point nextTry{};
    std::chrono::milliseconds backOff{0};
    bool down = false;  // said that it does not take alerts
    std::unique_ptr<CAlertHttpClient> client = std::make_unique<CAlertHttpClient>();
  };

  void Loop();
  void Store();                  // writes what is only in memory, in order
  bool DeliverOne(Receiver& r);  // false: nothing was sent or it failed
  std::string NewId();

  AlertSenderOptions options_;
  std::shared_ptr<IAlertOutbox> outbox_;
  std::vector<Receiver> receivers_;  // the thread's own after Start
  std::vector<int64_t> unremoved_;   // delivered rows whose removal failed
  bool storeFailing_ = false;
  std::chrono::steady_clock::time_point nextStoreTry_{};

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<AlertEvent> incoming_;
  bool stopping_ = false;
  std::atomic<bool> abort_{false};
  std::atomic<size_t> waiting_{0};
  std::atomic<uint64_t> delivered_{0};
  std::thread thread_;
};
