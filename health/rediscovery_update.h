// One neighbour update at a time, with a time-out of its own.
//
//   NeighborUpdate_Request(nodeId, OnStatus);   // OnStatus(0x21), then OnStatus(final)
//
// The handler gets the module's interim report (0x21) and exactly one final
// status: 0x22 done, anything else failed. When no final report comes within
// REDISCOVERY_UPDATE_TIMEOUT_S of the request (or of its last interim report)
// the handler gets REQUEST_NEIGHBOR_UPDATE_FAILED; a report that comes after
// that is dropped. A handler may request the next update itself: the request is
// issued after the handler returns, so a link that fails every request at once
// does not nest one call per node.
//
// Threads: requests from the command thread or from a handler; reports on the
// link's dispatcher thread, time-outs on the timer worker.
#pragma once

#include <chrono>
#include <cstdint>

constexpr int64_t REDISCOVERY_UPDATE_TIMEOUT_S = 60;

using NeighborUpdateHandler = void (*)(uint8_t status);

void NeighborUpdate_Request(uint8_t nodeId, NeighborUpdateHandler handler);
// True while a final report is awaited.
bool NeighborUpdate_Outstanding();

// Wakes waiters of NeighborUpdate_WaitIdle (called on every report and at the end
// of a rediscovery).
void NeighborUpdate_NotifyProgress();
// Counts the notifications so far.
uint64_t NeighborUpdate_ProgressCount();
// Waits until done() is true. Returns false when nothing moved for idleLimit.
bool NeighborUpdate_WaitUntil(bool (*done)(), std::chrono::milliseconds idleLimit);
