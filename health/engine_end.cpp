// When a test started, and how and when it ended.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "health/engine.h"
#include "health/engine_state.h"
#include "health/health_end.h"
#include "health/results.h"

namespace {

std::mutex endLock;
HealthTestEnding lastEnding;
bool runOpen = false;
bool runClosed = false;     // the run opened last has been closed
bool resultsBegun = false;  // the open run was published to the results sink
HealthTestEnd requestedEnd = HEALTH_END_COMPLETED;
constexpr uint8_t NODE_UNTOUCHED = 0;
constexpr uint8_t NODE_COMPLETED = 1;
constexpr uint8_t NODE_NOT_COMPLETED = 2;
constexpr uint8_t NODE_RATING = 3;  // six rounds done, its NH being worked out
std::condition_variable ratedChanged;
uint8_t nodeOutcome[HEALTH_MAX_NODES] = {};  // node N at N-1

// The first outcome of a node in a run stands.
bool SetOutcome(uint8_t nodeId, uint8_t outcome)
{
  if (nodeId < 1 || nodeId > HEALTH_MAX_NODES) return false;
  std::lock_guard<std::mutex> lock(endLock);
  if (nodeOutcome[nodeId - 1] != NODE_UNTOUCHED) return false;
  nodeOutcome[nodeId - 1] = outcome;
  return true;
}

bool HasOutcome(uint8_t nodeId, uint8_t outcome)
{
  if (nodeId < 1 || nodeId > HEALTH_MAX_NODES) return false;
  std::lock_guard<std::mutex> lock(endLock);
  return nodeOutcome[nodeId - 1] == outcome;
}

}  // namespace

HealthTestEnding NetworkHealth_LastEnd()
{
  std::lock_guard<std::mutex> lock(endLock);
  HealthTestEnding ending = lastEnding;
  if (runOpen) ending.reason = requestedEnd;
  return ending;
}

void NetworkHealth_RequestEnd(HealthTestEnd reason)
{
  std::lock_guard<std::mutex> lock(endLock);
  if (reason > requestedEnd) requestedEnd = reason;
}

bool NetworkHealth_EndRequested()
{
  std::lock_guard<std::mutex> lock(endLock);
  return requestedEnd != HEALTH_END_COMPLETED;
}

void NetworkHealth_RecordStart()
{
  std::lock_guard<std::mutex> lock(endLock);
  if (runOpen) return;
  runOpen = true;
  runClosed = false;
  resultsBegun = false;
  requestedEnd = HEALTH_END_COMPLETED;
  std::memset(nodeOutcome, NODE_UNTOUCHED, sizeof nodeOutcome);
  lastEnding.reason = HEALTH_END_COMPLETED;
  lastEnding.startedAt = std::chrono::system_clock::now();
  lastEnding.endedAt = {};
}

bool NetworkHealth_TakeResultsBegin()
{
  std::lock_guard<std::mutex> lock(endLock);
  if (!runOpen || resultsBegun) return false;
  resultsBegun = true;
  return true;
}

bool NetworkHealth_RecordEnd()
{
  HealthTestEnd reason = HEALTH_END_COMPLETED;
  bool begin = false;
  {
    std::lock_guard<std::mutex> lock(endLock);
    if (!runOpen) return !runClosed;
    runOpen = false;
    runClosed = true;
    begin = !resultsBegun;
    resultsBegun = true;
    lastEnding.reason = requestedEnd;
    lastEnding.endedAt = std::chrono::system_clock::now();
    reason = requestedEnd;
  }
  if (begin)
    if (const NetworkHealthContext* context = NetworkHealth_Context())
      Results_HealthRunBegan(*context, NetworkHealth_StartedMode());
  Results_HealthRunEnded(HealthTestEndText(reason));
  return true;
}

bool NetworkHealth_MarkCompleted(uint8_t nodeId) { return SetOutcome(nodeId, NODE_COMPLETED); }
bool NetworkHealth_MarkRating(uint8_t nodeId) { return SetOutcome(nodeId, NODE_RATING); }

void NetworkHealth_MarkRated(uint8_t nodeId)
{
  if (nodeId < 1 || nodeId > HEALTH_MAX_NODES) return;
  {
    std::lock_guard<std::mutex> lock(endLock);
    if (nodeOutcome[nodeId - 1] == NODE_RATING) nodeOutcome[nodeId - 1] = NODE_COMPLETED;
  }
  ratedChanged.notify_all();
}

bool NetworkHealth_WaitRatings(std::chrono::milliseconds limit)
{
  std::unique_lock<std::mutex> lock(endLock);
  return ratedChanged.wait_for(lock, limit, [] {
    for (uint8_t outcome : nodeOutcome)
      if (outcome == NODE_RATING) return false;
    return true;
  });
}
bool NetworkHealth_MarkNotCompleted(uint8_t nodeId) { return SetOutcome(nodeId, NODE_NOT_COMPLETED); }
bool NetworkHealth_Completed(uint8_t nodeId) { return HasOutcome(nodeId, NODE_COMPLETED); }
bool NetworkHealth_NotCompleted(uint8_t nodeId) { return HasOutcome(nodeId, NODE_NOT_COMPLETED); }
