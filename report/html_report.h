// The HTML report a customer can read, written beside the text and JSON
// reports ("Z-Wave Network Health_<date>-<time>.html"): one self-contained file
// (no network access, no external scripts, fonts or images), readable with
// JavaScript off. A summary of what needs attention comes first, then the map,
// a table of all nodes and each node's details. Every value that comes from the
// network or a file is HTML-escaped.
//
//   std::string html = HtmlReport_Build(network, NetworkMap_Svg(network), nullptr);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "report/network_view.h"

// Earlier results of the same network (from the results store, when there is
// one): shown as what changed since the last test and NH over time.
struct ReportHistoryPoint {
  std::string when;  // "2026-12-01 10:15"
  int32_t nh = 0;
  std::string category;
};
struct ReportHistory {
  std::string previousTestWhen;                              // "" when there is no earlier test
  std::map<uint8_t, std::vector<ReportHistoryPoint>> nodes;  // oldest first; the current test not included
};

// Fills history for a network; false when there is none. Installed by the
// program when a results store is open.
using ReportHistoryProvider = bool (*)(const ReportNetwork& network, ReportHistory& history);
void Report_SetHistoryProvider(ReportHistoryProvider provider);
ReportHistoryProvider Report_HistoryProvider();

std::string HtmlEscape(const std::string& text);
// The pages' shared style sheet.
const char* HtmlReport_Style();

// The whole page; mapSvg is an SVG document (or "" when the map could not be made).
std::string HtmlReport_Build(const ReportNetwork& network, const std::string& mapSvg, const ReportHistory* history,
                             const std::string& mapError = "");

// Builds the map and the page and writes it to path; false with the reason in error.
bool HtmlReport_Write(const ReportNetwork& network, const ReportHistory* history, const std::string& path,
                      std::string& error);

// Told after each HTML report (htmlPath "" when it could not be written), on
// the thread that wrote it; a front end that shows the map copies what it needs
// and returns. Setting it (also to nullptr) waits for a call in progress.
using ReportReadyListener = std::function<void(const ReportNetwork& network, const std::string& htmlPath)>;
void Report_SetReadyListener(ReportReadyListener listener);

// "What needs attention" as the summary lists it, for a browser: {"tested": N, "groups":
// [{"cause": "" (a node of its own) or the shared cause, "category": the worst node's,
// "advice": what to do, "nodes": [{"node", "category", "nh", "name", "why"}, ...]}, ...]},
// worst first.
std::string Report_AttentionJson(const ReportNetwork& network);

// The report-written hook: the HTML report beside the text report. Returns its path,
// "" when it could not be written.
std::string Report_WriteHtmlBeside(const std::string& textPath, const NetworkHealthContext& context,
                                   const uint8_t* indexes, int count);
