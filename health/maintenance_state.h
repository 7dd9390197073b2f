// Maintenance internals shared by its own files (not for other callers).
#pragma once

#include <chrono>
#include <cstdint>

#include "link/node_id.h"

enum MaintenanceEventKind : uint8_t {
  MAINTENANCE_EVENT_SAMPLE_DONE,
  MAINTENANCE_EVENT_TEST_DONE,
};

// Queues a completion for the command thread and wakes the loop.
void Maintenance_PostEvent(MaintenanceEventKind kind);
// Takes the oldest queued event; false when none is queued.
bool Maintenance_TakeEvent(MaintenanceEventKind& kind);
// Wakes the loop (tick, event, stop request).
void Maintenance_Wake();
// Sleeps until woken, the counter moved past `seenCounter`, or `limit` passed.
void Maintenance_WaitForWork(uint32_t seenCounter, std::chrono::milliseconds limit);
// Sleeps until a completion is queued or `limit` passed; true when one is queued.
bool Maintenance_WaitForEvent(std::chrono::milliseconds limit);

// Handling of the queued completions (command thread).
void Maintenance_HandleSample();
void Maintenance_HandleTestDone();
// Handles every queued completion, oldest first.
void Maintenance_HandleEvents();

// A sample frame is out and its completion has not been handled yet.
bool Maintenance_SampleOutstanding();

// Asks the user to confirm an alert about a node (or confirms at once under auto-confirm).
// False when no confirmation can come: the loop is then asked to stop.
bool Maintenance_WaitForUser(NodeId nodeId, const char* prompt);
