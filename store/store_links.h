// Link margins read back: a run's directions, and the history of one link
// (both directions) with the drift of each measurement against the one before.
#pragma once

#include <cstdint>
#include <vector>

#include "health/results.h"
#include "store/store_connect.h"

#include "health/link_margin.h"

// A direction that loses this many dB or more against its previous measurement drifts
// (the rule is the core's: LinkMargin_Drifted).
constexpr int STORE_LINK_DRIFT_DB = LINK_MARGIN_DRIFT_DB;

struct StoredLinkMargin {
  long long runId = 0;
  long long startedAt = 0;
  std::string kind;  // "health", "link-test", "link-survey"
  LinkMarginResult margin;
  // Against the previous measurement of the same direction that was known
  // (hasPrevious false: none): the change in dB (negative: lost) and whether it drifts.
  bool hasPrevious = false;
  int changeDb = 0;
  bool drift = false;
};

// The directions kept with a run for `nodeId` (0: a link-test or link-survey's), in order.
std::vector<LinkMarginResult> Store_LinkMarginsOf(soci::session& sql, long long runId, int nodeId);
// Every measurement of the link a-b (both directions) on the network, oldest first, the drift marked.
std::vector<StoredLinkMargin> Store_LinkHistory(StoreConnection& db, const ResultsNetwork& network, uint8_t a,
                                                uint8_t b);
// The newest measurement of the direction from->to on the network whose search ran to its end.
LinkMarginBefore Store_LastLinkMargin(StoreConnection& db, const ResultsNetwork& network, uint8_t from, uint8_t to);
// Marks the change and drift of each entry against the previous known one of its direction.
void Store_MarkLinkDrift(std::vector<StoredLinkMargin>& history);
