// Ping sweep, version sweep and the Maintain frame.
//
//   NetworkHealth_PingCommand();        // "Ping All Nodes"
//   NetworkHealth_VersionCommand();     // "Get Version All Nodes"
//   NetworkHealth_MaintainCommand();    // "Transmit Frame To Current Node"
//   NetworkHealth_WaitSweepEnd(limit);  // until the sweep has logged its summary
//
// A sweep handles the nodes under test one at a time, each step started from the
// completion of the one before, and holds TestBusy while it runs. The version
// sweep moves on when the node at its position sends its VERSION report, or after
// SWEEP_VERSION_WAIT_ACKED_S (SWEEP_VERSION_WAIT_NACKED_S when the VERSION_GET
// was not acknowledged). Reports outside a sweep, or from another node, leave
// the sweep where it is.
#pragma once

#include "network/health_hooks.h"
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

constexpr int64_t SWEEP_VERSION_WAIT_ACKED_S = 8;
constexpr int64_t SWEEP_VERSION_WAIT_NACKED_S = 4;

void NetworkHealth_PingCommand();
void NetworkHealth_PingDone(uint8_t txStatus, uint16_t txTime);

void NetworkHealth_VersionCommand();
void NetworkHealth_VersionSent(uint8_t txStatus, uint16_t txTime);
void NetworkHealth_VersionNext(uint8_t timerId);
// A VERSION report arrived from sourceNode (the network layer's hook).
void NetworkHealth_VersionReportReceived(NodeId sourceNode, const VersionReportValues& values = {});

// 1 when the module accepted the BASIC SET.
uint8_t NetworkHealth_MaintainCommand();
void NetworkHealth_MaintainDone(uint8_t txStatus, uint16_t txTime);
// The value the next Maintain frame toggles from (0x00 at program start).
uint8_t NetworkHealth_MaintainValue();

// True from a sweep's start until its summary.
bool NetworkHealth_SweepActive();
// Stops the running sweep after the node in progress (at once when it only waits for a
// VERSION report); it logs its summary of the nodes it reached and does not count as completed.
void NetworkHealth_SweepStop();
// Waits until no sweep is active; false when nothing moved for idleLimit.
bool NetworkHealth_WaitSweepEnd(std::chrono::milliseconds idleLimit);
// Counts sweep starts; a command that did not start one leaves it unchanged.
uint32_t NetworkHealth_SweepSequence();
// The last sweep reached its summary.
bool NetworkHealth_SweepCompleted();
// Counts Maintain frame completions; waits until it passes `before` (false after `limit`).
uint32_t NetworkHealth_MaintainDoneCount();
bool NetworkHealth_WaitMaintainDone(uint32_t before, std::chrono::milliseconds limit);
// Node IDs that failed in the last sweep, in the order they failed.
std::vector<NodeId> NetworkHealth_SweepFailedNodes();
// The nodes the last sweep went over: the nodes under test, then the listening Long Range nodes.
size_t NetworkHealth_SweepNodeCount();

// What each node reached by the last sweep did, in sweep order.
struct SweepCounts {
  bool version = false;          // a version sweep (else a ping sweep)
  std::vector<NodeId> answered;  // ping: acknowledged; version: its VERSION report came
  std::vector<NodeId> silent;    // version only: the VERSION_GET was acknowledged, no report came
  std::vector<NodeId> failed;    // not acknowledged (and, for version, no report came)
  bool AllAnswered() const { return silent.empty() && failed.empty(); }
};
SweepCounts NetworkHealth_SweepCounts();
// The one summary line of counts: "Ping summary: 9 answered, 1 failed (007)",
// "Get Version summary: 8 reported, 1 sent but silent (006), 1 failed (007)".
std::string NetworkHealth_SweepCountsLine(const SweepCounts& counts);
