#include "health/progress.h"

#include <chrono>
#include <cstdio>

#include "health/context.h"
#include "health/engine.h"
#include "ui/window_ops.h"

namespace {

std::string Clock(int64_t seconds)
{
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

bool NetworkHealth_Progress(HealthProgress& progress)
{
  const NetworkHealthContext* context = NetworkHealth_Context();
  const NodeHealthRecord* record = NetworkHealth_CurrentRecord();
  if (context == nullptr || record == nullptr || !NetworkHealth_TestActive()) return false;
  const bool full = NetworkHealth_StartedMode() == HEALTH_TEST_MODE_FULL;
  progress.nodes = full ? context->nodesUnderTestCount : 1;
  progress.node = 1;
  for (int i = 0; full && i < context->nodesUnderTestCount; ++i)
    if (context->nodesUnderTest[i] == record->nodeId) progress.node = i + 1;
  progress.nodeId = record->nodeId;
  progress.rounds = context->roundsPerTest > 0 ? context->roundsPerTest : HEALTH_ROUNDS_PER_TEST;
  progress.round = record->round + 1 > progress.rounds ? progress.rounds : record->round + 1;
  const auto started = NetworkHealth_LastEnd().startedAt;
  progress.elapsedSeconds =
      started.time_since_epoch().count() == 0
          ? 0
          : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - started).count();
  // Share done: whole nodes before this one, then rounds and frames of this one.
  const double frames = record->tries < 0 ? 0 : record->tries;
  const double nodeShare = (record->round + frames / HEALTH_FRAMES_PER_ROUND) / progress.rounds;
  const double done = progress.nodes > 0 ? (progress.node - 1 + nodeShare) / progress.nodes : 0;
  progress.leftSeconds = done > 0.01 && progress.elapsedSeconds > 0
                             ? static_cast<int64_t>(progress.elapsedSeconds * (1 - done) / done + 0.5)
                             : -1;
  return progress.nodes > 0;
}

std::string NetworkHealth_ProgressText(const HealthProgress& progress)
{
  char text[160];
  std::snprintf(text, sizeof text, "Health test: node %d of %d (%03u), round %d of %d, %s elapsed", progress.node,
                progress.nodes, progress.nodeId, progress.round, progress.rounds,
                Clock(progress.elapsedSeconds).c_str());
  std::string line = text;
  if (progress.leftSeconds >= 0) line += ", about " + Clock(progress.leftSeconds) + " left";
  return line;
}

void NetworkHealth_PublishProgress()
{
  HealthProgress progress;
  if (NetworkHealth_Progress(progress)) Progress_Show(NetworkHealth_ProgressText(progress).c_str());
}
