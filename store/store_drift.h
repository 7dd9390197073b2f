// Maintenance looks back: the drift rule over the store's recent results.
//
// Rule: among the node's maintenance samples of the last STORE_DRIFT_WINDOW_S,
// the newest STORE_DRIFT_SAMPLES frames fail at least STORE_DRIFT_MORE_FAILED
// more often than the STORE_DRIFT_SAMPLES before them ("PER rising"); or the
// node's NH in its last health test is STORE_DRIFT_NH_DROP or more below the
// test before it ("NH falling"); or, from the radio figures of the node's
// last STORE_DRIFT_SIGNAL_TESTS health tests, the noise floor of its last test
// moved STORE_DRIFT_NOISE_DB or more from the newest earlier test that had one,
// or a link's median ACK RSSI moved STORE_DRIFT_RSSI_DB or more from the
// newest earlier test that measured that link (either direction: a quieter
// house or a stronger link after a change is worth a note too). 6 dB is a
// quarter of the power and about the fading a healthy link rides out.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "health/results.h"
#include "store/store_connect.h"
#include "store/store_queries.h"

constexpr long long STORE_DRIFT_WINDOW_S = 6 * 3600;
constexpr int STORE_DRIFT_SAMPLES = 10;
constexpr int STORE_DRIFT_MORE_FAILED = 3;
constexpr int STORE_DRIFT_NH_DROP = 3;
constexpr int STORE_DRIFT_SIGNAL_TESTS = 5;
constexpr int STORE_DRIFT_NOISE_DB = 6;
constexpr int STORE_DRIFT_RSSI_DB = 6;

// The first rule that finds a drift (text empty: none).
ResultsDrift Store_DriftNote(StoreConnection& db, const ResultsNetwork& network, NodeId nodeId, std::time_t now);

// The radio drift of the newest of a node's tests (history oldest first) from
// the earlier ones: one line per figure that moved past its threshold.
std::vector<std::string> Store_SignalDrift(const std::vector<StoredNode>& history);
// The same with each line's rule ("noise-floor", "link-rssi") and figures.
std::vector<ResultsDrift> Store_SignalDrifts(const std::vector<StoredNode>& history);
