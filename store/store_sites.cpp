/*
 * Builds the fleet overview from three queries: the newest health run of each named site, the
 * previous health run of the same site, home ID, controller ID and mode, and the node categories
 * of both sets. Store_SiteSummaries pairs each newest run with its predecessor and fills the
 * changes through Compare. Store_SitesText and Store_SiteChangeText then turn the summaries into
 * printed lines. The SQL fragments are spliced as text into both Store_RunsWhere and the category
 * query, so both read the same runs.
 */
#include "store/store_sites.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "store/store_format.h"

namespace {

// Each site's newest health test, and the test before it of the same network and mode.
const char* LAST_RUNS = "r.id IN (SELECT max(id) FROM runs WHERE kind = 'health' AND site IS NOT NULL GROUP BY site)";
// For each newest run, the inner scalar subquery yields the highest earlier id that matches site,
// home ID, controller ID and mode, or NULL when there is none; a NULL never matches r.id.
const char* PREVIOUS_RUNS =
    "r.id IN (SELECT (SELECT max(p.id) FROM runs p WHERE p.site = l.site AND p.home_id = l.home_id"
    " AND p.controller_id = l.controller_id AND p.kind = 'health' AND p.mode = l.mode AND p.id < l.id)"
    " FROM runs l WHERE l.id IN (SELECT max(id) FROM runs WHERE kind = 'health' AND site IS NOT NULL GROUP BY site))";

using RunCategories = std::map<long long, std::map<int, std::string>>;

// One query for every site: run id, then node id, then category. A NULL category is stored as an
// empty string.
RunCategories Categories(soci::session& sql)
{
  RunCategories categories;
  long long run = 0;
  int node = 0;
  std::string category;
  soci::indicator categorySet = soci::i_ok;
  soci::statement rows = (sql.prepare << "SELECT r.id, n.node_id, n.category FROM node_results n"
                                         " JOIN runs r ON r.id = n.run_id WHERE "
                                      << LAST_RUNS << " OR " << PREVIOUS_RUNS,
                          soci::into(run), soci::into(node), soci::into(category, categorySet));
  rows.execute();
  while (rows.fetch()) categories[run][node] = categorySet == soci::i_ok ? category : "";
  return categories;
}

// Worse (by how much) first, then better, then new, then missing.
int ChangeOrder(const SiteChange& change)
{
  // The ranks sort ascending. A worse change gets 5 - delta, so a rise of 2 severity steps (rank
  // 3) comes before a rise of 1 (rank 4). Any other change of category gets 10, new nodes get 20
  // and missing nodes get 30.
  if (change.before.empty()) return 20;
  if (change.after.empty()) return 30;
  const int delta = Store_CategorySeverity(change.after) - Store_CategorySeverity(change.before);
  return delta > 0 ? 5 - delta : 10;
}

// The map is taken non-const because operator[] adds an empty entry for a run that has no node
// rows. All of that run's nodes then come out as new or missing.
void Compare(RunCategories& categories, SiteSummary& summary)
{
  const std::map<int, std::string>& before = categories[summary.previous.id];
  const std::map<int, std::string>& after = categories[summary.last.id];
  // Iterating the std::map gives node IDs in ascending order. The later stable_sort keeps that
  // order inside each rank.
  for (const auto& [node, category] : after) {
    const auto was = before.find(node);
    if (was == before.end()) {
      summary.changes.push_back({static_cast<NodeId>(node), "", category});
    } else if (was->second != category) {
      // A change whose severity does not rise is counted as better, including a change between two
      // categories of equal severity.
      summary.changes.push_back({static_cast<NodeId>(node), was->second, category});
      (Store_CategorySeverity(category) > Store_CategorySeverity(was->second) ? summary.worse : summary.better)++;
    }
  }
  for (const auto& [node, category] : before)
    if (after.count(node) == 0) summary.changes.push_back({static_cast<NodeId>(node), category, ""});
  std::stable_sort(summary.changes.begin(), summary.changes.end(),
                   [](const SiteChange& a, const SiteChange& b) { return ChangeOrder(a) < ChangeOrder(b); });
}

}  // namespace

// Only runs that have a site appear. The result is ordered by site name, whatever order
// Store_RunsWhere returns.
std::vector<SiteSummary> Store_SiteSummaries(StoreConnection& db)
{
  // Three statements whatever the number of sites.
  const std::vector<StoredRun> last = Store_RunsWhere(db, LAST_RUNS);
  const std::vector<StoredRun> previous = Store_RunsWhere(db, PREVIOUS_RUNS);
  RunCategories categories = Categories(*db.session);
  std::vector<SiteSummary> summaries;
  for (const StoredRun& run : last) {
    SiteSummary summary;
    summary.site = run.site;
    summary.last = run;
    // The previous set can hold several candidates. Only one with the same site, network and mode
    // and a lower id is taken, and among those the highest id wins.
    for (const StoredRun& earlier : previous) {
      if (earlier.site == run.site && earlier.network == run.network && earlier.mode == run.mode &&
          earlier.id < run.id && (!summary.hasPrevious || earlier.id > summary.previous.id)) {
        summary.hasPrevious = true;
        summary.previous = earlier;
      }
    }
    if (summary.hasPrevious) Compare(categories, summary);
    summaries.push_back(std::move(summary));
  }
  std::sort(summaries.begin(), summaries.end(),
            [](const SiteSummary& a, const SiteSummary& b) { return a.site < b.site; });
  return summaries;
}

std::string Store_SiteEndingText(const StoredRun& run) { return run.ending.empty() ? "unfinished" : run.ending; }

std::string Store_SiteChangeText(const SiteChange& change)
{
  if (IsLongRangeNodeId(change.nodeId)) {
    const std::string node = "LR node " + FormatNodeId(change.nodeId);
    if (change.before.empty()) return node + " new (" + change.after + ")";
    if (change.after.empty()) return node + " missing (was " + change.before + ")";
    return node + " " + change.before + " -> " + change.after;
  }
  // Text longer than the buffer is cut off by snprintf. Classic IDs print as three digits, e.g. 5
  // gives "node 005".
  char text[96];
  if (change.before.empty())
    std::snprintf(text, sizeof text, "node %03u new (%s)", change.nodeId, change.after.c_str());
  else if (change.after.empty())
    std::snprintf(text, sizeof text, "node %03u missing (was %s)", change.nodeId, change.before.c_str());
  else
    std::snprintf(text, sizeof text, "node %03u %s -> %s", change.nodeId, change.before.c_str(),
                  change.after.c_str());
  return text;
}

std::vector<std::string> Store_SitesText(const std::vector<SiteSummary>& sites)
{
  std::vector<std::string> lines;
  if (sites.empty()) {
    lines.push_back("No sites stored yet");
    return lines;
  }
  lines.push_back(
      "Site                  Last test         Mode    Ended          Network   Nodes GREEN YELLOW  RED FAILED");
  for (const SiteSummary& summary : sites) {
    const StoredRun& run = summary.last;
    char line[320];
    // %-20.64s pads the site name to 20 columns and cuts it at 64 characters. Longer names push
    // the following columns to the right.
    std::snprintf(line, sizeof line, "%-20.64s  %-16s  %-6s  %-13s  %-8s  %5d %5d %6d %4d %6d", summary.site.c_str(),
                  Store_TimeText(run.startedAt).c_str(), run.mode.c_str(), Store_SiteEndingText(run).c_str(),
                  run.network.homeId.c_str(), run.nodes, run.green, run.yellow, run.red, run.failed);
    lines.push_back(line);
    if (!summary.hasPrevious) {
      lines.push_back("    first test of this network");
      continue;
    }
    std::string changes;
    for (const SiteChange& change : summary.changes)
      changes += (changes.empty() ? "" : ", ") + Store_SiteChangeText(change);
    // The joined changes string can exceed the fixed buffer, so it is appended as a std::string
    // rather than formatted into line.
    std::snprintf(line, sizeof line, "    since %s: ", Store_TimeText(summary.previous.startedAt).c_str());
    lines.push_back(line + (changes.empty() ? std::string("no category changed") : changes));
  }
  return lines;
}
