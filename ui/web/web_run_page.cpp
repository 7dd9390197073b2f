/*
 * Renders one stored run as a complete HTML page from the JSON the run API returns. WebPage_Run
 * writes the head with the shared style, then a summary list, then up to three tables: per-node
 * results, the newest sample of each node, and the notes. Each table is left out when its array is
 * missing or empty. The helpers Text, Field and Number read fields leniently, so a missing field
 * gives an empty cell, "-" or 0. Every stored text reaches the page through HtmlEscape.
 */
#include "ui/web/web_run_page.h"

#include "link/node_id.h"
#include "report/html_report.h"
#include "store/store_format.h"
#include "ui/web/web_pages.h"

#include <cmath>
#include <cstdio>

namespace {

using nlohmann::json;

// A field as text: strings as they are, numbers written out, anything else empty.
std::string Text(const json& value)
{
  // Integers are written exactly. This check has to come before is_number, which is also true for
  // integers.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number()) {
    char text[32];
    // Other numbers are rounded to a whole value, half away from zero: 2.5 gives "3" and 41.4
    // gives "41".
    std::snprintf(text, sizeof text, "%.0f", std::round(value.get<double>()));
    return text;
  }
  return "";
}

// A missing field gives an empty string. A present one goes through Text and then HtmlEscape, so
// objects, arrays, booleans and null also come out empty.
std::string Field(const json& object, const char* name)
{
  auto found = object.find(name);
  return found == object.end() ? std::string() : HtmlEscape(Text(*found));
}

// Only integer fields count. A missing field, a float such as 3.0 and a string "3" all give 0,
// which callers below treat as absent (the Ended line and a note's node).
long long Number(const json& object, const char* name)
{
  auto found = object.find(name);
  return found != object.end() && found->is_number_integer() ? found->get<long long>() : 0;
}

// Only the four categories become a class name.
std::string CategoryCell(const std::string& category)
{
  // The category goes unescaped into the class attribute and the text only when it equals one of
  // these literals, so a stored value cannot add markup. Any other non-empty value is escaped as
  // plain text and gets no category class.
  if (category == "GREEN" || category == "YELLOW" || category == "RED" || category == "FAILED")
    return "<span class=\"cat " + category + "\">" + category + "</span>";
  return category.empty() ? "-" : HtmlEscape(category);
}

std::string KindText(const json& run)
{
  // Text gives "" for anything that is neither a string nor a number, so a missing kind falls back
  // to the word "Run".
  const std::string kind = Text(run.value("kind", json()));
  const std::string mode = Text(run.value("mode", json()));
  if (kind == "health") return "Health test" + (mode.empty() ? std::string() : " (" + HtmlEscape(mode) + ")");
  return HtmlEscape(kind.empty() ? std::string("Run") : kind) + (mode.empty() ? "" : " (" + HtmlEscape(mode) + ")");
}

std::string NodeRow(const json& node)
{
  const long long id = Number(node, "node");
  const bool longRange = node.value("longRange", false);
  const bool failed = node.value("category", std::string()) == "FAILED";
  // A missing or non-integer node field gives id 0, which is still passed to FormatNodeId.
  std::string row = "<tr><td>" + HtmlEscape(FormatNodeId(static_cast<unsigned>(id)));
  if (longRange) row += " <span class=\"lr\">LR</span>";
  row += "</td><td>" + CategoryCell(Text(node.value("category", json()))) + "</td>";
  row += "<td>" + Field(node, "nh") + "</td><td>" + Field(node, "per") + "</td><td>" + Field(node, "rc") + "</td>";
  // A FAILED node shows "-" for latency, whatever avgLatency holds.
  row += "<td>" + (failed ? std::string("-") : Field(node, "avgLatency")) + "</td>";
  // Long Range nodes show their lrFigures in the last column; all other nodes show their route.
  row += "<td>" + (longRange ? Field(node, "lrFigures") : Field(node, "route")) + "</td></tr>\n";
  return row;
}

}  // namespace

std::string WebPage_Run(const json& run)
{
  const std::string id = Field(run, "id");
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>KelvraTools - run " +
      id + "</title><link rel=\"icon\" href=\"data:,\">\n<style>\n" + WebPage_CommonStyle() +
      "main{display:grid;gap:12px;padding:12px}\ndl{display:grid;grid-template-columns:max-content "
      "1fr;gap:2px 12px;margin:0;font-size:13px}\ndt{color:#555}dd{margin:0}\n"
      "header a{color:#fff}\n</style></head>\n<body>\n<header><h1>KelvraTools</h1><span>Run " +
      id + "</span><a href=\"/\">Dashboard</a></header>\n<main>\n";
  const long long endedAt = Number(run, "endedAt");
  page += "<section><h2>" + KindText(run) + "</h2><dl>\n";
  page += "<dt>Network</dt><dd>" + Field(run, "homeId") + "</dd>\n";
  page += "<dt>Started</dt><dd>" + HtmlEscape(Store_TimeText(Number(run, "startedAt"))) + "</dd>\n";
  // Number cannot tell 0 apart from a missing or non-integer endedAt, so all three show "-".
  page += "<dt>Ended</dt><dd>" + (endedAt == 0 ? std::string("-") : HtmlEscape(Store_TimeText(endedAt))) + "</dd>\n";
  page += "<dt>Ending</dt><dd>" + Field(run, "ending") + "</dd>\n";
  if (!Text(run.value("source", json())).empty())
    page += "<dt>Imported from</dt><dd>" + Field(run, "source") + "</dd>\n";
  page += "<dt>Nodes</dt><dd>" + Field(run, "nodes");
  // The counts are read from lowercase fields. For example, a "green" of 12 shows as GREEN 12.
  for (const char* category : {"green", "yellow", "red", "failed"}) {
    std::string name = category;
    // Subtracting 'a' and adding 'A' upper-cases only lowercase ASCII letters, and each of the
    // four literals is all lowercase. So "green" becomes "GREEN", which matches the class names
    // CategoryCell accepts.
    for (char& c : name) c = static_cast<char>(c - 'a' + 'A');
    page += " &middot; <span class=\"cat " + name + "\">" + name + "</span> " + Field(run, category);
  }
  page += "</dd>\n</dl></section>\n";

  const json results = run.value("results", json::array());
  const json samples = run.value("samples", json::array());
  const bool sampled = samples.is_array() && !samples.empty();
  // The Nodes section opens when there are results to list, or when there are no samples either,
  // so the empty message still has a heading. With samples but no results, the section is neither
  // opened nor closed by the branches below.
  if (!sampled || (results.is_array() && !results.empty())) page += "<section><h2>Nodes</h2>\n";
  if (!results.is_array() || results.empty()) {
    if (!sampled) page += "<p>No node results stored with this run.</p></section>\n";
  } else {
    page +=
        "<table><thead><tr><th>Node</th><th>Category</th><th>NH</th><th>PER</th><th>RC</th>"
        "<th>Latency (ms)</th><th>Route / Long Range figures</th></tr></thead><tbody>\n";
    // Entries that are not objects are skipped instead of producing empty rows.
    for (const json& node : results)
      if (node.is_object()) page += NodeRow(node);
    page += "</tbody></table></section>\n";
  }

  // Maintenance: the newest sample of each node and the session's notes.
  if (sampled) {
    page +=
        "<section><h2>Newest sample of each node</h2>\n<table><thead><tr><th>Node</th><th>Category</th>"
        "<th>NH</th><th>PER</th><th>RC</th><th>Latency (ms)</th><th>At</th></tr></thead><tbody>\n";
    for (const json& sample : samples) {
      if (!sample.is_object()) continue;
      // A sample's latency is hidden by its own failed flag, not by its category text.
      const bool failed = sample.value("failed", false);
      page += "<tr><td>" + HtmlEscape(FormatNodeId(static_cast<unsigned>(Number(sample, "node")))) + "</td><td>" +
              CategoryCell(Text(sample.value("category", json()))) + "</td><td>" + Field(sample, "nh") + "</td><td>" +
              Field(sample, "per") + "</td><td>" + Field(sample, "rc") + "</td><td>" +
              (failed ? std::string("-") : Field(sample, "latencyMs")) + "</td><td>" +
              HtmlEscape(Store_TimeText(Number(sample, "at"))) + "</td></tr>\n";
    }
    page += "</tbody></table></section>\n";
  }
  const json notes = run.value("notes", json::array());
  if (notes.is_array() && !notes.empty()) {
    page +=
        "<section><h2>Alerts and states</h2>\n<table><thead><tr><th>At</th><th>Node</th><th>Kind</th>"
        "<th>Text</th></tr></thead><tbody>\n";
    for (const json& note : notes) {
      if (!note.is_object()) continue;
      // A note with no integer node gives 0 and shows "-" instead of a node id.
      const long long node = Number(note, "node");
      page += "<tr><td>" + HtmlEscape(Store_TimeText(Number(note, "at"))) + "</td><td>" +
              (node == 0 ? std::string("-") : HtmlEscape(FormatNodeId(static_cast<unsigned>(node)))) + "</td><td>" +
              Field(note, "kind") + "</td><td>" + Field(note, "text") + "</td></tr>\n";
    }
    page += "</tbody></table></section>\n";
  }
  page += "</main>\n</body></html>\n";
  return page;
}
