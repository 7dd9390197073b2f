// Where a running health test is: node k of n, the round, time spent and an estimate of
// the time left. Published to the window operations (Progress_Show) at every frame.
//
//   HealthProgress progress;
//   if (NetworkHealth_Progress(progress)) Print(NetworkHealth_ProgressText(progress));
#pragma once

#include <cstdint>
#include <string>

struct HealthProgress {
  int node = 0;   // 1-based position of the node under test
  int nodes = 0;  // nodes this test covers
  uint8_t nodeId = 0;
  int round = 0;  // 1-based
  int rounds = 0;
  int64_t elapsedSeconds = 0;
  int64_t leftSeconds = -1;  // -1 while nothing is measured yet
};

// False when no test runs.
bool NetworkHealth_Progress(HealthProgress& progress);
// "Health test: node 3 of 10 (004), round 2 of 6, 0:42 elapsed, about 1:10 left"
std::string NetworkHealth_ProgressText(const HealthProgress& progress);
// Hands the current progress text to the window (called on every frame completion).
void NetworkHealth_PublishProgress();
