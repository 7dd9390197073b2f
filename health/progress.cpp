/*
 * Builds the progress line of a running health test from the engine's context and current record,
 * and estimates the time left. NetworkHealth_Progress fills a HealthProgress for one of two
 * phases: the node-information phase, or the node and round under test. NetworkHealth_ProgressText
 * turns that into one line, and NetworkHealth_PublishProgress hands the line to Progress_Show. The
 * estimate keeps file-level timing state that is only read or written under timesLock.
 */
#include "health/progress.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "health/context.h"
#include "health/engine.h"
#include "ui/window_ops.h"

namespace {

// Formats seconds as minutes and two-digit seconds, e.g. 130 gives "2:10"; minutes are never
// wrapped into hours.
std::string Clock(int64_t seconds)
{
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// When the test's nodes began, to estimate the time left from the nodes done so far.
struct NodeTimes {
  std::chrono::system_clock::time_point test{};  // the test these times are of
  int node = 0;                                  // position seen last
  // When SecondsLeft first saw this test; the span from here to nodeAt is what the nodes before
  // the current one took.
  std::chrono::steady_clock::time_point firstNodeAt{};
  std::chrono::steady_clock::time_point nodeAt{};  // the node at `node` began
};
// Shared by every caller of SecondsLeft and only touched while holding this lock.
std::mutex timesLock;
NodeTimes times;

int64_t SecondsLeft(const HealthProgress& progress, std::chrono::system_clock::time_point started, double nodeShare)
{
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(timesLock);
  // A different start time, or a position that went back, means another test. Timing then restarts
  // from now, so the first node seen counts as begun now.
  if (times.test != started || progress.node < times.node) times = NodeTimes{started, 0, now, now};
  // The first call at a new position marks when that node began; later calls at the same position
  // keep that mark.
  if (progress.node != times.node) {
    times.node = progress.node;
    times.nodeAt = now;
  }
  return NetworkHealth_EstimateLeft(progress.node, progress.nodes,
                                    std::chrono::duration<double>(times.nodeAt - times.firstNodeAt).count(),
                                    std::chrono::duration<double>(now - times.nodeAt).count(), nodeShare);
}

}  // namespace

int64_t NetworkHealth_EstimateLeft(int node, int nodes, double doneSeconds, double onNodeSeconds, double nodeShare)
{
  // One node alone: the time on it is scaled by the share still to do, e.g. 30 s at share 0.25
  // gives 30 * 0.75 / 0.25 = 90 s. Under 1% done, or no time spent yet, gives -1.
  if (nodes <= 1) {
    if (nodeShare < 0.01 || onNodeSeconds <= 0) return -1;
    return static_cast<int64_t>(onNodeSeconds * (1 - nodeShare) / nodeShare + 0.5);
  }
  // Nodes before position node are done. E.g. node 3 of 10 after 120 s is 60 s for each of the 8
  // nodes not done, 480 s, less 20 s already spent on node 3, giving 460 s. A negative result
  // becomes 0.
  const int done = node - 1;
  if (done < 1) return -1;
  const double left = doneSeconds / done * (nodes - done) - onNodeSeconds;
  return left > 0 ? static_cast<int64_t>(left + 0.5) : 0;
}

bool NetworkHealth_Progress(HealthProgress& progress)
{
  const NetworkHealthContext* context = NetworkHealth_Context();
  const NodeHealthRecord* record = NetworkHealth_CurrentRecord();
  int asking = 0;
  // While the engine still asks nodes for node information, that phase is reported instead; asking
  // is 0-based and node is 1-based.
  if (context != nullptr && NetworkHealth_AskingNodeInformation(asking) && asking < context->nodesUnderTestCount) {
    progress.nodeInformation = true;
    progress.nodes = context->nodesUnderTestCount;
    progress.node = asking + 1;
    progress.nodeId = context->nodesUnderTest[asking];
    progress.rounds = context->roundsPerTest > 0 ? context->roundsPerTest : HEALTH_ROUNDS_PER_TEST;
    progress.round = 0;
    const auto started = NetworkHealth_LastEnd().startedAt;
    // A start time at the epoch means none was recorded, so elapsed shows 0.
    progress.elapsedSeconds =
        started.time_since_epoch().count() == 0
            ? 0
            : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - started).count();
    progress.leftSeconds = -1;
    return true;
  }
  if (context == nullptr || record == nullptr || !NetworkHealth_TestActive()) return false;
  const bool full = NetworkHealth_StartedMode() == HEALTH_TEST_MODE_FULL;
  // A full test covers the classic nodes, then the Long Range ones.
  const int longRange = static_cast<int>(context->longRangeUnderTest.size());
  // A full test numbers the classic nodes first and the Long Range nodes after them. Other modes
  // cover one node, reported as 1 of 1. A node id found in neither list stays at position 1.
  progress.nodes = full ? context->nodesUnderTestCount + longRange : 1;
  progress.node = 1;
  for (int i = 0; full && i < context->nodesUnderTestCount; ++i)
    if (context->nodesUnderTest[i] == record->nodeId) progress.node = i + 1;
  for (int i = 0; full && IsLongRangeNodeId(record->nodeId) && i < longRange; ++i)
    if (context->longRangeUnderTest[size_t(i)] == record->nodeId)
      progress.node = context->nodesUnderTestCount + i + 1;
  progress.nodeId = record->nodeId;
  progress.rounds = context->roundsPerTest > 0 ? context->roundsPerTest : HEALTH_ROUNDS_PER_TEST;
  // The record's round is 0-based; the cap keeps a finished last round from reading as round
  // rounds + 1.
  progress.round = record->round + 1 > progress.rounds ? progress.rounds : record->round + 1;
  const auto started = NetworkHealth_LastEnd().startedAt;
  progress.elapsedSeconds =
      started.time_since_epoch().count() == 0
          ? 0
          : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - started).count();
  // Share done of this node: its rounds and frames.
  const double frames = record->tries < 0 ? 0 : record->tries;
  // Share of this node done, counting the frames of the current round: e.g. round index 1, half a
  // round's frames tried and 6 rounds give (1 + 0.5) / 6 = 0.25. Negative tries count as none.
  const double nodeShare = (record->round + frames / HEALTH_FRAMES_PER_ROUND) / progress.rounds;
  progress.leftSeconds = SecondsLeft(progress, started, nodeShare);
  // Only a full test with no nodes in either list reports no progress here.
  return progress.nodes > 0;
}

std::string NetworkHealth_ProgressText(const HealthProgress& progress)
{
  char text[160];
  // The node-information phase has no round and no estimate, so it gets its own line.
  if (progress.nodeInformation) {
    std::snprintf(text, sizeof text, "Health test: asking node %03u for its node information (%d of %d), %s elapsed",
                  progress.nodeId, progress.node, progress.nodes, Clock(progress.elapsedSeconds).c_str());
    return text;
  }
  std::snprintf(text, sizeof text, "Health test: node %d of %d (%s), round %d of %d, %s elapsed", progress.node,
                progress.nodes, FormatNodeId(progress.nodeId).c_str(), progress.round, progress.rounds,
                Clock(progress.elapsedSeconds).c_str());
  std::string line = text;
  line += progress.leftSeconds >= 0 ? ", about " + Clock(progress.leftSeconds) + " left" : ", time left: estimating";
  return line;
}

void NetworkHealth_PublishProgress()
{
  HealthProgress progress;
  if (NetworkHealth_Progress(progress)) Progress_Show(NetworkHealth_ProgressText(progress).c_str());
}
