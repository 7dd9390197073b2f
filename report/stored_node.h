// A node's health result read back from the results store, for the commands that show
// it without a stick (explain, signal): the newest health test of this network that
// rated the node, or a given run.
//
//   StoredHealthNode found;
//   std::string error;
//   if (Report_FindStoredNode(store, 5, 0, found, error))
//     for (const std::string& line : Report_StoredExplanationLines(found)) print(line);
//
// The store keeps each round's NH and the last round's figures, not every round's
// figures: the stored explanation says so instead of guessing them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "health/results.h"
#include "report/network_view.h"
#include "store/store_queries.h"

class CResultsStore;

struct StoredHealthNode {
  StoredRun run;
  HealthNodeResult node;
};

// runId 0: the newest health test of this network (the connected one, else the newest
// in the store) that rated the node. False with the reason when there is none.
bool Report_FindStoredNode(CResultsStore* store, uint8_t nodeId, long long runId, StoredHealthNode& found,
                           std::string& error);

std::vector<std::string> Report_StoredExplanationLines(const StoredHealthNode& found);
// As the live `signal` text; empty when the node's frames came without radio figures.
std::vector<std::string> Report_StoredSignalLines(const StoredHealthNode& found);

// The network of a stored health test as the map draws it (runId 0: the newest health
// test of this network): its nodes from the node list read before it, their ratings,
// routes, link checks and radio verdicts. False with the reason when there is none.
bool Report_StoredNetwork(CResultsStore* store, long long runId, ReportNetwork& network, std::string& error);
