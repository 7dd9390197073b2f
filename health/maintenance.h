// Maintenance mode: one node per sample period gets one test frame; the sample
// slides into the node's window of the last 10 frames, the node's NH is
// recalculated from that window, and nodes that rate badly are flagged for a
// new health test, for rediscovery, or for the user's attention.
//
//   NetworkHealth_SetMaintenancePeriodCommand();   // "Set Maintenance Period"
//   NetworkHealth_MaintenanceRun(std::chrono::seconds(60), &interrupted);
//   NetworkHealth_MaintenanceCommand();            // "Maintenance Mode": start, or stop
//
// Threads: the loop, the steps and everything that may wait for the user run
// on the command thread. Sample and test completions arrive on the link's
// dispatcher thread and only queue an event for the loop, so an alert never
// blocks the dispatcher (nor the window, which only draws). The second counter
// is advanced by a 1 s timer job on the timer worker.
//
// Nodes are rated against the 10 slots of their window, also a node that was
// never tested (whose test count is still 0).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "health/context.h"

struct LogFile;

enum : int32_t {
  MAINTENANCE_STATE_IDLE = 0,
  MAINTENANCE_STATE_SENDTEST = 1,
  MAINTENANCE_STATE_UPDATEPERRC = 2,
  MAINTENANCE_STATE_CHECKPERRC = 3,
  MAINTENANCE_STATE_NH_RUN_NODE_N_NOTFAILED = 4,
  MAINTENANCE_STATE_NH_CHECK_NOT_FAILED = 5,
  MAINTENANCE_STATE_FLAG_NODE_REDISCOV = 6,
  MAINTENANCE_STATE_USER_CHECK = 7,
  MAINTENANCE_STATE_USER_CHECK_DONE = 8,
  MAINTENANCE_STATE_NH_RUN_NODE_N_FAILED = 9,
  MAINTENANCE_STATE_NH_CHECK_FAILED = 10,
  MAINTENANCE_STATE_USER_FULL_REDISCOV_DO = 11,
  MAINTENANCE_STATE_USER_FULL_REDISCOV_DONE = 12,
  MAINTENANCE_STATE_CLEAR_ALL_RCLIFETIME = 13,
  MAINTENANCE_STATE_CALLCENTER_NOTIFY = 14,
  MAINTENANCE_STATE_UNDEFINED = 15,
};

constexpr int32_t MAINTENANCE_DEFAULT_ROUNDS = 5;
constexpr uint32_t MAINTENANCE_AUTO_PERIOD_S = 3600;
constexpr int MAINTENANCE_HISTORY_LEN = 10;

// Start and stop of MAINTENANCE mode (1 done, 0 refused).
uint8_t NetworkHealth_MaintenanceStart();
uint8_t NetworkHealth_MaintenanceStop();
// One step of the loop: handles the completions that arrived, then acts when the
// second counter has moved and the sample period has passed.
void NetworkHealth_MaintenanceStep();

// Completions (any thread; they queue an event for the next step).
void NetworkHealth_MaintenanceSampleDone(uint8_t txStatus, uint16_t txTime);
void NetworkHealth_MaintenanceTestDone(uint8_t status);
void NetworkHealth_FullRediscoveryDone(uint8_t status);

void NetworkHealth_MaintenanceRecalc(NodeId nodeId);
void NetworkHealth_MaintenanceCheck(NodeHealthRecord* record);
void NetworkHealth_SetMaintenanceState(NodeHealthRecord* record, int32_t state);
const char* MaintenanceStateName(int32_t state);

// The 1 s timer job's completion.
void NetworkHealth_SecondTick(uint32_t timerId);
uint32_t NetworkHealth_SecondCounter();
// The sample period the last start put in force (seconds).
uint32_t NetworkHealth_MaintenancePeriodInForce();

// Run at the end of every network health initialisation: restarts the second
// tick; the first call creates the maintenance log.
void NetworkHealth_MaintenanceInitExtension(bool firstCall);
// Installs the extension and the VERSION report hook (after NetworkHealth_InstallHooks).
void NetworkHealth_InstallMaintenanceHooks();
// The maintenance log ("log_networkHealth_YYYYMMDD-hhmmss.txt"), nullptr before the first initialisation.
LogFile* NetworkHealth_MaintenanceLog();

// "Maintenance Mode": starts the loop and returns when it has ended; pressed
// while the loop runs (from the pump), it asks the loop to stop.
void NetworkHealth_MaintenanceCommand();
// The loop with an end: duration 0 runs until a stop request or *interrupted.
// In-flight work (a sample, a maintenance health test, a rediscovery) is
// finished before maintenance stops. False when maintenance could not start.
bool NetworkHealth_MaintenanceRun(std::chrono::seconds duration, const std::atomic<bool>* interrupted);
void NetworkHealth_MaintenanceRequestStop();
bool NetworkHealth_MaintenanceLoopRunning();

// Alerts are confirmed at once (unattended runs); the log says so.
void NetworkHealth_SetMaintenanceAutoConfirm(bool on);

// "Set Maintenance Period" and " Set Maintenance Rounds" (Inputbox dialog).
void NetworkHealth_SetMaintenancePeriodCommand();
void NetworkHealth_SetMaintenanceRoundsCommand();

// Forgets the module-level state (tests): counter, held timer job, events.
void NetworkHealth_MaintenanceReset();
