// Results of a network health test: the summary of a node on screen, the
// report file ("Z-Wave Network Health_YYYYMMDD-hhmmss.txt") with the same
// results as JSON next to it (".json"), and the power level result line.
//
//   NetworkHealth_PrintSummary(record, 1);   // end of a node test
//   NetworkHealth_WriteReport();             // end of the test
//   std::string path = NetworkHealth_LastReportPath();
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "health/context.h"
#include "health/health_end.h"

// "Transmit OK", "Report Success", ... ; "UNKNOWN CMD" for other codes.
const char* PowerLevelStatusText(int32_t status);
// Speed text of a last working route: "100k", "40k", "9.6k" or "Auto".
const char* LastWorkingRouteSpeedText(uint8_t speed);

// Neighbour share of the repeaters (percent) and the number it is taken of.
struct NeighborShare {
  double percent;
  unsigned outOf;
};
NeighborShare NetworkHealth_NeighborShare(const NodeHealthRecord& record, uint8_t repeaterCount);
// "Neighbors [1,2,3]" into buffer.
char* NetworkHealth_NeighborText(char* buffer, size_t size, const NodeHealthRecord& record);

void NetworkHealth_PrintLinkResult(PowerLevelTestResult result);
// roundDetails 1: the NH line lists the six rounds; 0: "NH  = %02i" only.
void NetworkHealth_PrintSummary(NodeHealthRecord* record, uint8_t roundDetails);
// False when no frame of the node's last round got through: its minimum and maximum
// transmit times are then not measured values and are shown as "none".
bool NetworkHealth_HasTransmitTimes(const NodeHealthRecord& record);

// Writes the report of the test that just ended (text and JSON): the nodes it completed,
// those it left unfinished and how it ended; nothing without a context or when the file
// cannot be created. A report never replaces an earlier one:
// when the name is taken, "_2", "_3", ... is added before the extension.
void NetworkHealth_WriteReport();
// The list entries (indexes into nodesUnderTest) the report of the test that just ended
// rates: the nodes whose six rounds were completed; indexes holds HEALTH_MAX_NODES entries.
// Returns their number.
int NetworkHealth_ReportEntries(const NetworkHealthContext& context, uint8_t* indexes);
// The entries the test began but left unfinished (no rating), likewise.
int NetworkHealth_UnfinishedEntries(const NetworkHealthContext& context, uint8_t* indexes);
// The text report of the given list entries to a stream (entries as list indexes).
void NetworkHealth_WriteReportText(std::FILE* file, const NetworkHealthContext& context, const uint8_t* indexes,
                                   int count);
// The JSON adds "notCompleted" (the unfinished entries with their finished rounds),
// "ended" (HealthTestEndText) and "endedAt" (local time, NetworkHealth_EndTimeText).
std::string NetworkHealth_ReportJson(const NetworkHealthContext& context, const uint8_t* indexes, int count,
                                     const uint8_t* unfinished = nullptr, int unfinishedCount = 0,
                                     const HealthTestEnding& ending = {});
// After the node blocks: a block per unfinished entry ("... for Node %03u not completed",
// the rounds it finished) and "Test ended: <how> at <YYYY-MM-DD hh:mm:ss>".
void NetworkHealth_WriteReportEnd(std::FILE* file, const NetworkHealthContext& context, const uint8_t* unfinished,
                                  int unfinishedCount, const HealthTestEnding& ending);
// Local time as "YYYY-MM-DD hh:mm:ss".
std::string NetworkHealth_EndTimeText(std::chrono::system_clock::time_point at);

// Adds fields to a node's entry of the JSON report (the program installs the
// explained ratings here); existing fields are not to be changed.
using ReportNodeJsonHook = void (*)(nlohmann::json& node, const NetworkHealthContext& context,
                                    const NodeHealthRecord& record);
void NetworkHealth_SetReportNodeJsonHook(ReportNodeJsonHook hook);
ReportNodeJsonHook NetworkHealth_ReportNodeJsonHook();

// Called after the text and JSON reports of a test were written, on the thread
// that wrote them, with the text report's path and the list entries it covers.
// Returns the path of a further file it wrote beside them ("" when none).
using ReportWrittenHook = std::string (*)(const std::string& textPath, const NetworkHealthContext& context,
                                          const uint8_t* indexes, int count);
void NetworkHealth_SetReportWrittenHook(ReportWrittenHook hook);

// Directory of the report files (empty: the working directory).
void NetworkHealth_SetReportDirectory(const std::string& directory);
std::string NetworkHealth_ReportDirectory();
// Path of the last report written ("" when none).
std::string NetworkHealth_LastReportPath();
// Every file of the last report: the text, its JSON twin when that was written, then the
// file the report-written hook wrote (the HTML page). Empty when none was written.
std::vector<std::string> NetworkHealth_LastReportFiles();
