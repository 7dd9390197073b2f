/*
 * Writes test results into the store's tables and reads back the last stored node list. A run row
 * is inserted first and identified by its run key. Per-node rows, sweep rows, samples and events
 * then reference its id, and Store_EndRun closes it. Statements bind local variables by reference
 * with soci::use, so loops prepare a statement once and change the bound locals before each
 * execute. On an outbox connection, the rows that have an outbox column get 1 there, and otherwise
 * NULL.
 */
#include "store/store_writes.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "services/run_key.h"
#include "store/store_format.h"
#include "store/store_queries.h"

namespace {

// A linear scan that returns the first entry with the ID, or nullptr when there is none.
const NodeListEntry* FindEntry(const std::vector<NodeListEntry>& nodes, NodeId nodeId)
{
  for (const NodeListEntry& entry : nodes)
    if (entry.nodeId == nodeId) return &entry;
  return nullptr;
}

// Pairs with a local outbox value of 1. The column receives 1 on an outbox connection and NULL
// otherwise.
soci::indicator Store_OutboxMark(const StoreConnection& db) { return db.outbox ? soci::i_ok : soci::i_null; }

}  // namespace

std::string Store_NewRunKey() { return RunKey_New(); }

// An empty source and an empty connection site are both stored as NULL.
long long Store_InsertRun(StoreConnection& db, const ResultsNetwork& network, const std::string& kind,
                          const std::string& mode, long long startedAt, int repeaterCount, const std::string& source,
                          const std::string& key, bool* added)
{
  long long id = 0;
  const int controller = network.controllerNodeId;
  soci::indicator sourceSet = source.empty() ? soci::i_null : soci::i_ok;
  soci::indicator siteSet = db.site.empty() ? soci::i_null : soci::i_ok;
  soci::indicator idSet = soci::i_null;
  const int outbox = 1;
  soci::indicator outboxSet = Store_OutboxMark(db);
  *db.session << "INSERT INTO runs (home_id, controller_id, kind, mode, started_at, repeater_count, source, site,"
                 " run_key, outbox) VALUES (:home, :controller, :kind, :mode, :started, :repeaters, :source, :site,"
                 " :key, :outbox) ON CONFLICT (run_key) DO NOTHING RETURNING id",
      soci::use(network.homeId), soci::use(controller), soci::use(kind), soci::use(mode), soci::use(startedAt),
      soci::use(repeaterCount), soci::use(source, sourceSet), soci::use(db.site, siteSet), soci::use(key),
      soci::use(outbox, outboxSet), soci::into(id, idSet);
  // On a run key that is already stored, DO NOTHING returns no row. The existing run's id is then
  // read back, and *added, when given, is set to false. A retried insert therefore gets back the
  // same run.
  const bool inserted = idSet == soci::i_ok && db.session->got_data();
  if (added != nullptr) *added = inserted;
  if (inserted) return id;
  *db.session << "SELECT id FROM runs WHERE run_key = :key", soci::use(key), soci::into(id);
  return id;
}

void Store_EndRun(StoreConnection& db, long long runId, const std::string& ending, long long endedAt)
{
  // An outbox connection also marks the run's outbox column again with 1. Other connections leave
  // that column as it was.
  if (db.outbox) {
    *db.session << "UPDATE runs SET ended_at = :ended, ending = :ending, outbox = 1 WHERE id = :id",
        soci::use(endedAt), soci::use(ending), soci::use(runId);
    return;
  }
  *db.session << "UPDATE runs SET ended_at = :ended, ending = :ending WHERE id = :id", soci::use(endedAt),
      soci::use(ending), soci::use(runId);
}

namespace {

// link_index numbers the margins from 0 in vector order within each call. holds_to is NULL when
// the result is not known.
void InsertMargins(soci::session& sql, long long runId, const std::vector<LinkMarginResult>& margins)
{
  int index = 0;
  for (const LinkMarginResult& m : margins) {
    const int nodeId = m.nodeId, from = m.from, to = m.to, cut = m.cutShort ? 1 : 0;
    soci::indicator known = m.known ? soci::i_ok : soci::i_null;
    sql << "INSERT INTO link_margins (run_id, node_id, link_index, from_node, to_node, holds_to, frames, cut_short,"
           " outcome, detail) VALUES (:run, :node, :index, :from, :to, :holds, :frames, :cut, :outcome, :detail)",
        soci::use(runId), soci::use(nodeId), soci::use(index), soci::use(from), soci::use(to),
        soci::use(m.holdsTo, known), soci::use(m.frames), soci::use(cut), soci::use(m.outcome), soci::use(m.line);
    ++index;
  }
}

}  // namespace

void Store_InsertNode(StoreConnection& db, long long runId, const HealthNodeResult& node)
{
  // Every value bound below must be an lvalue of a column type. That is why the bools and sizes
  // are copied into int locals first.
  soci::session& sql = *db.session;
  const int nodeId = node.nodeId;
  const long long testedAt = node.testedAt;
  const int controllerAdded = node.controllerAdded ? 1 : 0;
  const int neighborCount = static_cast<int>(node.neighbors.size());
  const std::string neighbors = Store_NodeIdsText(node.neighbors);
  // Only the first entry of node.routes is stored as the node's route; an empty list stores an
  // empty string.
  const std::string route = node.routes.empty() ? std::string() : Store_RouteText(node.routes.front().route);
  soci::indicator timesSet = node.transmitTimes ? soci::i_ok : soci::i_null;
  const ResultsSignal& signal = node.signal;
  const bool hasSignal = signal.reports > 0;
  // With no signal reports, every signal column is NULL. Each of TX power, channel and route is
  // also NULL on its own when it is not known.
  soci::indicator signalSet = hasSignal ? soci::i_ok : soci::i_null;
  soci::indicator powerSet = hasSignal && signal.txPowerKnown ? soci::i_ok : soci::i_null;
  soci::indicator channelSet = hasSignal && signal.channelKnown ? soci::i_ok : soci::i_null;
  soci::indicator routeSet = hasSignal && signal.routeKnown ? soci::i_ok : soci::i_null;
  const std::string signalRoute = Store_NodeIdsText(signal.repeaters);
  // Six rounds are read through each pointer, filling nh_r1 to nh_r6 and nhb_r1 to nhb_r6.
  const int* r = node.nhRound;
  const int* b = node.nhRoundBeforePowerTest;
  const int outbox = 1;
  soci::indicator outboxSet = Store_OutboxMark(db);
  // Long Range columns: NULL for a classic node, as in the rows written before them.
  const int longRange = 1;
  soci::indicator lrSet = node.longRange ? soci::i_ok : soci::i_null;
  soci::indicator nodePowerSet = node.longRange && node.lr.nodeTxPowerKnown ? soci::i_ok : soci::i_null;
  soci::statement row =
      (sql.prepare << "INSERT INTO node_results (run_id, node_id, tested_at, nh, nh_before_power, category,"
                      " nh_r1, nh_r2, nh_r3, nh_r4, nh_r5, nh_r6, nhb_r1, nhb_r2, nhb_r3, nhb_r4, nhb_r5, nhb_r6,"
                      " tries, per, rc, unique_lwr, latency_avg, latency_min, latency_max, controller_added,"
                      " neighbor_count, neighbors, route, signal_reports, signal_unusable, tx_power, tx_channel, "
                      "signal_route, outbox, long_range, reverse_samples, signal_without_reverse, node_tx_power)"
                      " VALUES (:run, :node, :at, :nh, :nhb, :category,"
                      " :r1, :r2, :r3, :r4, :r5, :r6, :b1, :b2, :b3, :b4, :b5, :b6,"
                      " :tries, :per, :rc, :ulwr, :avg, :min, :max, :added, :ncount, :neighbors, :route,"
                      " :reports, :unusable, :power, :channel, :sroute, :outbox, :lr, :rsamples, :noreverse,"
                      " :nodepower)"
                      " ON CONFLICT (run_id, node_id) DO NOTHING",
       soci::use(runId), soci::use(nodeId), soci::use(testedAt), soci::use(node.nh),
       soci::use(node.nhBeforePowerTest), soci::use(node.category), soci::use(r[0]), soci::use(r[1]), soci::use(r[2]),
       soci::use(r[3]), soci::use(r[4]), soci::use(r[5]), soci::use(b[0]), soci::use(b[1]), soci::use(b[2]),
       soci::use(b[3]), soci::use(b[4]), soci::use(b[5]), soci::use(node.tries), soci::use(node.per),
       soci::use(node.rc), soci::use(node.uniqueLwr), soci::use(node.avgLatency),
       soci::use(node.minLatency, timesSet), soci::use(node.maxLatency, timesSet), soci::use(controllerAdded),
       soci::use(neighborCount), soci::use(neighbors), soci::use(route), soci::use(signal.reports, signalSet),
       soci::use(signal.unusable, signalSet), soci::use(signal.txPowerDbm, powerSet),
       soci::use(signal.channel, channelSet), soci::use(signalRoute, routeSet), soci::use(outbox, outboxSet),
       soci::use(longRange, lrSet), soci::use(node.lr.reverseSamples, lrSet),
       soci::use(node.lr.withoutReverse, lrSet), soci::use(node.lr.nodeTxPowerDbm, nodePowerSet));
  row.execute(true);
  // A node row already stored for this run stops here, so a repeated insert does not duplicate its
  // signal links, frames, routes, link tests or margins.
  if (row.get_affected_rows() == 0) return;  // stored before, with its details
  Store_InsertSignalLinks(db, runId, node);

  int slot = 0;
  int latency = 0, failed = 0, lwrFound = 0, speed = 0, routeChanged = 0, uniqueLwr = 0;
  std::string repeaters;
  // The statement is prepared once. Each frame updates the bound locals before execute(true), and
  // slot numbers the frames from 0.
  soci::statement frames =
      (sql.prepare << "INSERT INTO node_frames (run_id, node_id, slot, latency_ms, failed, lwr_found, repeaters,"
                      " speed, route_changed, unique_lwr) VALUES (:run, :node, :slot, :latency, :failed, :found,"
                      " :repeaters, :speed, :changed, :unique)",
       soci::use(runId), soci::use(nodeId), soci::use(slot), soci::use(latency), soci::use(failed),
       soci::use(lwrFound), soci::use(repeaters), soci::use(speed), soci::use(routeChanged), soci::use(uniqueLwr));
  for (const TestFrameResult& frame : node.frames) {
    latency = frame.latency;
    failed = frame.failed;
    lwrFound = frame.lwrFound;
    repeaters = Store_RepeatersText(frame.lwr);
    speed = frame.lwr.speed;
    routeChanged = frame.routeChanged;
    uniqueLwr = frame.uniqueLwr;
    frames.execute(true);
    ++slot;
  }

  int count = 0;
  // The repeaters and speed locals from the frame loop are bound again here. Each route overwrites
  // them, and count takes the number of frames that used the route.
  soci::statement routes =
      (sql.prepare << "INSERT INTO node_routes (run_id, node_id, repeaters, speed, frames)"
                      " VALUES (:run, :node, :repeaters, :speed, :frames)",
       soci::use(runId), soci::use(nodeId), soci::use(repeaters), soci::use(speed), soci::use(count));
  for (const ResultsRoute& seen : node.routes) {
    repeaters = Store_RepeatersText(seen.route);
    speed = seen.route.speed;
    count = seen.frames;
    routes.execute(true);
  }

  int index = 0;
  // link_index counts from 0 for this node. result_code is always stored as -1 for a node's link
  // tests.
  for (const PowerLevelTestResult& link : node.links) {
    const int source = link.source, destination = link.destination, level = link.powerLevel;
    const int code = -1;
    sql << "INSERT INTO link_tests (run_id, node_id, link_index, source, destination, power_level, acknowledged,"
           " frames, status, result_code) VALUES (:run, :node, :index, :source, :destination, :level, :ack,"
           " :frames, :status, :code)",
        soci::use(runId), soci::use(nodeId), soci::use(index), soci::use(source), soci::use(destination),
        soci::use(level), soci::use(link.acknowledged), soci::use(link.frames), soci::use(link.status),
        soci::use(code);
    ++index;
  }
  InsertMargins(sql, runId, node.margins);
}

void Store_InsertSignalLinks(StoreConnection& db, long long runId, const HealthNodeResult& node)
{
  // A Long Range node's one link: the controller (near) and the node (far).
  std::vector<ResultsSignalLink> lrLink;
  // A Long Range node stores a single row built from its summary, and only when it has reports.
  // Its classic links list is not read.
  if (node.longRange && node.signal.reports > 0) lrLink.push_back({0, 0, node.lr.forwardSamples, node.lr.summary});
  const std::vector<ResultsSignalLink>& rows = node.longRange ? lrLink : node.signal.links;
  if (rows.empty()) return;
  const int nodeId = node.nodeId;
  int index = 0, nearNode = 0, farNode = 0, samples = 0;
  SignalLinkSummary s;
  std::string verdict;
  // Each group of columns gets NULL from its own have-flag, reset per link. The lowest figures
  // share the indicator of their median or margin.
  soci::indicator forward = soci::i_null, noise = soci::i_null, margin = soci::i_null, reverse = soci::i_null,
                  reverseNoise = soci::i_null, reverseMargin = soci::i_null;
  soci::statement links =
      (db.session->prepare << "INSERT INTO node_signal (run_id, node_id, link_index, near_node, far_node, samples,"
                              " rssi_median, rssi_lowest, noise_floor, margin_db, lowest_margin_db, reverse_median,"
                              " reverse_lowest, reverse_noise_floor, reverse_margin_db, verdict) VALUES (:run, :node,"
                              " :index, :near, :far, :samples, :median, :lowest, :noise, :margin, :lmargin, :rmedian,"
                              " :rlowest, :rnoise, :rmargin, :verdict)",
       soci::use(runId), soci::use(nodeId), soci::use(index), soci::use(nearNode), soci::use(farNode),
       soci::use(samples), soci::use(s.medianDbm, forward), soci::use(s.lowestDbm, forward),
       soci::use(s.noiseDbm, noise), soci::use(s.marginDb, margin), soci::use(s.lowestMarginDb, margin),
       soci::use(s.reverseMedianDbm, reverse), soci::use(s.reverseLowestDbm, reverse),
       soci::use(s.reverseNoiseDbm, reverseNoise), soci::use(s.reverseMarginDb, reverseMargin), soci::use(verdict));
  auto set = [](bool have) { return have ? soci::i_ok : soci::i_null; };
  for (const ResultsSignalLink& link : rows) {
    // For the Long Range row, near is the controller and far is the node itself. The zeros in the
    // built link are not used.
    nearNode = node.longRange ? node.lr.controllerNodeId : link.nearNode;
    farNode = node.longRange ? node.nodeId : link.farNode;
    samples = link.samples;
    s = link.summary;
    forward = set(s.haveForward);
    noise = set(s.haveNoise);
    margin = set(s.haveMargin);
    reverse = set(s.haveReverse);
    reverseNoise = set(s.haveReverseNoise);
    reverseMargin = set(s.haveReverseMargin);
    verdict = SignalVerdictText(s.verdict);
    links.execute(true);
    ++index;
  }
}

void Store_InsertBackgroundRssi(StoreConnection& db, long long runId, long long at, NodeId nodeId,
                                const BackgroundRssi& rssi)
{
  const int node = nodeId;
  int channel = 0, dbm = 0;
  std::string kind;
  soci::indicator measured = soci::i_null;
  soci::statement rows = (db.session->prepare << "INSERT INTO background_rssi (run_id, at, node_id, channel,"
                                                 " rssi_dbm, rssi_kind) VALUES (:run, :at, :node, :channel, :dbm,"
                                                 " :kind)",
                          soci::use(runId), soci::use(at), soci::use(node), soci::use(channel),
                          soci::use(dbm, measured), soci::use(kind));
  // The count is capped at BACKGROUND_RSSI_MAX_CHANNELS, so at most that many rows are written,
  // whatever channelCount says. A count of zero or less writes none.
  const int channels =
      rssi.channelCount < BACKGROUND_RSSI_MAX_CHANNELS ? rssi.channelCount : BACKGROUND_RSSI_MAX_CHANNELS;
  for (channel = 0; channel < channels; ++channel) {
    const RssiValue& value = rssi.channel[channel];
    // An unmeasured channel stores a NULL dBm, and the name of its kind instead of "measured".
    measured = value.Measured() ? soci::i_ok : soci::i_null;
    dbm = value.dbm;
    kind = value.Measured() ? "measured" : RssiKindName(value.kind);
    rows.execute(true);
  }
}

void Store_InsertSweepRows(StoreConnection& db, long long runId, const SweepResult& sweep)
{
  soci::session& sql = *db.session;
  for (const SweepNodeResult& node : sweep.nodes) {
    const int nodeId = node.nodeId, libraryType = node.libraryType;
    // Library type, protocol version and application version are all NULL when the node reported
    // no versions.
    soci::indicator versions = node.versionReported ? soci::i_ok : soci::i_null;
    sql << "INSERT INTO sweep_results (run_id, node_id, outcome, latency_ms, detail, library_type,"
           " protocol_version, application_version)"
           " VALUES (:run, :node, :outcome, :latency, :detail, :library, :protocol, :application)",
        soci::use(runId), soci::use(nodeId), soci::use(node.outcome), soci::use(node.latencyMs),
        soci::use(node.detail), soci::use(libraryType, versions), soci::use(node.protocolVersion, versions),
        soci::use(node.applicationVersion, versions);
  }
  int index = 0;
  // Sweep link tests are stored under node_id 0 with their own result code. link_index counts from
  // 0 in sweep order.
  for (const LinkTestResult& link : sweep.links) {
    const int nodeId = 0, source = link.result.source, destination = link.result.destination,
              level = link.result.powerLevel;
    sql << "INSERT INTO link_tests (run_id, node_id, link_index, source, destination, power_level, acknowledged,"
           " frames, status, result_code) VALUES (:run, :node, :index, :source, :destination, :level, :ack,"
           " :frames, :status, :code)",
        soci::use(runId), soci::use(nodeId), soci::use(index), soci::use(source), soci::use(destination),
        soci::use(level), soci::use(link.result.acknowledged), soci::use(link.result.frames),
        soci::use(link.result.status), soci::use(link.code);
    ++index;
  }
  InsertMargins(sql, runId, sweep.margins);
}

void Store_InsertSample(StoreConnection& db, long long runId, const MaintenanceSample& sample)
{
  const long long at = sample.at;
  const int nodeId = sample.nodeId, failed = sample.failed ? 1 : 0, outbox = 1;
  soci::indicator outboxSet = Store_OutboxMark(db);
  *db.session << "INSERT INTO samples (run_id, at, node_id, failed, latency_ms, nh, per, rc, category, outbox)"
                 " VALUES (:run, :at, :node, :failed, :latency, :nh, :per, :rc, :category, :outbox)",
      soci::use(runId), soci::use(at), soci::use(nodeId), soci::use(failed), soci::use(sample.latencyMs),
      soci::use(sample.nh), soci::use(sample.per), soci::use(sample.rc), soci::use(sample.category),
      soci::use(outbox, outboxSet);
  // Background RSSI rows take the sample's time and node.
  if (sample.haveBackgroundRssi) Store_InsertBackgroundRssi(db, runId, at, sample.nodeId, sample.backgroundRssi);
}

void Store_InsertEvent(StoreConnection& db, long long runId, const MaintenanceNote& note)
{
  const long long at = note.at;
  const int nodeId = note.nodeId, outbox = 1;
  soci::indicator outboxSet = Store_OutboxMark(db);
  *db.session << "INSERT INTO events (run_id, at, node_id, kind, text, outbox)"
                 " VALUES (:run, :at, :node, :kind, :text, :outbox)",
      soci::use(runId), soci::use(at), soci::use(nodeId), soci::use(note.kind), soci::use(note.text),
      soci::use(outbox, outboxSet);
}

// One row per entry; listening and flirs are stored as 0 or 1.
void Store_InsertNodeList(StoreConnection& db, long long runId, const std::vector<NodeListEntry>& nodes)
{
  for (const NodeListEntry& entry : nodes) {
    const int nodeId = entry.nodeId, listening = entry.listening ? 1 : 0, flirs = entry.flirs ? 1 : 0;
    *db.session << "INSERT INTO node_list (run_id, node_id, type, listening, flirs)"
                   " VALUES (:run, :node, :type, :listening, :flirs)",
        soci::use(runId), soci::use(nodeId), soci::use(entry.type), soci::use(listening), soci::use(flirs);
  }
}

// Returns false, leaving nodes and readAt untouched, when the network has no node-list run under
// the connection's site filter; max() yields NULL then. A run with no rows still returns true with
// an empty list.
bool Store_LastNodeList(StoreConnection& db, const ResultsNetwork& network, std::vector<NodeListEntry>& nodes,
                        long long& readAt)
{
  soci::session& sql = *db.session;
  long long runId = 0;
  soci::indicator found = soci::i_null;
  const int controller = network.controllerNodeId;
  sql << "SELECT max(r.id) FROM runs r WHERE r.home_id = :home AND r.controller_id = :controller" << STORE_SITE_FILTER
      << " AND r.kind = 'node-list'",
      soci::use(network.homeId), soci::use(controller), soci::use(Store_AnySite(db)), soci::use(db.site),
      soci::into(runId, found);
  if (found != soci::i_ok || runId == 0) return false;
  // readAt takes the start time of that node-list run.
  sql << "SELECT started_at FROM runs WHERE id = :id", soci::use(runId), soci::into(readAt);
  nodes.clear();
  int nodeId = 0, listening = 0, flirs = 0;
  std::string type;
  soci::statement rows =
      (sql.prepare << "SELECT node_id, type, listening, flirs FROM node_list WHERE run_id = :run"
                      " ORDER BY node_id",
       soci::use(runId), soci::into(nodeId), soci::into(type), soci::into(listening), soci::into(flirs));
  rows.execute();
  while (rows.fetch())
    if (IsNetworkNodeId(static_cast<unsigned>(nodeId)))  // a row no network holds is not taken
      nodes.push_back({static_cast<NodeId>(nodeId), type, listening != 0, flirs != 0});
  return true;
}

// Order does not matter: the sizes must be equal and each entry of a must find an entry of b with
// the same ID, type, listening and flirs.
bool Store_SameNodeList(const std::vector<NodeListEntry>& a, const std::vector<NodeListEntry>& b)
{
  if (a.size() != b.size()) return false;
  for (const NodeListEntry& entry : a) {
    const NodeListEntry* other = FindEntry(b, entry.nodeId);
    if (other == nullptr || other->type != entry.type || other->listening != entry.listening ||
        other->flirs != entry.flirs)
      return false;
  }
  return true;
}

// Lists new nodes in the order of now, then missing nodes in the order of before. A node present
// in both lists is never reported, even if its type or flags changed.
std::vector<std::string> Store_NodeListChanges(const std::vector<NodeListEntry>& before,
                                               const std::vector<NodeListEntry>& now, long long beforeAt)
{
  std::vector<std::string> lines;
  const std::string when = Store_TimeText(beforeAt);
  char line[160];
  for (const NodeListEntry& entry : now) {
    if (FindEntry(before, entry.nodeId) != nullptr) continue;
    std::snprintf(line, sizeof line, "Node %s (%s) is new since the node list of %s",
                  FormatNodeId(entry.nodeId).c_str(), entry.type.c_str(), when.c_str());
    lines.push_back(line);
  }
  for (const NodeListEntry& entry : before) {
    if (FindEntry(now, entry.nodeId) != nullptr) continue;
    std::snprintf(line, sizeof line, "Node %s (%s) of the node list of %s is missing",
                  FormatNodeId(entry.nodeId).c_str(), entry.type.c_str(), when.c_str());
    lines.push_back(line);
  }
  return lines;
}
