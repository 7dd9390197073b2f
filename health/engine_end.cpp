// When a test started, and how and when it ended.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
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
std::map<NodeId, uint8_t> longRangeOutcome;  // Long Range nodes touched in the run

// The outcome slot of a node (endLock held); nullptr for an ID no network holds.
uint8_t* OutcomeOf(NodeId nodeId)
{
  if (IsLongRangeNodeId(nodeId)) return &longRangeOutcome[nodeId];
  if (nodeId < 1 || nodeId > HEALTH_MAX_NODES) return nullptr;
  return &nodeOutcome[nodeId - 1];
}

// The first outcome of a node in a run stands.
bool SetOutcome(NodeId nodeId, uint8_t outcome)
{
  std::lock_guard<std::mutex> lock(endLock);
  uint8_t* slot = OutcomeOf(nodeId);
  if (slot == nullptr || *slot != NODE_UNTOUCHED) return false;
  *slot = outcome;
  return true;
}

bool HasOutcome(NodeId nodeId, uint8_t outcome)
{
  std::lock_guard<std::mutex> lock(endLock);
  if (IsLongRangeNodeId(nodeId)) {
    auto found = longRangeOutcome.find(nodeId);
    return found != longRangeOutcome.end() && found->second == outcome;
  }
  const uint8_t* slot = OutcomeOf(nodeId);
  return slot != nullptr && *slot == outcome;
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
  longRangeOutcome.clear();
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

bool NetworkHealth_MarkCompleted(NodeId nodeId) { return SetOutcome(nodeId, NODE_COMPLETED); }
bool NetworkHealth_MarkRating(NodeId nodeId) { return SetOutcome(nodeId, NODE_RATING); }

void NetworkHealth_MarkRated(NodeId nodeId)
{
  {
    std::lock_guard<std::mutex> lock(endLock);
    uint8_t* slot = OutcomeOf(nodeId);
    if (slot != nullptr && *slot == NODE_RATING) *slot = NODE_COMPLETED;
  }
  ratedChanged.notify_all();
}

bool NetworkHealth_WaitRatings(std::chrono::milliseconds limit)
{
  std::unique_lock<std::mutex> lock(endLock);
  return ratedChanged.wait_for(lock, limit, [] {
    for (uint8_t outcome : nodeOutcome)
      if (outcome == NODE_RATING) return false;
    for (const auto& [id, outcome] : longRangeOutcome)
      if (outcome == NODE_RATING) return false;
    return true;
  });
}
bool NetworkHealth_MarkNotCompleted(NodeId nodeId) { return SetOutcome(nodeId, NODE_NOT_COMPLETED); }
bool NetworkHealth_Completed(NodeId nodeId) { return HasOutcome(nodeId, NODE_COMPLETED); }
bool NetworkHealth_NotCompleted(NodeId nodeId) { return HasOutcome(nodeId, NODE_NOT_COMPLETED); }
