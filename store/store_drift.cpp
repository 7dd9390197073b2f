/*
 * Turns a node's stored history into drift notes, each with a kind, a before value, an after value
 * and a line of text. Store_SignalDrifts compares the newest stored test with the nearest earlier
 * test that has the same measurement: the noise floor, and each link's median ACK RSSI.
 * Store_DriftNote queries the store for one node of a network and returns the first drift found,
 * checking PER in recent samples, then NH across the last two health tests, then signal drift. An
 * empty note means no drift was found.
 */
#include "store/store_drift.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "store/store_format.h"
#include "store/store_queries.h"

namespace {

// Takes the noise floor of the first link that has one; noiseDbm stays untouched when no link has
// one.
bool NoiseOf(const HealthNodeResult& node, int& noiseDbm)
{
  for (const ResultsSignalLink& link : node.signal.links) {
    if (link.summary.haveNoise) {
      noiseDbm = link.summary.noiseDbm;
      return true;
    }
  }
  return false;
}

// A link counts only when it was measured in the forward direction, so an earlier test with the
// link but no forward data is passed over.
const ResultsSignalLink* LinkOf(const HealthNodeResult& node, uint8_t nearNode, uint8_t farNode)
{
  for (const ResultsSignalLink& link : node.signal.links)
    if (link.nearNode == nearNode && link.farNode == farNode && link.summary.haveForward) return &link;
  return nullptr;
}

// Equal values read as "fell".
std::string MoveText(int from, int to) { return to > from ? "rose" : "fell"; }

std::string Dbm(int value) { return std::to_string(value) + " dBm"; }

}  // namespace

std::vector<std::string> Store_SignalDrift(const std::vector<StoredNode>& history)
{
  std::vector<std::string> lines;
  for (const ResultsDrift& drift : Store_SignalDrifts(history)) lines.push_back(drift.text);
  return lines;
}

std::vector<ResultsDrift> Store_SignalDrifts(const std::vector<StoredNode>& history)
{
  std::vector<ResultsDrift> lines;
  // history is read oldest first, so back() is the newest test; with fewer than two tests there is
  // nothing to compare.
  if (history.size() < 2) return lines;
  const StoredNode& newest = history.back();
  const NodeId nodeId = newest.result.nodeId;
  char text[200];
  int noise = 0;
  if (NoiseOf(newest.result, noise)) {
    // Only the nearest earlier test that has a noise floor is compared: the loop stops there
    // whether or not the change reaches the threshold.
    for (auto earlier = history.rbegin() + 1; earlier != history.rend(); ++earlier) {
      int before = 0;
      if (!NoiseOf(earlier->result, before)) continue;
      if (std::abs(noise - before) >= STORE_DRIFT_NOISE_DB) {
        std::snprintf(text, sizeof text, "Drift: noise floor at node %s's test %s from %d dBm (run %lld) to %d dBm",
                      FormatNodeId(nodeId).c_str(), MoveText(before, noise).c_str(), before, earlier->runId, noise);
        lines.push_back({"noise-floor", Dbm(before), Dbm(noise), text});
      }
      break;
    }
  }
  for (const ResultsSignalLink& link : newest.result.signal.links) {
    if (!link.summary.haveForward) continue;
    // For each link, the nearest earlier test holding the same near/far pair is the one compared;
    // for example, a median that goes from -70 to -78 dBm is reported as "fell" when 8 reaches
    // STORE_DRIFT_RSSI_DB.
    for (auto earlier = history.rbegin() + 1; earlier != history.rend(); ++earlier) {
      const ResultsSignalLink* before = LinkOf(earlier->result, link.nearNode, link.farNode);
      if (before == nullptr) continue;
      const int from = before->summary.medianDbm, to = link.summary.medianDbm;
      if (std::abs(to - from) >= STORE_DRIFT_RSSI_DB) {
        std::snprintf(text, sizeof text, "Drift: ACK RSSI of link %03u-%03u %s from %d dBm (run %lld) to %d dBm",
                      link.nearNode, link.farNode, MoveText(from, to).c_str(), from, earlier->runId, to);
        lines.push_back({"link-rssi", Dbm(from), Dbm(to), text});
      }
      break;
    }
  }
  return lines;
}

ResultsDrift Store_DriftNote(StoreConnection& db, const ResultsNetwork& network, NodeId nodeId, std::time_t now)
{
  soci::session& sql = *db.session;
  const int node = nodeId, controller = network.controllerNodeId;
  // Only samples inside the window before now are read, and twice STORE_DRIFT_SAMPLES of them, so
  // the newest half can be set against the half before it.
  const long long since = static_cast<long long>(now) - STORE_DRIFT_WINDOW_S;
  const int limit = 2 * STORE_DRIFT_SAMPLES;
  std::vector<int> failures;  // newest first
  int failed = 0;
  // STORE_SITE_FILTER takes two binds, the any-site flag and then the site, between the controller
  // and the node.
  soci::statement samples =
      (sql.prepare << "SELECT s.failed FROM samples s JOIN runs r ON r.id = s.run_id"
                      " WHERE r.home_id = :home AND r.controller_id = :controller"
                   << STORE_SITE_FILTER
                   << " AND s.node_id = :node AND s.at >= :since ORDER BY s.at DESC, s.run_id DESC LIMIT :limit",
       soci::use(network.homeId), soci::use(controller), soci::use(Store_AnySite(db)), soci::use(db.site),
       soci::use(node), soci::use(since), soci::use(limit), soci::into(failed));
  samples.execute();
  while (samples.fetch()) failures.push_back(failed);
  char text[160];
  // With fewer samples than the limit in the window, PER gives no verdict. With five samples per
  // half, the failures 1,1,1,0,0 | 0,0,0,0,0 (newest first) give recent 3 and earlier 0.
  if (failures.size() == static_cast<size_t>(limit)) {
    int recent = 0, earlier = 0;
    for (int i = 0; i < STORE_DRIFT_SAMPLES; ++i) recent += failures[static_cast<size_t>(i)];
    for (int i = STORE_DRIFT_SAMPLES; i < limit; ++i) earlier += failures[static_cast<size_t>(i)];
    if (recent - earlier >= STORE_DRIFT_MORE_FAILED) {
      std::snprintf(text, sizeof text, "Drift: PER of node %s rising (%d of the last %d samples failed, %d before)",
                    FormatNodeId(nodeId).c_str(), recent, STORE_DRIFT_SAMPLES, earlier);
      const std::string of = " of " + std::to_string(STORE_DRIFT_SAMPLES) + " failed";
      return {"per-rising", std::to_string(earlier) + of, std::to_string(recent) + of, text};
    }
  }
  std::vector<std::pair<int, long long>> tests;  // NH and start, newest first
  int nh = 0;
  long long startedAt = 0;
  soci::statement health =
      (sql.prepare << "SELECT n.nh, r.started_at FROM node_results n JOIN runs r ON r.id = n.run_id"
                      " WHERE r.home_id = :home AND r.controller_id = :controller"
                   << STORE_SITE_FILTER << " AND n.node_id = :node AND r.kind = 'health' ORDER BY r.id DESC LIMIT 2",
       soci::use(network.homeId), soci::use(controller), soci::use(Store_AnySite(db)), soci::use(db.site),
       soci::use(node), soci::into(nh), soci::into(startedAt));
  health.execute();
  while (health.fetch()) tests.emplace_back(nh, startedAt);
  // Rows come newest first, so tests[1] is the earlier test; for example, NH going from 8 to 5 is
  // a drop of 3, reported when it reaches STORE_DRIFT_NH_DROP.
  if (tests.size() == 2 && tests[1].first - tests[0].first >= STORE_DRIFT_NH_DROP) {
    std::snprintf(text, sizeof text, "Drift: NH of node %s fell from %d (%s) to %d (%s)",
                  FormatNodeId(nodeId).c_str(), tests[1].first, Store_TimeText(tests[1].second).c_str(),
                  tests[0].first, Store_TimeText(tests[0].second).c_str());
    return {"nh-falling", std::to_string(tests[1].first), std::to_string(tests[0].first), text};
  }
  // Signal drift is checked only when neither PER nor NH gave a note, and only its first note is
  // returned.
  const std::vector<ResultsDrift> signal =
      Store_SignalDrifts(Store_NodeHistory(db, network, nodeId, STORE_DRIFT_SIGNAL_TESTS));
  if (!signal.empty()) return signal.front();
  return {};
}
