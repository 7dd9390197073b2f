// Reading the store back: runs, a run's node results, a node's history.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "health/results.h"
#include "store/store_connect.h"

struct StoredRun {
  long long id = 0;
  ResultsNetwork network;
  std::string kind;  // "health", "ping", ...
  std::string mode;  // "full", "single", "maintenance" (health)
  long long startedAt = 0;
  long long endedAt = 0;  // 0: no end was written
  std::string ending;     // empty: no end was written
  int repeaterCount = 0;
  std::string source;  // imported report, else empty
  std::string site;    // empty: written before sites were kept
  std::string key;     // the key made at the box; empty: written before keys were kept
  int nodes = 0, green = 0, yellow = 0, red = 0, failed = 0;
  int sweepNodes = 0, versionReports = 0;  // sweeps: nodes visited, VERSION reports kept
  int sweepAnswered = 0;                   // sweeps: nodes whose frame was acknowledged
};

// A node's stored health result (with the run it belongs to).
struct StoredNode {
  long long runId = 0;
  long long startedAt = 0;
  std::string mode;
  HealthNodeResult result;
  std::string route;  // most used route, as text
};

// A node's VERSION report from a version sweep of the network.
struct StoredVersions {
  long long runId = 0, startedAt = 0;
  int nodeId = 0, libraryType = 0;
  std::string protocol, application;  // "MM.mm"
};

// Queries of a network read the runs of the connection's site (db.site; empty:
// every site); runs written before sites were kept belong to every site.
//
// "interrupted" for a run without an end (unless it is openRun, "running").
std::string Store_RunEndingText(const StoredRun& run, long long openRun);

// The network of the newest run.
std::optional<ResultsNetwork> Store_LatestNetwork(StoreConnection& db);
// " AND (...)" keeping the runs (alias r) of db.site: bind with Store_UseSite.
extern const char* const STORE_SITE_FILTER;
void Store_UseSite(soci::statement& statement, StoreConnection& db);
// The filter's first value ("1": every site), for statements bound in one go.
const std::string& Store_AnySite(const StoreConnection& db);
// The newest `limit` runs of the network, newest first (kind empty: every kind).
std::vector<StoredRun> Store_ListRuns(StoreConnection& db, const ResultsNetwork& network, int limit,
                                      const std::string& kind = "");
std::optional<StoredRun> Store_FindRun(StoreConnection& db, long long runId);
// The run of the connection's site stored under `key` (the key made at the box).
std::optional<StoredRun> Store_FindRunByKey(StoreConnection& db, const std::string& key);
// The runs (alias r) meeting a condition written in code (never from values), by id.
std::vector<StoredRun> Store_RunsWhere(StoreConnection& db, const std::string& condition);
// The newest health run in full mode before `beforeId` (0: the newest of all).
std::optional<StoredRun> Store_PreviousFullRun(StoreConnection& db, const ResultsNetwork& network,
                                               long long beforeId);
// A maintenance run's newest sample of each node, by node ID.
std::vector<MaintenanceSample> Store_RunLatestSamples(StoreConnection& db, long long runId);
// A maintenance run's newest `limit` notes (states and alerts), oldest first.
std::vector<MaintenanceNote> Store_RunNotes(StoreConnection& db, long long runId, int limit);
// Node results of a run, by node ID, with frames, links and routes.
std::vector<StoredNode> Store_RunNodes(StoreConnection& db, long long runId);
// The node's results in the newest `limit` health runs of the network, oldest
// first, with their radio figures unless withSignal is false.
std::vector<StoredNode> Store_NodeHistory(StoreConnection& db, const ResultsNetwork& network, NodeId nodeId,
                                          int limit, bool withSignal = true);
// Every health run of the network, oldest first (export).
std::vector<StoredRun> Store_HealthRuns(StoreConnection& db, const ResultsNetwork& network);
// Background RSSI kept with a run (node 0: at the health test's start; else
// the node's newest maintenance sample); none when it was not asked or not answered.
std::optional<BackgroundRssi> Store_BackgroundRssi(StoreConnection& db, long long runId, NodeId nodeId);
// Every reported version of the network's version sweeps, oldest sweep first.
std::vector<StoredVersions> Store_ReportedVersions(StoreConnection& db, const ResultsNetwork& network);
// The node's versions known when the run ended (its start when it has no end): from
// the newest version sweep begun by then; null when none.
const StoredVersions* Store_VersionsAt(const std::vector<StoredVersions>& known, int nodeId, const StoredRun& run);
