/*
 * Runs one neighbour update at a time. A request stores its handler and node in atomics, arms a
 * time-out and asks the link. The link's final report and the timer then race to clear awaiting,
 * and only the one that clears it delivers the final status. Requests made from inside a handler
 * are queued in thread-local state and issued by a loop once the handler returns. Every report,
 * final status and time-out bumps a counter that NeighborUpdate_WaitUntil waits on.
 */
#include "health/rediscovery_update.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "health/rediscovery_link.h"
#include "link/serialapi.h"
#include "services/logging.h"
#include "services/timer_manager.h"

namespace {

// Set by Issue; Final and OnTimeout claim it with exchange, so exactly one of them hands a final
// status to the handler.
std::atomic<bool> awaiting{false};
std::atomic<uint32_t> timerId{0};
std::atomic<NeighborUpdateHandler> currentHandler{nullptr};
std::atomic<uint8_t> currentNode{0};

// Trampoline state of the thread running a handler or issuing a request.
struct NextRequest {
  uint8_t nodeId = 0;
  NeighborUpdateHandler handler = nullptr;
};
thread_local bool chainRunning = false;
thread_local bool hasNext = false;
thread_local NextRequest next;
thread_local bool issuing = false;
// Set by OnStatus when the final report arrives inside the link call on this same thread; -1 means
// none arrived. Issue delivers it after the call returns.
thread_local int syncFinal = -1;

std::mutex progressLock;
std::condition_variable progressChanged;
uint64_t progressCount = 0;

void OnStatus(uint8_t status);

void OnTimeout(uint32_t id);

uint32_t StartTimer() { return TheTimerManager().Start(REDISCOVERY_UPDATE_TIMEOUT_S, OnTimeout); }

// Hands the final status to the handler, unless the time-out already did.
void Final(uint8_t status)
{
  if (!awaiting.exchange(false)) {
    LogPrint("NetworkManagement ReDiscovery not running");
    return;
  }
  // A held timer is cancelled after the claim, and the exchange to 0 makes a timer that fires
  // anyway fail OnTimeout's id comparison.
  if (const uint32_t held = timerId.exchange(0)) TheTimerManager().Cancel(held);
  NeighborUpdate_NotifyProgress();
  if (NeighborUpdateHandler handler = currentHandler.load()) handler(status);
}

void Issue(const NextRequest& request)
{
  currentHandler.store(request.handler);
  currentNode.store(request.nodeId);
  awaiting.store(true);
  // The new timer is stored before the old one is cancelled, so a late firing of the previous
  // request's timer no longer matches timerId and returns.
  if (const uint32_t old = timerId.exchange(StartTimer())) TheTimerManager().Cancel(old);
  issuing = true;
  syncFinal = -1;
  Rediscovery_Link().RequestNodeNeighborUpdate(request.nodeId, OnStatus);
  issuing = false;
  // Delivered here rather than inside the link call, so a handler that requests the next node only
  // queues it for Drive instead of nesting inside the link.
  if (syncFinal >= 0) Final(static_cast<uint8_t>(syncFinal));
}

// Issues the requests handlers asked for, one after another, on this thread.
void Drive()
{
  // Each Issue may queue one more request through its handler. A link that fails every request at
  // once therefore walks ten nodes in ten turns of this loop, at the same stack depth.
  while (hasNext) {
    hasNext = false;
    const NextRequest request = next;
    Issue(request);
  }
}

template <typename Fn>
void RunChain(Fn&& first)
{
  // Only the outermost RunChain on a thread drives the queue; a nested one runs its function and
  // leaves the queued request to the outer loop.
  const bool outer = !chainRunning;
  chainRunning = true;
  first();
  if (outer) {
    Drive();
    chainRunning = false;
  }
}

void OnStatus(uint8_t status)
{
  if (status == REQUEST_NEIGHBOR_UPDATE_STARTED) {
    NeighborUpdate_NotifyProgress();
    // An interim report after a time-out or final status only wakes waiters; it neither restarts
    // the timer nor reaches the handler.
    if (!awaiting.load()) return;
    // The module is working on it: the time-out counts from this report.
    if (const uint32_t old = timerId.exchange(StartTimer())) TheTimerManager().Cancel(old);
    if (NeighborUpdateHandler handler = currentHandler.load()) handler(status);
    return;
  }
  if (issuing) {  // reported inside the request call on this thread
    syncFinal = status;
    return;
  }
  RunChain([status] { Final(status); });
}

void OnTimeout(uint32_t id)
{
  uint32_t expected = id;
  // Only the timer currently held may act; cancelled or replaced timers return here without
  // touching awaiting.
  if (!timerId.compare_exchange_strong(expected, 0)) return;
  if (!awaiting.exchange(false)) return;
  Rediscovery_Link().AbandonNeighborUpdate();
  LogPrint("Rediscovery of Node %03u timed out after %lld s - counted as failed", currentNode.load(),
           static_cast<long long>(REDISCOVERY_UPDATE_TIMEOUT_S));
  NeighborUpdate_NotifyProgress();
  RunChain([] {
    if (NeighborUpdateHandler handler = currentHandler.load()) handler(REQUEST_NEIGHBOR_UPDATE_FAILED);
  });
}

}  // namespace

void NeighborUpdate_Request(uint8_t nodeId, NeighborUpdateHandler handler)
{
  next = {nodeId, handler};
  hasNext = true;
  if (chainRunning) return;  // issued once the running handler returns
  RunChain([] {});
}

bool NeighborUpdate_Outstanding() { return awaiting.load(); }

void NeighborUpdate_NotifyProgress()
{
  {
    std::lock_guard<std::mutex> lock(progressLock);
    ++progressCount;
  }
  progressChanged.notify_all();
}

uint64_t NeighborUpdate_ProgressCount()
{
  std::lock_guard<std::mutex> lock(progressLock);
  return progressCount;
}

bool NeighborUpdate_WaitUntil(bool (*done)(), std::chrono::milliseconds idleLimit)
{
  std::unique_lock<std::mutex> lock(progressLock);
  uint64_t seen = progressCount;
  while (!done()) {
    // Returns false when idleLimit passes with done() still false and no new notification; each
    // notification restarts the idle wait.
    if (!progressChanged.wait_for(lock, idleLimit, [&] { return done() || progressCount != seen; })) return false;
    seen = progressCount;
  }
  return true;
}
