#include "health/summary.h"

#include <cstdio>

#include "health/context.h"
#include "health/engine.h"
#include "health/report.h"

HealthTestSummary NetworkHealth_TestSummary()
{
  HealthTestSummary summary;
  const NetworkHealthContext* context = NetworkHealth_Context();
  if (context != nullptr) {
    uint8_t indexes[HEALTH_MAX_NODES];
    const int count = NetworkHealth_ReportEntries(*context, indexes);
    for (int i = 0; i < count; ++i) {
      if (indexes[i] >= context->nodesUnderTestCount) continue;
      const uint8_t nodeId = context->nodesUnderTest[indexes[i]];
      if (nodeId < 1 || nodeId > HEALTH_MAX_NODES) continue;
      const NodeHealthRecord& record = context->nodes[nodeId - 1];
      const std::string category = record.nhs != nullptr ? record.nhs : "";
      ++summary.tested;
      if (category == "GREEN") {
        ++summary.green;
        continue;
      }
      if (category == "YELLOW")
        ++summary.yellow;
      else if (category == "RED")
        ++summary.red;
      else if (category == "FAILED")
        ++summary.failed;
      else
        ++summary.unrated;
      summary.notGreen.push_back({nodeId, record.nh, category});
    }
  }
  summary.reportFiles = NetworkHealth_LastReportFiles();
  return summary;
}

std::vector<std::string> NetworkHealth_SummaryLines(const HealthTestSummary& summary)
{
  std::vector<std::string> lines;
  char line[256];
  std::snprintf(line, sizeof line, "Summary: %d node%s tested - GREEN %d, YELLOW %d, RED %d, FAILED %d",
                summary.tested, summary.tested == 1 ? "" : "s", summary.green, summary.yellow, summary.red,
                summary.failed);
  std::string first = line;
  if (summary.unrated > 0) first += ", not rated " + std::to_string(summary.unrated);
  lines.push_back(first);
  for (const HealthSummaryNode& node : summary.notGreen) {
    std::snprintf(line, sizeof line, "Summary: Node %03u NH %02d %s", node.nodeId, static_cast<int>(node.nh),
                  node.category.empty() ? "not rated" : node.category.c_str());
    lines.push_back(line);
  }
  for (const std::string& file : summary.reportFiles) lines.push_back("Report: " + file);
  return lines;
}
