// The Long Range nodes in the health test's reports: a block of their own after the
// classic nodes in the text report, and entries with `longRange: true` and both
// directions' radio figures in the JSON report.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "health/context.h"
#include "health/results.h"

// The LR block of the text report (nothing when no Long Range node was touched).
void NetworkHealth_WriteLongRangeReportText(std::FILE* file, const NetworkHealthContext& context);
// Adds the completed Long Range nodes to `nodes` and the unfinished ones to `notCompleted`.
void NetworkHealth_AddLongRangeReportJson(const NetworkHealthContext& context, nlohmann::json& nodes,
                                          nlohmann::json& notCompleted);
// The radio figure lines of a Long Range node ("" when it has none); also `signal N`.
std::string NetworkHealth_LongRangeSignalText(const NodeHealthRecord& record);
// One Long Range node's report entry.
nlohmann::json NetworkHealth_LongRangeNodeJson(const NodeHealthRecord& record);
// The `signal` object of a Long Range node's entry (the store writes it back the same way).
nlohmann::json NetworkHealth_LongRangeSignalJson(int reports, int unusable, const ResultsLongRange& figures);
