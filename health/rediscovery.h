// Rediscovery: nodes are asked to find their neighbours again
// (ZW_RequestNodeNeighborUpdate, one node at a time).
//
//   NetworkHealth_RediscoveryCommand();          // "Rediscovery Listening nodes": start, or stop
//   NetworkHealth_WaitRediscoveryEnd(limit);    // until it has ended
//
// The network form visits every node under test, then repeats the nodes that
// failed, at most REDISCOVERY_MAX_PASSES passes in all, and reports 1 (all
// rediscovered) or 0 (failed or stopped) through its completion. The flagged
// form (maintenance) visits the nodes of the 'needing Rediscovery' list once.
// A stop ends either form after the node in progress, while a program end, a lost
// port or the network read again end it at once (each pass is kept with how it ended).
// Each node's update ends with its final report or after the time-out of
// health/rediscovery_update.h, which counts as a failure.
//
// The 'needing' lists of the context are indexed by node ID (node N at N - 1).
#pragma once

#include <chrono>
#include <cstdint>

#include "health/context.h"
#include "health/health_end.h"

constexpr uint8_t REDISCOVERY_MAX_PASSES = 5;

// "Rediscovery Listening nodes".
void NetworkHealth_RediscoveryCommand();
void NetworkHealth_RediscoveryStopped(uint8_t status);

uint8_t NetworkManagement_ReDiscovery_Start(NetworkHealthDoneCallback completion);
void NetworkManagement_ReDiscovery_NodeDone(uint8_t status);
// The network form ends now: what it measured is kept with this ending, the node in
// progress is not, and its completion hears 0. Nothing happens while it is not running.
void NetworkHealth_EndNetworkRediscovery(HealthTestEnd reason);

uint8_t NetworkHealth_RediscoverFlagged();
uint8_t NetworkHealth_RediscoverNode(NodeHealthRecord* record, NetworkHealthDoneCallback completion);
void NetworkHealth_RediscoverNodeDone(uint8_t status);
void NetworkHealth_FlaggedRediscoveryDone(uint8_t status);
// The flagged pass ends after the node in progress ("stopped").
void NetworkHealth_StopFlaggedRediscovery();
// The flagged pass ends now: what it measured is kept with this ending; the node in
// progress is not (its late report is dropped). Nothing happens without an open pass.
void NetworkHealth_EndFlaggedRediscovery(HealthTestEnd reason);

// True while either form waits for a node's update.
bool NetworkHealth_RediscoveryActive();
// Waits until no rediscovery is active; false when nothing moved for idleLimit.
bool NetworkHealth_WaitRediscoveryEnd(std::chrono::milliseconds idleLimit);

// The 'needing' lists (node ID 1..232; others read as not listed).
bool NetworkHealth_InList(const uint8_t* list, NodeId nodeId);
void NetworkHealth_SetInList(uint8_t* list, NodeId nodeId, bool listed);
