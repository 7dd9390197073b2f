// Where a running health test is: node k of n, the round, time spent and an estimate of
// the time left. Published to the window operations (Progress_Show) at every frame.
//
//   HealthProgress progress;
//   if (NetworkHealth_Progress(progress)) Print(NetworkHealth_ProgressText(progress));
#pragma once

#include <cstdint>
#include <string>

#include "link/node_id.h"

struct HealthProgress {
  int node = 0;   // 1-based position of the node under test
  int nodes = 0;  // nodes this test covers
  NodeId nodeId = 0;
  int round = 0;  // 1-based
  int rounds = 0;
  int64_t elapsedSeconds = 0;
  // From the nodes done so far (one node alone: its rounds); -1 before the first is done.
  int64_t leftSeconds = -1;
  // The test asks its nodes for their node information first: node/nodes/nodeId name the one
  // asked, no round runs yet.
  bool nodeInformation = false;
};

// Seconds left: the nodes before position `node` (1-based) took doneSeconds, the current one
// has taken onNodeSeconds so far: their average time for each node to go, less what the
// current one took. One node alone goes by the share of it done. -1: nothing done yet.
int64_t NetworkHealth_EstimateLeft(int node, int nodes, double doneSeconds, double onNodeSeconds, double nodeShare);

// False when no test runs.
bool NetworkHealth_Progress(HealthProgress& progress);
// "Health test: node 3 of 10 (004), round 2 of 6, 0:42 elapsed, about 1:10 left"
// ("..., time left: estimating" before the first node is done)
std::string NetworkHealth_ProgressText(const HealthProgress& progress);
// Hands the current progress text to the window (called on every frame completion).
void NetworkHealth_PublishProgress();
