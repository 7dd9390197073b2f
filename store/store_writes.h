// Statements that add results (writer thread; the caller holds the transaction).
#pragma once

#include <string>
#include <vector>

#include "health/results.h"
#include "store/store_connect.h"

// A run's key: a random (version 4) UUID made at the box.
std::string Store_NewRunKey();
// Adds a run of db.site with this key, or, when a run with the key is there
// already (a write sent again), returns that run's id.
long long Store_InsertRun(StoreConnection& db, const ResultsNetwork& network, const std::string& kind,
                          const std::string& mode, long long startedAt, int repeaterCount,
                          const std::string& source = "", const std::string& key = Store_NewRunKey(),
                          bool* added = nullptr);
void Store_EndRun(StoreConnection& db, long long runId, const std::string& ending, long long endedAt);
// A node already stored for the run (a write sent again) is left as it is.
void Store_InsertNode(StoreConnection& db, long long runId, const HealthNodeResult& node);
// A node's links' radio figures (Store_InsertNode writes them).
void Store_InsertSignalLinks(StoreConnection& db, long long runId, const HealthNodeResult& node);
// Background RSSI per channel: node 0 for a health test's start, else the sampled node.
void Store_InsertBackgroundRssi(StoreConnection& db, long long runId, long long at, NodeId nodeId,
                                const BackgroundRssi& rssi);
void Store_InsertSweepRows(StoreConnection& db, long long runId, const SweepResult& sweep);
void Store_InsertSample(StoreConnection& db, long long runId, const MaintenanceSample& sample);
void Store_InsertEvent(StoreConnection& db, long long runId, const MaintenanceNote& note);
void Store_InsertNodeList(StoreConnection& db, long long runId, const std::vector<NodeListEntry>& nodes);

// The last node list kept for the network; false when none.
bool Store_LastNodeList(StoreConnection& db, const ResultsNetwork& network, std::vector<NodeListEntry>& nodes,
                        long long& readAt);
bool Store_SameNodeList(const std::vector<NodeListEntry>& a, const std::vector<NodeListEntry>& b);
// "Node 007 is new since the last visit (...)" / "Node 009 ... is missing since ...".
std::vector<std::string> Store_NodeListChanges(const std::vector<NodeListEntry>& before,
                                               const std::vector<NodeListEntry>& now, long long beforeAt);
