// The live stream of the web front end: the program publishes events (a log line, a node's
// row, progress, the command state) and every connected browser gets them in order.
//
//   CWebEvents events;
//   events.PublishLine("...");                              // any thread, never waits for a client
//   events.Publish("progress", R"({...})", "progress");     // a state: the key names what it replaces
//   auto client = events.Subscribe();                       // nullptr when full or closed
//   std::vector<WebBatchPtr> batches;
//   while (client->Take(batches, 1s, 150ms))
//     for (auto& batch : batches) ...write batch->Wire(WebStreamForm::Gathered)...
//   events.Unsubscribe(client);
//
// Events are gathered into batches that every client shares: the first reader whose gather
// time has passed closes the open batch and hands it to all, and each batch is formatted once
// per form however many browsers read it. A client that falls more than
// WEB_EVENTS_CLIENT_QUEUE events behind is dropped (its Take returns false and its stream
// ends): a browser that stops reading never holds up the program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr size_t WEB_EVENTS_CLIENT_QUEUE = 8192;
constexpr size_t WEB_EVENTS_CLIENTS_MAX = 64;

struct WebEvent {
  uint64_t id = 0;
  std::string type;  // "log", "node", "node-removed", "nodes", "progress", "status", "command", "report"
  std::string data;  // one line of JSON
  // A state event replaces the earlier ones of its key and of the keys under it
  // ("nodes" replaces "nodes:5"); empty for events that each count (log lines, commands).
  std::string key;
  bool line = false;  // a log line: data is {"text":LITERAL}
};

enum class WebStreamForm {
  Each,      // one event per change: "id: N\nevent: TYPE\ndata: DATA\n\n"
  Gathered,  // the batch's log lines in "logs" events ({"lines":[...]}), only the last state of each key
};

class WebBatch {
 public:
  explicit WebBatch(std::vector<WebEvent> events) : events_(std::move(events)) {}
  const std::vector<WebEvent>& Events() const { return events_; }
  // Formatted on the first call, then shared.
  const std::string& Wire(WebStreamForm form) const;

 private:
  const std::vector<WebEvent> events_;
  mutable std::once_flag eachOnce_, gatheredOnce_;
  mutable std::string each_, gathered_;
};
using WebBatchPtr = std::shared_ptr<const WebBatch>;

// The stream text of `events` (in order) in `form`.
std::string WebEvents_Format(const std::vector<WebEvent>& events, WebStreamForm form);

class CWebEvents;

class CWebEventClient {
 public:
  // Waits up to `timeout` for events and moves the batches to `batches` (cleared first); a batch
  // is closed `gather` after its first event, so a busy stream is written in few pieces. False
  // once the client was dropped or the stream closed; true with no batch after a quiet wait.
  bool Take(std::vector<WebBatchPtr>& batches, std::chrono::milliseconds timeout,
            std::chrono::milliseconds gather = std::chrono::milliseconds(0));
  bool Dropped() const;

 private:
  friend class CWebEvents;
  CWebEventClient(CWebEvents& hub, uint64_t fromId) : hub_(hub), fromId_(fromId) {}

  CWebEvents& hub_;
  // Guarded by the hub's lock.
  uint64_t fromId_;  // the first event this client gets
  std::deque<WebBatchPtr> queue_;
  size_t queued_ = 0;  // events in queue_
  bool dropped_ = false;
  bool closed_ = false;
};

class CWebEvents {
 public:
  explicit CWebEvents(size_t clientQueueMax = WEB_EVENTS_CLIENT_QUEUE, size_t clientsMax = WEB_EVENTS_CLIENTS_MAX);
  ~CWebEvents();
  CWebEvents(const CWebEvents&) = delete;
  CWebEvents& operator=(const CWebEvents&) = delete;

  // Any thread; takes only a short lock (never a socket write, no work per client).
  void Publish(std::string type, std::string data, std::string key = "");
  // A message line: a "log" event {"text":LINE}.
  void PublishLine(const std::string& text);
  std::shared_ptr<CWebEventClient> Subscribe();
  void Unsubscribe(const std::shared_ptr<CWebEventClient>& client);
  // Ends every stream and refuses new ones (the server is stopping).
  void Close();

  size_t ClientCount() const;
  uint64_t DroppedCount() const;
  uint64_t Published() const;

 private:
  friend class CWebEventClient;
  bool Take(CWebEventClient& client, std::vector<WebBatchPtr>& batches, std::chrono::milliseconds timeout,
            std::chrono::milliseconds gather);
  enum class Wake { None, One, All };
  Wake PublishLocked(WebEvent event);
  void Notify(Wake wake);
  void CloseBatchLocked();  // hands the open batch to every client

  const size_t clientQueueMax_;
  const size_t clientsMax_;
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::vector<std::shared_ptr<CWebEventClient>> clients_;
  std::vector<WebEvent> open_;  // the batch being gathered
  std::chrono::steady_clock::time_point openedAt_{};
  uint64_t nextId_ = 1;
  uint64_t dropped_ = 0;
  bool closed_ = false;
};
