// What the runs, history and compare commands print (one string per line).
#pragma once

#include <string>
#include <vector>

#include "store/store_queries.h"

std::vector<std::string> Store_RunsText(const std::vector<StoredRun>& runs, long long openRun);
// A Long Range node's history says "LR node 0300" and adds its margins per run.
std::vector<std::string> Store_HistoryText(NodeId nodeId, const std::vector<StoredNode>& history);
// "forward margin 21 dB, reverse 8 dB; node TX power 14 dBm" of a stored Long Range node
// ("no radio figures" when its frames brought none).
std::string Store_LongRangeFiguresText(const HealthNodeResult& node);
// "Node 005" for a classic node, "LR node 0300" for a Long Range node.
std::string Store_NodeLabel(NodeId nodeId);

// Changes from run a (older) to run b: category changes first (worse before
// better), then NH deltas (largest fall first), route changes, new and missing
// nodes, neighbour count changes; then, where the runs have them, signal verdict
// changes and version changes (the versions known at each run, from `versions`).
std::vector<std::string> Store_CompareText(const StoredRun& a, const std::vector<StoredNode>& aNodes,
                                           const StoredRun& b, const std::vector<StoredNode>& bNodes,
                                           long long openRun, const std::vector<StoredVersions>& versions = {});
