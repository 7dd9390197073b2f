// The fleet overview: every site's newest health test, its counts per
// category, and what changed since the site's previous test of the same
// network and mode.
#pragma once

#include <string>
#include <vector>

#include "store/store_queries.h"

// A node whose category changed; `before` empty: new, `after` empty: missing.
struct SiteChange {
  NodeId nodeId = 0;  // classic or Long Range
  std::string before, after;
};

struct SiteSummary {
  std::string site;
  StoredRun last;
  bool hasPrevious = false;
  StoredRun previous;
  std::vector<SiteChange> changes;  // worse first, then better, new, missing; by node ID within each
  int worse = 0, better = 0;
};

// Every named site (runs written before sites were kept have none), by name.
std::vector<SiteSummary> Store_SiteSummaries(StoreConnection& db);
// "Villa Rosa  2026-12-16 15:40  full  completed  C0FFEE01 ..." and the changes below each site.
std::vector<std::string> Store_SitesText(const std::vector<SiteSummary>& sites);
// How the run ended; "unfinished" without an end (running at its box, or cut off).
std::string Store_SiteEndingText(const StoredRun& run);
// "node 005 GREEN -> RED", "node 009 new", "node 008 missing", "LR node 0300 GREEN -> RED".
std::string Store_SiteChangeText(const SiteChange& change);
