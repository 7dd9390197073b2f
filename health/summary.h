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
#include <vector>

struct HealthSummaryNode {
  uint8_t nodeId = 0;
  int32_t nh = 0;
  std::string category;  // "" when the node was never rated
};

struct HealthTestSummary {
  int tested = 0;
  int green = 0;
  int yellow = 0;
  int red = 0;
  int failed = 0;
  int unrated = 0;
  std::vector<HealthSummaryNode> notGreen;  // in test order
  std::vector<std::string> reportFiles;     // text report, its JSON twin, the HTML page
};

HealthTestSummary NetworkHealth_TestSummary();
std::vector<std::string> NetworkHealth_SummaryLines(const HealthTestSummary& summary);
