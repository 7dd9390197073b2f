/*
 * Renders the fleet overview HTML page from the stored site summaries and writes it to a file.
 * FleetReport_Command reads the summaries through the results store and passes them, with the
 * current time, to FleetReport_Build. It reports success or the reason for failure as
 * StoreCommandResult lines. The page opens with site counts, followed by one table row per site
 * with its last run's category counts and the category changes since its previous test. Each
 * stored text goes through HtmlEscape.
 */
#include "report/fleet_report.h"

#include "report/report_file.h"

#include <fstream>

#include "report/html_report.h"
#include "store/results_store.h"
#include "store/store_format.h"

namespace {

std::string Count(const char* category, int count)
{
  // A count of zero gets only the num class, while a positive count adds its category, as in
  // Count("RED", 2), which gives <td class="num cat-RED">2</td>.
  return "<td class=\"num" + std::string(count > 0 ? std::string(" cat-") + category : "") + "\">" +
         std::to_string(count) + "</td>";
}

std::string ChangesCell(const SiteSummary& site)
{
  // Sites with no earlier run get a fixed text instead of a list of changes.
  if (!site.hasPrevious) return "<td>first test of this network</td>";
  std::string cell = "<td>since " + HtmlEscape(Store_TimeText(site.previous.startedAt)) + ": ";
  if (site.changes.empty()) return cell + "no category changed</td>";
  cell += "<ul>";
  for (const SiteChange& change : site.changes) {
    // A change with no category after it takes its class from the category before it.
    const std::string& category = change.after.empty() ? change.before : change.after;
    cell += "<li><span class=\"cat-" + HtmlEscape(category) + "\">" + HtmlEscape(Store_SiteChangeText(change)) +
            "</span></li>";
  }
  return cell + "</ul></td>";
}

}  // namespace

std::string FleetReport_Build(const std::vector<SiteSummary>& sites, std::time_t madeAt)
{
  int worse = 0, red = 0;
  for (const SiteSummary& site : sites) {
    // A site can add to both counts: worse counts sites with any node that got worse, and red
    // counts last runs with any RED or FAILED node.
    if (site.worse > 0) ++worse;
    if (site.last.red + site.last.failed > 0) ++red;
  }
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Fleet overview</title>\n"
      "<style>" +
      std::string(HtmlReport_Style()) + "</style>\n</head>\n<body>\n<h1>Fleet overview</h1>\n<p class=\"sub\">" +
      std::to_string(sites.size()) + " sites, made " + HtmlEscape(Store_TimeText(madeAt)) + "</p>\n";
  html += "<ul class=\"counts\"><li class=\"cat-RED\">" + std::to_string(red) +
          " sites with RED or FAILED nodes</li><li class=\"cat-YELLOW\">" + std::to_string(worse) +
          " sites worse than their previous test</li></ul>\n";
  // With no sites, the page ends after the two counts, both 0, and has no table.
  if (sites.empty()) return html + "<p>No sites stored yet.</p>\n</body>\n</html>\n";
  html +=
      "<table>\n<tr><th>Site</th><th>Last test</th><th>Mode</th><th>Ended</th><th>Network</th><th>Nodes</th>"
      "<th>GREEN</th><th>YELLOW</th><th>RED</th><th>FAILED</th><th>Changes</th></tr>\n";
  for (const SiteSummary& site : sites) {
    const StoredRun& run = site.last;
    html += "<tr><td>" + HtmlEscape(site.site) + "</td><td>" + HtmlEscape(Store_TimeText(run.startedAt)) +
            "</td><td>" + HtmlEscape(run.mode) + "</td><td>" + HtmlEscape(Store_SiteEndingText(run)) + "</td><td>" +
            HtmlEscape(run.network.homeId) + " / " + std::to_string(run.network.controllerNodeId) +
            "</td><td class=\"num\">" + std::to_string(run.nodes) + "</td>" + Count("GREEN", run.green) +
            Count("YELLOW", run.yellow) + Count("RED", run.red) + Count("FAILED", run.failed) + ChangesCell(site) +
            "</tr>\n";
  }
  return html + "</table>\n</body>\n</html>\n";
}

StoreCommandResult FleetReport_Command(CResultsStore* store, const std::string& path)
{
  // Without an open store nothing is read or written.
  if (store == nullptr || !store->IsOpen()) return {false, {"History is off: no results store (see --db, --no-db)"}};
  std::vector<SiteSummary> sites;
  std::string error;
  // The summaries are read before anything is built, so a read failure returns without touching
  // the file at path.
  if (!store->Read([&](StoreConnection& db) { sites = Store_SiteSummaries(db); }, error))
    return {false, {"Results store: " + error}};
  const std::string html = FleetReport_Build(sites, std::time(nullptr));
  // The message for a write failure names the path but not the error text.
  if (!Report_WriteFile(path, html, error)) return {false, {"fleet-report: cannot write " + path}};
  return {true, {"Fleet overview of " + std::to_string(sites.size()) + " sites written to " + path}};
}
