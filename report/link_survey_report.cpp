/*
 * Turns a finished link survey into files: one CSV row per direction, an indented JSON document,
 * an HTML page with a sender-by-receiver matrix, and a map whose arrows carry each direction's
 * margin. LinkSurvey_WriteFiles first claims an unused base name by creating the CSV exclusively.
 * It then writes the CSV, the JSON, the optional SVG and the HTML in that order, adding each
 * written path to files. The matrix cells and the map arrows both go through LinkSurvey_CellText
 * and Weak, so a cell and its arrow show the same text and the same weak flag.
 */
#include "report/link_survey_report.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "health/health_links.h"
#include "link/node_id.h"
#include "report/html_report.h"
#include "report/network_map.h"
#include "report/report_file.h"

namespace {

// Names tried: the bare stamp first, then "_2" up to "_100".
constexpr int SURVEY_NAME_TRIES = 100;

// Joins each level's "level:acknowledged" pair with spaces for the CSV's levels column; levels 0
// with 10 acknowledged and 1 with 7 give "0:10 1:7".
std::string LevelsText(const LinkDirectionResult& r)
{
  std::string text;
  for (const LinkLevelCount& level : r.levels)
    text += (text.empty() ? "" : " ") + std::to_string(level.level) + ":" + std::to_string(level.acknowledged);
  return text;
}

// Only a completed direction can be weak; a holdsTo of zero or below counts, so a lost direction
// (negative) is weak too.
bool Weak(const LinkDirectionResult& r) { return r.Complete() && r.holdsTo <= 0; }

// Claims "<base>.csv" (and so the name) without replacing anything.
std::string ClaimBase(const std::string& directory, std::time_t at, std::string& error)
{
  std::tm local{};
  // The name uses local time, not UTC.
  localtime_r(&at, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "Link survey_%Y%m%d-%H%M%S", &local);
  const std::string prefix = directory.empty() ? std::string() : directory + "/";
  for (int attempt = 1; attempt <= SURVEY_NAME_TRIES; ++attempt) {
    std::string base = prefix + stamp + (attempt > 1 ? "_" + std::to_string(attempt) : "");
    // Mode "wx" fails when the file already exists, so a name that is taken is never reused or
    // truncated; the empty file stays as the claim and is written later by LinkSurvey_WriteFiles.
    std::FILE* file = std::fopen((base + ".csv").c_str(), "wx");
    if (file != nullptr) {
      std::fclose(file);
      return base;
    }
    // Any failure other than "already exists" stops the search instead of trying more suffixes.
    if (errno != EEXIST) break;
  }
  // The message names the unsuffixed CSV even when suffixed names were tried.
  error = prefix + stamp + ".csv: could not be created";
  return "";
}

}  // namespace

std::string LinkSurvey_CellText(const LinkDirectionResult& r, bool reached)
{
  // An unreached link or an incomplete direction is "not measured" before holdsTo is looked at; a
  // negative holdsTo then means lost.
  if (!reached || !r.Complete()) return "not measured";
  if (r.holdsTo < 0) return "lost";
  return LinkMargin_LevelText(static_cast<uint8_t>(r.holdsTo));
}

std::string LinkSurvey_Csv(const LinkSurveyResult& result)
{
  std::string csv = "from,to,outcome,holds_to_db,frames,levels,cut_short\n";
  for (const LinkSurveyLink& link : result.links)
    for (const LinkDirectionResult* r : {&link.ab, &link.ba}) {
      const bool known = link.reached && r->Complete();
      // For an unreached link the ends come from link.a and link.b (ab as a to b, ba as b to a)
      // instead of the direction's own from and to; holds_to_db stays empty unless the direction
      // is known, while levels and cut_short are written in every case.
      csv += FormatNodeId(link.reached ? r->from : (r == &link.ab ? link.a : link.b)) + "," +
             FormatNodeId(link.reached ? r->to : (r == &link.ab ? link.b : link.a)) + "," +
             (link.reached ? LinkMargin_StoredOutcome(*r) : std::string("not measured")) + "," +
             (known ? std::to_string(r->holdsTo) : std::string()) + "," + std::to_string(result.frames) + "," +
             LevelsText(*r) + "," + (r->stopped ? "1" : "0") + "\n";
    }
  return csv;
}

std::string LinkSurvey_Json(const LinkSurveyResult& result)
{
  nlohmann::json links = nlohmann::json::array();
  for (const LinkSurveyLink& link : result.links) {
    // Directions and the summary line are added only for reached links.
    nlohmann::json item = {{"a", link.a}, {"b", link.b}, {"reached", link.reached}, {"cutShort", link.CutShort()}};
    if (link.reached) {
      item["directions"] = {LinkMargin_DirectionJson(link.ab), LinkMargin_DirectionJson(link.ba)};
      item["line"] = LinkMargin_WeakerLine(link.ab, link.ba);
    }
    links.push_back(item);
  }
  nlohmann::json nodes = nlohmann::json::array();
  for (uint8_t node : result.nodes) nodes.push_back(node);
  // The times are cast to long long so that the JSON gets plain integers whatever time_t is.
  nlohmann::json out = {{"controllerNodeId", result.controller},
                        {"framesPerLevel", result.frames},
                        {"nodes", nodes},
                        {"ended", result.ending},
                        {"startedAt", static_cast<long long>(result.startedAt)},
                        {"endedAt", static_cast<long long>(result.endedAt)},
                        {"levelsSent", result.levelsSent},
                        {"framesSent", result.framesSent},
                        {"links", links}};
  return out.dump(2) + "\n";
}

std::vector<MapLinkMargin> LinkSurvey_MapMargins(const LinkSurveyResult& result)
{
  std::vector<MapLinkMargin> margins;
  for (const LinkSurveyLink& link : result.links) {
    // Unreached links get no arrows; the links that remain are reached, hence the true passed to
    // LinkSurvey_CellText.
    if (!link.reached) continue;
    for (const LinkDirectionResult* r : {&link.ab, &link.ba})
      margins.push_back({r->from, r->to, LinkSurvey_CellText(*r, true), Weak(*r), LinkMargin_DirectionLine(*r)});
  }
  return margins;
}

std::string LinkSurvey_Html(const LinkSurveyResult& result, const std::string& svg)
{
  // ends is an ordered set, so rows and columns list every node that appears in a link in
  // ascending ID order; both orientations of each link go into cells, and a later link for the
  // same pair replaces an earlier one.
  std::set<uint8_t> ends;
  std::map<std::pair<uint8_t, uint8_t>, const LinkDirectionResult*> cells;
  std::map<std::pair<uint8_t, uint8_t>, bool> reached;
  for (const LinkSurveyLink& link : result.links) {
    ends.insert(link.a);
    ends.insert(link.b);
    cells[{link.a, link.b}] = &link.ab;
    cells[{link.b, link.a}] = &link.ba;
    reached[{link.a, link.b}] = reached[{link.b, link.a}] = link.reached;
  }
  std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Link survey</title>\n<style>"
      "body{font-family:Helvetica,Arial,sans-serif;margin:1rem}table{border-collapse:collapse}"
      "td,th{border:1px solid #ccc;padding:.2rem .4rem;font-size:.85rem;text-align:center}"
      ".weak{background:#ffcdd2}.ok{background:#e3f2fd}.none{color:#999}</style></head><body>\n"
      "<h1>Link survey</h1>\n<p>Margin per direction: the lowest power level at which every one of " +
      std::to_string(result.frames) +
      " test frames was acknowledged. Row: sender, column: receiver. Ended: " + HtmlEscape(result.ending) +
      ".</p>\n<table class=\"matrix\"><tr><th>from \\ to</th>";
  for (uint8_t to : ends) html += "<th>" + FormatNodeId(to) + "</th>";
  html += "</tr>\n";
  for (uint8_t from : ends) {
    html += "<tr><th>" + FormatNodeId(from) + "</th>";
    for (uint8_t to : ends) {
      auto it = cells.find({from, to});
      // Pairs with no link, including the diagonal, get an empty cell.
      if (it == cells.end()) {
        html += "<td></td>";
        continue;
      }
      const bool on = reached[{from, to}];
      const LinkDirectionResult& r = *it->second;
      // Grey for unmeasured, red for weak, blue otherwise; the title shows the direction's summary
      // line.
      const char* cls = !on || !r.Complete() ? "none" : (Weak(r) ? "weak" : "ok");
      html += std::string("<td class=\"") + cls + "\" title=\"" +
              HtmlEscape(on ? LinkMargin_DirectionLine(r) : "not measured") + "\">" +
              HtmlEscape(LinkSurvey_CellText(r, on)) + "</td>";
    }
    html += "</tr>\n";
  }
  html += "</table>\n";
  // The SVG is embedded as it is, not escaped.
  if (!svg.empty()) html += "<h2>Map</h2>\n" + svg + "\n";
  html += "</body></html>\n";
  return html;
}

bool LinkSurvey_WriteFiles(const LinkSurveyResult& result, const ReportNetwork& network, const std::string& directory,
                           std::vector<std::string>& files, std::string& error)
{
  // The file name uses the survey's end time, or the current time when endedAt is zero.
  const std::string base = ClaimBase(directory, result.endedAt != 0 ? result.endedAt : std::time(nullptr), error);
  if (base.empty()) return false;
  if (!Report_WriteFile(base + ".csv", LinkSurvey_Csv(result), error)) return false;
  files.push_back(base + ".csv");
  if (!Report_WriteFile(base + ".json", LinkSurvey_Json(result), error)) return false;
  files.push_back(base + ".json");
  // A copy gets the survey's margins, so the caller's network is left unchanged.
  ReportNetwork drawn = network;
  drawn.margins = LinkSurvey_MapMargins(result);
  std::string mapError;
  const std::string svg = NetworkMap_Svg(drawn, &mapError);
  // Without a map, or when the SVG cannot be written, the survey still continues to the HTML page.
  if (!svg.empty() && Report_WriteFile(base + "_map.svg", svg, error)) files.push_back(base + "_map.svg");
  if (!Report_WriteFile(base + ".html", LinkSurvey_Html(result, svg), error)) return false;
  files.push_back(base + ".html");
  // A missing map is not a failure: true is returned with the map's reason in error, so callers
  // may find a message in error even after success.
  if (svg.empty()) error = "map: " + mapError;
  return true;
}
