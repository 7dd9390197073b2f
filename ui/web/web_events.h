// The live stream of the web front end: the program publishes events (a log line, a node's
// row, progress, the command state) and every connected browser gets them in order.
//
//   CWebEvents events;
//   events.Publish("log", R"({"text":"..."})");          // any thread, never waits for a client
//   auto client = events.Subscribe();                      // nullptr when full or closed
//   std::vector<WebEventPtr> batch;
//   while (client->Take(batch, std::chrono::seconds(1))) { ...write batch... }
//   events.Unsubscribe(client);
//
// Each client has its own bounded queue. A client that falls WEB_EVENTS_CLIENT_QUEUE events
// behind is dropped (its Take returns false and its stream ends): a browser that stops reading
// never holds up the program.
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
  std::string type;  // "log", "node", "nodes", "progress", "status", "command", "report"
  std::string data;  // one line of JSON
  std::string wire;  // as the stream sends it: "id: N\nevent: TYPE\ndata: DATA\n\n"
};
using WebEventPtr = std::shared_ptr<const WebEvent>;

class CWebEventClient {
 public:
  explicit CWebEventClient(size_t queueMax) : queueMax_(queueMax) {}
  // Waits up to `timeout` for events and moves them to `batch` (cleared first); after the
  // first event it gathers for `gather` more, so a busy stream is written in few pieces and
  // publishers rarely wake its reader. False once the client was dropped or the stream
  // closed; true with an empty batch after a quiet wait.
  bool Take(std::vector<WebEventPtr>& batch, std::chrono::milliseconds timeout,
            std::chrono::milliseconds gather = std::chrono::milliseconds(0));
  bool Dropped() const;

 private:
  friend class CWebEvents;
  // False when the queue is full: the client is dropped.
  bool Offer(const WebEventPtr& event);
  void Close();

  const size_t queueMax_;
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::deque<WebEventPtr> queue_;
  bool dropped_ = false;
  bool closed_ = false;
  bool waiting_ = false;  // the reader waits for a first event: a publisher wakes it
};

class CWebEvents {
 public:
  explicit CWebEvents(size_t clientQueueMax = WEB_EVENTS_CLIENT_QUEUE, size_t clientsMax = WEB_EVENTS_CLIENTS_MAX);
  ~CWebEvents();
  CWebEvents(const CWebEvents&) = delete;
  CWebEvents& operator=(const CWebEvents&) = delete;

  // Any thread; takes only short locks (never a socket write).
  void Publish(const std::string& type, const std::string& data);
  std::shared_ptr<CWebEventClient> Subscribe();
  void Unsubscribe(const std::shared_ptr<CWebEventClient>& client);
  // Ends every stream and refuses new ones (the server is stopping).
  void Close();

  size_t ClientCount() const;
  uint64_t DroppedCount() const;
  uint64_t Published() const;

 private:
  const size_t clientQueueMax_;
  const size_t clientsMax_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<CWebEventClient>> clients_;
  uint64_t nextId_ = 1;
  uint64_t dropped_ = 0;
  bool closed_ = false;
};
