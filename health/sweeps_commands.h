// Headless commands of the sweeps, rediscovery and maintenance; each runs on the
// command thread and returns when its work has ended.
//
//   SweepCommand_PingAll();                 // "ping-all": true once the summary is logged
//   SweepCommand_VersionAll();              // "version-all"
//   SweepCommand_MaintainFrame();           // "maintain-frame": waits for the completion
//   SweepCommand_Rediscover(&interrupted);  // "rediscover": true once it has ended
//   SweepCommand_Maintenance(60, &interrupted);  // "maintenance [SECONDS]" (0: until interrupted)
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

constexpr std::chrono::milliseconds SWEEP_COMMAND_IDLE_LIMIT{std::chrono::seconds(30)};
constexpr std::chrono::milliseconds REDISCOVERY_COMMAND_IDLE_LIMIT{std::chrono::seconds(90)};

bool SweepCommand_PingAll(std::chrono::milliseconds idleLimit = SWEEP_COMMAND_IDLE_LIMIT);
bool SweepCommand_VersionAll(std::chrono::milliseconds idleLimit = SWEEP_COMMAND_IDLE_LIMIT);
bool SweepCommand_MaintainFrame(std::chrono::milliseconds limit = SWEEP_COMMAND_IDLE_LIMIT);
bool SweepCommand_Rediscover(const std::atomic<bool>* interrupted,
                             std::chrono::milliseconds idleLimit = REDISCOVERY_COMMAND_IDLE_LIMIT);
bool SweepCommand_Maintenance(uint32_t seconds, const std::atomic<bool>* interrupted);
