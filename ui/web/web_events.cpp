/*
 * Collects published events into one open batch that every subscribed client shares, and hands
 * each closed batch to every client's queue. PublishLocked numbers each event and appends it to
 * the open batch. A reader in Take closes the batch once its gather time has passed, or
 * PublishLocked closes it at the queue bound. CloseBatchLocked then queues the batch to every
 * client, trimmed for a client that subscribed after the batch began, and drops a client whose
 * queue grows past the bound. The batch and all client fields are guarded by the hub's lock_, and
 * wakes are sent after that lock is released.
 */
#include "ui/web/web_events.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace {

constexpr std::string_view WEB_LINE_PREFIX = "{\"text\":";

// One server-sent event frame: data goes out as a single data: field, so it must hold no newline,
// and the blank line ends the frame.
void AppendEvent(std::string& out, uint64_t id, std::string_view type, std::string_view data)
{
  out += "id: ";
  out += std::to_string(id);
  out += "\nevent: ";
  out += type;
  out += "\ndata: ";
  out += data;
  out += "\n\n";
}

// The JSON string of a log line event (its data is {"text":LITERAL}).
std::string_view LineLiteral(const WebEvent& event)
{
  // Drops the prefix and the closing '}': for {"text":"a"} (12 chars) it takes 3 chars from offset
  // 8, the literal "a" with its quotes.
  return std::string_view(event.data).substr(WEB_LINE_PREFIX.size(), event.data.size() - WEB_LINE_PREFIX.size() - 1);
}

std::string FormatGathered(const std::vector<WebEvent>& events)
{
  // From the end: a state whose key (or the key above it) comes again later is replaced.
  std::vector<bool> kept(events.size(), true);
  std::unordered_set<std::string_view> seen;
  // Walking backwards meets the latest event of a key first: for nodes:5 (A), nodes (B), nodes:5
  // (C), C and B stay and A goes, since its key was seen at C. A key without ':' is its own above,
  // and a later nodes:5 never drops an earlier nodes.
  for (size_t i = events.size(); i-- > 0;) {
    const std::string_view key = events[i].key;
    if (key.empty()) continue;
    const std::string_view above = key.substr(0, key.find(':'));
    if (seen.count(key) > 0 || (above.size() < key.size() && seen.count(above) > 0))
      kept[i] = false;
    else
      seen.insert(key);
  }
  std::string out;
  size_t size = 0;
  for (const WebEvent& event : events) size += event.data.size() + 8;
  out.reserve(size + 64);
  for (size_t i = 0; i < events.size();) {
    if (!kept[i]) {
      ++i;
      continue;
    }
    if (!events[i].line) {
      AppendEvent(out, events[i].id, events[i].type, events[i].data);
      ++i;
      continue;
    }
    // The lines up to the next state that stays, in one event.
    std::string lines = "{\"lines\":[";
    uint64_t lastId = 0;
    // Takes consecutive lines and steps over dropped states, so replaced states do not split a run
    // of lines; the logs event carries the id of its last line, and lastId 0 marks the first line
    // because ids start at 1.
    for (; i < events.size() && (events[i].line || !kept[i]); ++i) {
      if (!events[i].line) continue;
      if (lastId != 0) lines += ',';
      lines += LineLiteral(events[i]);
      lastId = events[i].id;
    }
    lines += "]}";
    AppendEvent(out, lastId, "logs", lines);
  }
  return out;
}

}  // namespace

std::string WebEvents_Format(const std::vector<WebEvent>& events, WebStreamForm form)
{
  if (form == WebStreamForm::Gathered) return FormatGathered(events);
  std::string out;
  for (const WebEvent& event : events) AppendEvent(out, event.id, event.type, event.data);
  return out;
}

const std::string& WebBatch::Wire(WebStreamForm form) const
{
  if (form == WebStreamForm::Gathered) {
    // call_once lets several readers of one shared batch ask at once while the text is built only
    // once; the returned reference lives as long as the batch.
    std::call_once(gatheredOnce_, [this] { gathered_ = WebEvents_Format(events_, WebStreamForm::Gathered); });
    return gathered_;
  }
  std::call_once(eachOnce_, [this] { each_ = WebEvents_Format(events_, WebStreamForm::Each); });
  return each_;
}

bool CWebEventClient::Take(std::vector<WebBatchPtr>& batches, std::chrono::milliseconds timeout,
                           std::chrono::milliseconds gather)
{
  return hub_.Take(*this, batches, timeout, gather);
}

bool CWebEventClient::Dropped() const
{
  std::lock_guard<std::mutex> guard(hub_.lock_);
  return dropped_;
}

CWebEvents::CWebEvents(size_t clientQueueMax, size_t clientsMax)
    : clientQueueMax_(clientQueueMax), clientsMax_(clientsMax)
{
}

CWebEvents::~CWebEvents() { Close(); }

bool CWebEvents::Take(CWebEventClient& client, std::vector<WebBatchPtr>& batches, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds gather)
{
  batches.clear();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    if (client.dropped_ || client.closed_ || closed_) {
      // Only one reader is woken when a batch opens: pass that on.
      const bool pass = !open_.empty();
      guard.unlock();
      if (pass) ready_.notify_one();
      return false;
    }
    if (!client.queue_.empty()) {
      batches.assign(client.queue_.begin(), client.queue_.end());
      client.queue_.clear();
      client.queued_ = 0;
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!open_.empty()) {
      // Gather counts from the batch's first event (openedAt_); with gather 0 the first reader to
      // look closes it at once, and while a batch is open this waits for its gather time, not the
      // timeout.
      const auto due = openedAt_ + gather;
      if (now >= due) {
        CloseBatchLocked();
        // The lock is dropped for notify_all so the woken readers can take it; the next round
        // finds this client's own share in its queue.
        guard.unlock();
        ready_.notify_all();
        guard.lock();
      } else {
        ready_.wait_until(guard, due);
      }
      continue;
    }
    if (now >= deadline) return true;
    ready_.wait_until(guard, deadline);
  }
}

void CWebEvents::CloseBatchLocked()
{
  if (open_.empty()) return;
  const auto batch = std::make_shared<const WebBatch>(std::move(open_));
  open_.clear();
  const uint64_t firstId = batch->Events().front().id;
  for (auto it = clients_.begin(); it != clients_.end();) {
    CWebEventClient& client = **it;
    WebBatchPtr mine = batch;
    // fromId_ is the next id at Subscribe: with a batch of ids 10 to 14 and fromId_ 12 this client
    // gets 12, 13 and 14, and nothing when fromId_ is past 14.
    if (client.fromId_ > firstId) {  // subscribed while the batch was open: only what came after
      std::vector<WebEvent> after;
      for (const WebEvent& event : batch->Events())
        if (event.id >= client.fromId_) after.push_back(event);
      mine = after.empty() ? nullptr : std::make_shared<const WebBatch>(std::move(after));
    }
    if (mine) {
      client.queue_.push_back(mine);
      client.queued_ += mine->Events().size();
    }
    // Checked after queuing, so the count may pass the bound by one batch before the client is
    // dropped; the caller still holds it and its Take sees dropped_.
    if (client.queued_ > clientQueueMax_) {
      client.dropped_ = true;
      client.queue_.clear();
      client.queued_ = 0;
      ++dropped_;
      it = clients_.erase(it);  // its stream ends at its next Take
    } else {
      ++it;
    }
  }
}

CWebEvents::Wake CWebEvents::PublishLocked(WebEvent event)
{
  event.id = nextId_++;
  if (closed_ || clients_.empty()) return Wake::None;
  const bool opened = open_.empty();
  if (opened) openedAt_ = std::chrono::steady_clock::now();
  open_.push_back(std::move(event));
  if (open_.size() >= clientQueueMax_) {  // the open batch stays bounded
    CloseBatchLocked();
    return Wake::All;
  }
  // Only the event that opens a batch wakes a reader, the one that will wait out the gather time.
  return opened ? Wake::One : Wake::None;
}

void CWebEvents::Notify(Wake wake)
{
  // When a batch opens, one waiting reader gathers it and closes it; the others sleep until then.
  if (wake == Wake::One) ready_.notify_one();
  if (wake == Wake::All) ready_.notify_all();
}

void CWebEvents::Publish(std::string type, std::string data, std::string key)
{
  Wake wake;
  {
    std::lock_guard<std::mutex> guard(lock_);
    wake = PublishLocked(WebEvent{0, std::move(type), std::move(data), std::move(key), false});
  }
  Notify(wake);
}

void CWebEvents::PublishLine(const std::string& text)
{
  std::string data(WEB_LINE_PREFIX);
  // dump(-1) gives one compact line, ensure_ascii false keeps UTF-8 as it is, and the replace
  // handler puts U+FFFD for invalid bytes instead of throwing.
  data += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  data += '}';
  Wake wake;
  {
    std::lock_guard<std::mutex> guard(lock_);
    wake = PublishLocked(WebEvent{0, "log", std::move(data), "", true});
  }
  Notify(wake);
}

std::shared_ptr<CWebEventClient> CWebEvents::Subscribe()
{
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_ || clients_.size() >= clientsMax_) return nullptr;
  // new, because the client's constructor is private to the hub; starting at nextId_, it gets only
  // events published from now on.
  clients_.push_back(std::shared_ptr<CWebEventClient>(new CWebEventClient(*this, nextId_)));
  return clients_.back();
}

void CWebEvents::Unsubscribe(const std::shared_ptr<CWebEventClient>& client)
{
  std::lock_guard<std::mutex> guard(lock_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
  // With no client left no reader would close the open batch, so it is discarded.
  if (clients_.empty()) open_.clear();
}

void CWebEvents::Close()
{
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    // Each client is marked itself, since callers still hold clients after clients_ is cleared;
    // notify_all lets every waiting Take return false.
    for (const auto& client : clients_) client->closed_ = true;
    clients_.clear();
    open_.clear();
  }
  ready_.notify_all();
}

size_t CWebEvents::ClientCount() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return clients_.size();
}

uint64_t CWebEvents::DroppedCount() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return dropped_;
}

uint64_t CWebEvents::Published() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return nextId_ - 1;
}
