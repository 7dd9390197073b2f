/*
 * Runs the health sweeps, the Maintain frame, rediscovery and maintenance as blocking commands:
 * each starts its work through a NetworkHealth_ entry point, then waits or polls until that work
 * ends and returns whether it ended as wanted. Ping and version sweeps share RunSweep, which
 * checks the sweep sequence counter to tell whether the command really started a sweep before
 * waiting on it. Rediscovery is watched in 200 ms slices, with NeighborUpdate_ProgressCount as the
 * sign of progress, and is stopped by calling its command a second time.
 */
#include "health/sweeps_commands.h"

#include "health/context.h"
#include "health/maintenance.h"
#include "health/rediscovery.h"
#include "health/rediscovery_update.h"
#include "health/sweeps.h"
#include "services/logging.h"

#include <string>

namespace {

constexpr auto REDISCOVERY_POLL_SLICE = std::chrono::milliseconds(200);

// One line after the sweep's own summary: how many nodes answered and which failed.
void LogSweepCounts(const char* name)
{
  // The swept count includes the listening Long Range nodes, so answered is every swept node not
  // in the failed list; e.g. 10 swept with one failed node logs 9 answered, 1 failed.
  const int swept = static_cast<int>(NetworkHealth_SweepNodeCount());
  const std::vector<NodeId> failed = NetworkHealth_SweepFailedNodes();
  std::string list;
  for (NodeId node : failed) {
    char id[8];
    // The format NodeIdFormat returns depends on the node ID; snprintf truncates to the 8-byte
    // buffer rather than overrunning it.
    std::snprintf(id, sizeof id, NodeIdFormat(node), unsigned(node));
    list += (list.empty() ? "" : " ") + std::string(id);
  }
  LogPrint("%s summary: %d answered, %d failed%s%s%s", name, swept - static_cast<int>(failed.size()),
           static_cast<int>(failed.size()), failed.empty() ? "" : " (", list.c_str(), failed.empty() ? "" : ")");
}

bool RunSweep(void (*command)(), const char* name, std::chrono::milliseconds idleLimit)
{
  // Read the sequence before the command: only a started sweep increments it, so an unchanged
  // value means the command was refused or had no nodes and there is nothing to wait for.
  const uint32_t before = NetworkHealth_SweepSequence();
  command();
  if (NetworkHealth_SweepSequence() == before) return false;  // refused or nothing to do
  // WaitSweepEnd gives up only when nothing moved for idleLimit, so a long sweep that keeps
  // advancing is waited out in full.
  if (!NetworkHealth_WaitSweepEnd(idleLimit)) {
    LogPrint("Sweep made no progress for %lld s - giving up the wait",
             static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(idleLimit).count()));
    return false;
  }
  // A sweep ended by NetworkHealth_SweepStop does not count as completed, so this returns false
  // and logs no counts line.
  const bool completed = NetworkHealth_SweepCompleted();
  if (completed) LogSweepCounts(name);
  return completed;
}

}  // namespace

bool SweepCommand_PingAll(std::chrono::milliseconds idleLimit)
{
  return RunSweep(NetworkHealth_PingCommand, "Ping", idleLimit);
}

bool SweepCommand_VersionAll(std::chrono::milliseconds idleLimit)
{
  return RunSweep(NetworkHealth_VersionCommand, "Get Version", idleLimit);
}

bool SweepCommand_MaintainFrame(std::chrono::milliseconds limit)
{
  // Take the count before sending, so a completion that arrives before the wait starts still
  // counts as passing `before`.
  const uint32_t before = NetworkHealth_MaintainDoneCount();
  if (NetworkHealth_MaintainCommand() == 0) return false;
  return NetworkHealth_WaitMaintainDone(before, limit);
}

bool SweepCommand_Rediscover(const std::atomic<bool>* interrupted, std::chrono::milliseconds idleLimit)
{
  // Refuse while TestBusy is held or rediscovery already runs; calling the command then would act
  // as the stop press.
  if (TestBusy.load() != 0 || NetworkHealth_RediscoveryActive()) {
    LogPrint("Network Rediscovery not started - a test is already in progress");
    return false;
  }
  NetworkHealth_RediscoveryCommand();
  // Neither flag set after the command means it did not start, so there is nothing to wait for.
  if (TestBusy.load() == 0 && !NetworkHealth_RediscoveryActive()) return false;
  auto idle = std::chrono::milliseconds(0);
  uint64_t seen = NeighborUpdate_ProgressCount();
  // idle grows by 200 ms for each slice in which the progress count stayed the same and resets
  // when it changes; with the 90 s default, 450 still slices in a row stop the run.
  while (NetworkHealth_RediscoveryActive()) {
    if (interrupted != nullptr && interrupted->load()) {
      NetworkHealth_RediscoveryCommand();  // a second press stops it after the node in progress
      NetworkHealth_WaitRediscoveryEnd(idleLimit);
      return false;
    }
    // True means rediscovery ended within this slice on its own.
    if (NetworkHealth_WaitRediscoveryEnd(REDISCOVERY_POLL_SLICE)) break;
    const uint64_t now = NeighborUpdate_ProgressCount();
    idle = now != seen ? std::chrono::milliseconds(0) : idle + REDISCOVERY_POLL_SLICE;
    seen = now;
    if (idle >= idleLimit) {
      LogPrint("Network Rediscovery made no progress - stopping it");
      // The second command call stops the stalled run; this path returns without waiting for it to
      // end.
      NetworkHealth_RediscoveryCommand();
      return false;
    }
  }
  return true;
}

bool SweepCommand_Maintenance(uint32_t seconds, const std::atomic<bool>* interrupted)
{
  return NetworkHealth_MaintenanceRun(std::chrono::seconds(seconds), interrupted);
}
