// Closing summary of the health test that just ended: how many nodes of each category,
// every node that is not GREEN, and the report files.
//
//   HealthTestSummary summary = NetworkHealth_TestSummary();
//   for (const std::string& line : NetworkHealth_SummaryLines(summary)) LogPrint("%s", line.c_str());
//
// Read on the command thread once the test has ended (the records are not written then).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link/node_id.h"

struct HealthSummaryNode {
  NodeId nodeId = 0;
  int32_t nh = 0;
  std::string category;  // "" when the node was never rated
  // With --links both: the weaker direction of each link of its route that fails or
  // holds only at normal power ("link 005->001 holds only at normal power").
  std::vector<std::string> weakDirections;
};


struct HealthTestSummary {
  int tested = 0;
  int green = 0;
  int yellow = 0;
  int red = 0;
  int failed = 0;
  int unrated = 0;
  std::vector<HealthSummaryNode> notGreen;  // in test order
  // Nodes of notGreen that share a cause, one entry each (shown instead of their own lines).
  std::vector<std::pair<std::string, std::vector<uint8_t>>> sharedCauses;
  std::vector<std::string> reportFiles;  // text report, its JSON twin, the HTML page
};

HealthTestSummary NetworkHealth_TestSummary();
std::vector<std::string> NetworkHealth_SummaryLines(const HealthTestSummary& summary);

// "What needs attention" grouped by cause: nodes that share a failed link, a repeater that
// is not healthy or a noisy place become one entry, worst first.
//
//   std::vector<AttentionGroup> groups = NetworkHealth_GroupAttention(facts);
//   for (const AttentionGroup& g : groups) g.cause.empty() ? one node : g.nodes.size() nodes
struct AttentionFacts {
  uint8_t nodeId = 0;
  int severity = 2;                                      // 0 FAILED, 1 RED, 2 YELLOW (or not rated)
  std::vector<std::pair<uint8_t, uint8_t>> failedLinks;  // its link checks that failed
  std::vector<uint8_t> badRepeaters;                     // repeaters of its route rated RED or FAILED
  uint8_t noiseAt = 0;                                   // a weak link's end with a loud noise floor
  int noiseDbm = 0;
};
struct AttentionGroup {
  std::string cause;           // empty: a node of its own (shown as before)
  std::vector<uint8_t> nodes;  // worst first, then in the order given
  int severity = 2;            // of the worst node
};
// A noise floor at or above this (dBm) on a weak link names a noisy place.
constexpr int ATTENTION_NOISE_DBM = -90;
std::vector<AttentionGroup> NetworkHealth_GroupAttention(const std::vector<AttentionFacts>& facts);
// The facts of a weak link's noise: the end whose noise floor set the verdict, when loud.
struct SignalLinkSummary;
bool NetworkHealth_LoudNoise(uint8_t nearNode, uint8_t farNode, const SignalLinkSummary& summary, uint8_t& at,
                             int& dbm);
