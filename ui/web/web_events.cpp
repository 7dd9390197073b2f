#include "ui/web/web_events.h"

#include <algorithm>

bool CWebEventClient::Take(std::vector<WebEventPtr>& batch, std::chrono::milliseconds timeout,
                           std::chrono::milliseconds gather)
{
  batch.clear();
  std::unique_lock<std::mutex> guard(lock_);
  waiting_ = true;
  ready_.wait_for(guard, timeout, [&] { return !queue_.empty() || dropped_ || closed_; });
  waiting_ = false;
  if (!queue_.empty() && gather.count() > 0)  // only a drop or the close wakes this wait
    ready_.wait_for(guard, gather, [&] { return dropped_ || closed_; });
  if (dropped_ || closed_) return false;
  batch.assign(queue_.begin(), queue_.end());
  queue_.clear();
  return true;
}

bool CWebEventClient::Dropped() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return dropped_;
}

bool CWebEventClient::Offer(const WebEventPtr& event)
{
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (dropped_ || closed_) return false;
    if (queue_.size() >= queueMax_) {
      dropped_ = true;
      queue_.clear();
      wake = true;
    } else {
      queue_.push_back(event);
      wake = waiting_;
    }
  }
  if (wake) ready_.notify_one();
  return !Dropped();
}

void CWebEventClient::Close()
{
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
  }
  ready_.notify_all();
}

CWebEvents::CWebEvents(size_t clientQueueMax, size_t clientsMax)
    : clientQueueMax_(clientQueueMax), clientsMax_(clientsMax)
{
}

CWebEvents::~CWebEvents() { Close(); }

void CWebEvents::Publish(const std::string& type, const std::string& data)
{
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_ || clients_.empty()) {
    ++nextId_;
    return;
  }
  const uint64_t id = nextId_++;
  auto event = std::make_shared<const WebEvent>(
      WebEvent{id, type, data, "id: " + std::to_string(id) + "\nevent: " + type + "\ndata: " + data + "\n\n"});
  for (auto it = clients_.begin(); it != clients_.end();) {
    if ((*it)->Offer(event)) {
      ++it;
    } else {
      ++dropped_;
      it = clients_.erase(it);  // its stream ends at its next Take
    }
  }
}

std::shared_ptr<CWebEventClient> CWebEvents::Subscribe()
{
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_ || clients_.size() >= clientsMax_) return nullptr;
  clients_.push_back(std::make_shared<CWebEventClient>(clientQueueMax_));
  return clients_.back();
}

void CWebEvents::Unsubscribe(const std::shared_ptr<CWebEventClient>& client)
{
  std::lock_guard<std::mutex> guard(lock_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void CWebEvents::Close()
{
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = true;
  for (const auto& client : clients_) client->Close();
  clients_.clear();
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
