#include "store/store_queries.h"

#include "store/store_format.h"
#include "store/store_links.h"

namespace {

const char* RUN_COLUMNS =
    "r.id, r.home_id, r.controller_id, r.kind, r.mode, r.started_at, r.ended_at, r.ending, r.repeater_count, "
    "r.source,"
    " (SELECT count(*) FROM node_results n WHERE n.run_id = r.id),"
    " (SELECT count(*) FROM node_results n WHERE n.run_id = r.id AND n.category = 'GREEN'),"
    " (SELECT count(*) FROM node_results n WHERE n.run_id = r.id AND n.category = 'YELLOW'),"
    " (SELECT count(*) FROM node_results n WHERE n.run_id = r.id AND n.category = 'RED'),"
    " (SELECT count(*) FROM node_results n WHERE n.run_id = r.id AND n.category = 'FAILED'),"
    " (SELECT count(*) FROM sweep_results s WHERE s.run_id = r.id),"
    " (SELECT count(*) FROM sweep_results s WHERE s.run_id = r.id AND s.library_type IS NOT NULL), r.site,"
    " (SELECT count(*) FROM sweep_results s WHERE s.run_id = r.id AND s.outcome = 'ok'), r.run_key";

// Binds a run row's columns (RUN_COLUMNS order) and turns them into a StoredRun.
struct RunRow {
  long long id = 0, startedAt = 0, endedAt = 0;
  int controller = 0, repeaters = 0, nodes = 0, green = 0, yellow = 0, red = 0, failed = 0, sweepNodes = 0,
      versionReports = 0, sweepAnswered = 0;
  std::string homeId, kind, mode, ending, source, site, key;
  soci::indicator modeSet = soci::i_ok, endedSet = soci::i_ok, endingSet = soci::i_ok, repeatersSet = soci::i_ok,
                  sourceSet = soci::i_ok, siteSet = soci::i_ok, keySet = soci::i_ok;

  void Bind(soci::statement& statement)
  {
    statement.exchange(soci::into(id));
    statement.exchange(soci::into(homeId));
    statement.exchange(soci::into(controller));
    statement.exchange(soci::into(kind));
    statement.exchange(soci::into(mode, modeSet));
    statement.exchange(soci::into(startedAt));
    statement.exchange(soci::into(endedAt, endedSet));
    statement.exchange(soci::into(ending, endingSet));
    statement.exchange(soci::into(repeaters, repeatersSet));
    statement.exchange(soci::into(source, sourceSet));
    statement.exchange(soci::into(nodes));
    statement.exchange(soci::into(green));
    statement.exchange(soci::into(yellow));
    statement.exchange(soci::into(red));
    statement.exchange(soci::into(failed));
    statement.exchange(soci::into(sweepNodes));
    statement.exchange(soci::into(versionReports));
    statement.exchange(soci::into(site, siteSet));
    statement.exchange(soci::into(sweepAnswered));
    statement.exchange(soci::into(key, keySet));
  }
  StoredRun Take() const
  {
    StoredRun run;
    run.id = id;
    run.network = {homeId, static_cast<uint8_t>(controller)};
    run.kind = kind;
    run.mode = modeSet == soci::i_ok ? mode : "";
    run.startedAt = startedAt;
    run.endedAt = endedSet == soci::i_ok ? endedAt : 0;
    run.ending = endingSet == soci::i_ok ? ending : "";
    run.repeaterCount = repeatersSet == soci::i_ok ? repeaters : 0;
    run.source = sourceSet == soci::i_ok ? source : "";
    run.nodes = nodes;
    run.green = green;
    run.yellow = yellow;
    run.red = red;
    run.failed = failed;
    run.sweepNodes = sweepNodes;
    run.versionReports = versionReports;
    run.sweepAnswered = sweepAnswered;
    run.site = siteSet == soci::i_ok ? site : "";
    run.key = keySet == soci::i_ok ? key : "";
    return run;
  }
};

std::vector<StoredRun> FetchRuns(soci::statement& statement, RunRow& row)
{
  std::vector<StoredRun> runs;
  statement.define_and_bind();
  statement.execute();
  while (statement.fetch()) runs.push_back(row.Take());
  return runs;
}

// Node result columns, node_results aliased n and runs r.
const char* NODE_COLUMNS =
    "n.run_id, r.started_at, r.mode, n.node_id, n.tested_at, n.nh, n.nh_before_power, n.category,"
    " n.nh_r1, n.nh_r2, n.nh_r3, n.nh_r4, n.nh_r5, n.nh_r6, n.nhb_r1, n.nhb_r2, n.nhb_r3, n.nhb_r4, n.nhb_r5,"
    " n.nhb_r6, n.tries, n.per, n.rc, n.unique_lwr, n.latency_avg, n.latency_min, n.latency_max,"
    " n.controller_added, n.neighbor_count, n.neighbors, n.route,"
    " n.signal_reports, n.signal_unusable, n.tx_power, n.tx_channel, n.signal_route,"
    " n.long_range, n.reverse_samples, n.signal_without_reverse, n.node_tx_power";

struct NodeRow {
  long long runId = 0, startedAt = 0, testedAt = 0;
  int nodeId = 0, controllerAdded = 0, neighborCount = 0;
  std::string mode, neighbors, route;
  soci::indicator modeSet = soci::i_ok, neighborsSet = soci::i_ok, routeSet = soci::i_ok, minSet = soci::i_ok,
                  maxSet = soci::i_ok;
  int signalReports = 0, signalUnusable = 0, txPower = 0, txChannel = 0;
  std::string signalRoute;
  soci::indicator reportsSet = soci::i_null, unusableSet = soci::i_null, powerSet = soci::i_null,
                  channelSet = soci::i_null, signalRouteSet = soci::i_null;
  int longRange = 0, reverseSamples = 0, withoutReverse = 0, nodeTxPower = 0;
  soci::indicator longRangeSet = soci::i_null, reverseSamplesSet = soci::i_null, withoutReverseSet = soci::i_null,
                  nodePowerSet = soci::i_null;
  HealthNodeResult result;

  void Bind(soci::statement& statement)
  {
    statement.exchange(soci::into(runId));
    statement.exchange(soci::into(startedAt));
    statement.exchange(soci::into(mode, modeSet));
    statement.exchange(soci::into(nodeId));
    statement.exchange(soci::into(testedAt));
    statement.exchange(soci::into(result.nh));
    statement.exchange(soci::into(result.nhBeforePowerTest));
    statement.exchange(soci::into(result.category));
    for (int& value : result.nhRound) statement.exchange(soci::into(value));
    for (int& value : result.nhRoundBeforePowerTest) statement.exchange(soci::into(value));
    statement.exchange(soci::into(result.tries));
    statement.exchange(soci::into(result.per));
    statement.exchange(soci::into(result.rc));
    statement.exchange(soci::into(result.uniqueLwr));
    statement.exchange(soci::into(result.avgLatency));
    statement.exchange(soci::into(result.minLatency, minSet));
    statement.exchange(soci::into(result.maxLatency, maxSet));
    statement.exchange(soci::into(controllerAdded));
    statement.exchange(soci::into(neighborCount));
    statement.exchange(soci::into(neighbors, neighborsSet));
    statement.exchange(soci::into(route, routeSet));
    statement.exchange(soci::into(signalReports, reportsSet));
    statement.exchange(soci::into(signalUnusable, unusableSet));
    statement.exchange(soci::into(txPower, powerSet));
    statement.exchange(soci::into(txChannel, channelSet));
    statement.exchange(soci::into(signalRoute, signalRouteSet));
    statement.exchange(soci::into(longRange, longRangeSet));
    statement.exchange(soci::into(reverseSamples, reverseSamplesSet));
    statement.exchange(soci::into(withoutReverse, withoutReverseSet));
    statement.exchange(soci::into(nodeTxPower, nodePowerSet));
  }
  StoredNode Take() const
  {
    StoredNode node;
    node.runId = runId;
    node.startedAt = startedAt;
    node.mode = modeSet == soci::i_ok ? mode : "";
    node.result = result;
    node.result.nodeId = static_cast<NodeId>(nodeId);
    node.result.testedAt = static_cast<std::time_t>(testedAt);
    node.result.controllerAdded = controllerAdded != 0;
    node.result.transmitTimes = minSet == soci::i_ok && maxSet == soci::i_ok;
    if (neighborsSet == soci::i_ok) Store_ParseNodeIds(neighbors, node.result.neighbors);
    node.route = routeSet == soci::i_ok ? route : "";
    ResultsSignal& signal = node.result.signal;
    signal.reports = reportsSet == soci::i_ok ? signalReports : 0;
    signal.unusable = unusableSet == soci::i_ok ? signalUnusable : 0;
    signal.txPowerKnown = powerSet == soci::i_ok;
    signal.txPowerDbm = signal.txPowerKnown ? txPower : 0;
    signal.channelKnown = channelSet == soci::i_ok;
    signal.channel = signal.channelKnown ? txChannel : 0;
    signal.routeKnown = signalRouteSet == soci::i_ok;
    if (signal.routeKnown) Store_ParseNodeIds(signalRoute, signal.repeaters);
    // A row before Long Range was kept (long_range NULL) is a classic node.
    ResultsLongRange& lr = node.result.lr;
    node.result.longRange = longRangeSet == soci::i_ok && longRange != 0;
    lr = ResultsLongRange{};
    if (node.result.longRange) {
      lr.reverseSamples = reverseSamplesSet == soci::i_ok ? reverseSamples : 0;
      lr.withoutReverse = withoutReverseSet == soci::i_ok ? withoutReverse : 0;
      lr.nodeTxPowerKnown = nodePowerSet == soci::i_ok;
      lr.nodeTxPowerDbm = lr.nodeTxPowerKnown ? nodeTxPower : 0;
    }
    return node;
  }
};

std::vector<StoredNode> FetchNodes(soci::statement& statement, NodeRow& row)
{
  std::vector<StoredNode> nodes;
  statement.define_and_bind();
  statement.execute();
  while (statement.fetch()) nodes.push_back(row.Take());
  return nodes;
}

RssiKind RssiKindOfName(const std::string& name)
{
  for (RssiKind kind :
       {RssiKind::BelowSensitivity, RssiKind::Saturated, RssiKind::NotAvailable, RssiKind::Impossible})
    if (name == RssiKindName(kind)) return kind;
  return RssiKind::Absent;
}

int VerdictOf(const std::string& text)
{
  for (int verdict : {SIGNAL_VERDICT_GOOD, SIGNAL_VERDICT_MARGINAL, SIGNAL_VERDICT_WEAK})
    if (text == SignalVerdictText(verdict)) return verdict;
  return SIGNAL_VERDICT_UNKNOWN;
}

void AddSignalLinks(soci::session& sql, long long runId, HealthNodeResult& node)
{
  const int nodeId = node.nodeId;
  int nearNode = 0, farNode = 0, samples = 0;
  SignalLinkSummary s;
  std::string verdict;
  soci::indicator forward, lowest, noise, margin, lowestMargin, reverse, reverseLowest, reverseNoise, reverseMargin,
      samplesSet, verdictSet;
  soci::statement links =
      (sql.prepare << "SELECT near_node, far_node, samples, rssi_median, rssi_lowest, noise_floor, margin_db,"
                      " lowest_margin_db, reverse_median, reverse_lowest, reverse_noise_floor, reverse_margin_db,"
                      " verdict FROM node_signal WHERE run_id = :run AND node_id = :node ORDER BY link_index",
       soci::use(runId), soci::use(nodeId), soci::into(nearNode), soci::into(farNode),
       soci::into(samples, samplesSet), soci::into(s.medianDbm, forward), soci::into(s.lowestDbm, lowest),
       soci::into(s.noiseDbm, noise), soci::into(s.marginDb, margin), soci::into(s.lowestMarginDb, lowestMargin),
       soci::into(s.reverseMedianDbm, reverse), soci::into(s.reverseLowestDbm, reverseLowest),
       soci::into(s.reverseNoiseDbm, reverseNoise), soci::into(s.reverseMarginDb, reverseMargin),
       soci::into(verdict, verdictSet));
  links.execute();
  while (links.fetch()) {
    ResultsSignalLink link;
    link.nearNode = static_cast<uint8_t>(nearNode);
    link.farNode = static_cast<uint8_t>(farNode);
    link.samples = samplesSet == soci::i_ok ? samples : 0;
    SignalLinkSummary& t = link.summary;
    t.haveForward = forward == soci::i_ok && lowest == soci::i_ok;
    if (t.haveForward) {
      t.medianDbm = s.medianDbm;
      t.lowestDbm = s.lowestDbm;
    }
    t.haveNoise = noise == soci::i_ok;
    if (t.haveNoise) t.noiseDbm = s.noiseDbm;
    t.haveMargin = margin == soci::i_ok && lowestMargin == soci::i_ok;
    if (t.haveMargin) {
      t.marginDb = s.marginDb;
      t.lowestMarginDb = s.lowestMarginDb;
    }
    t.haveReverse = reverse == soci::i_ok && reverseLowest == soci::i_ok;
    if (t.haveReverse) {
      t.reverseMedianDbm = s.reverseMedianDbm;
      t.reverseLowestDbm = s.reverseLowestDbm;
    }
    t.haveReverseNoise = reverseNoise == soci::i_ok;
    if (t.haveReverseNoise) t.reverseNoiseDbm = s.reverseNoiseDbm;
    t.haveReverseMargin = reverseMargin == soci::i_ok;
    if (t.haveReverseMargin) t.reverseMarginDb = s.reverseMarginDb;
    t.verdict = verdictSet == soci::i_ok ? VerdictOf(verdict) : SIGNAL_VERDICT_UNKNOWN;
    if (t.haveMargin || t.haveReverseMargin) {
      t.worstMarginDb = t.haveMargin ? t.marginDb : t.reverseMarginDb;
      if (t.haveReverseMargin && t.reverseMarginDb < t.worstMarginDb) t.worstMarginDb = t.reverseMarginDb;
    }
    if (node.longRange) {
      // The node's one link with the controller.
      node.lr.controllerNodeId = static_cast<uint8_t>(nearNode);
      node.lr.forwardSamples = link.samples;
      node.lr.summary = t;
      break;
    }
    node.signal.links.push_back(link);
  }
}

void AddDetails(soci::session& sql, long long runId, std::vector<StoredNode>& nodes)
{
  for (StoredNode& node : nodes) {
    const int nodeId = node.result.nodeId;
    TestFrameResult frame{};
    int latency = 0, failed = 0, found = 0, speed = 0, changed = 0, unique = 0;
    std::string repeaters;
    soci::statement frames =
        (sql.prepare << "SELECT latency_ms, failed, lwr_found, repeaters, speed, route_changed, unique_lwr"
                        " FROM node_frames WHERE run_id = :run AND node_id = :node ORDER BY slot",
         soci::use(runId), soci::use(nodeId), soci::into(latency), soci::into(failed), soci::into(found),
         soci::into(repeaters), soci::into(speed), soci::into(changed), soci::into(unique));
    frames.execute();
    while (frames.fetch()) {
      frame = {};
      frame.latency = latency;
      frame.failed = static_cast<uint8_t>(failed);
      frame.lwrFound = static_cast<uint8_t>(found);
      Store_ParseRepeaters(repeaters, frame.lwr);
      frame.lwr.speed = static_cast<uint8_t>(speed);
      frame.routeChanged = static_cast<uint8_t>(changed);
      frame.uniqueLwr = static_cast<uint8_t>(unique);
      node.result.frames.push_back(frame);
    }
    int source = 0, destination = 0, level = 0, acknowledged = 0, count = 0, status = 0;
    soci::statement links =
        (sql.prepare << "SELECT source, destination, power_level, acknowledged, frames, status FROM link_tests"
                        " WHERE run_id = :run AND node_id = :node ORDER BY link_index",
         soci::use(runId), soci::use(nodeId), soci::into(source), soci::into(destination), soci::into(level),
         soci::into(acknowledged), soci::into(count), soci::into(status));
    links.execute();
    while (links.fetch()) {
      PowerLevelTestResult link{};
      link.source = static_cast<uint8_t>(source);
      link.destination = static_cast<uint8_t>(destination);
      link.powerLevel = static_cast<uint8_t>(level);
      link.acknowledged = acknowledged;
      link.frames = count;
      link.status = status;
      node.result.links.push_back(link);
    }
    node.result.margins = Store_LinkMarginsOf(sql, runId, nodeId);
    soci::statement routes =
        (sql.prepare << "SELECT repeaters, speed, frames FROM node_routes WHERE run_id = :run AND node_id = :node"
                        " ORDER BY frames DESC",
         soci::use(runId), soci::use(nodeId), soci::into(repeaters), soci::into(speed), soci::into(count));
    routes.execute();
    while (routes.fetch()) {
      ResultsRoute seen;
      Store_ParseRepeaters(repeaters, seen.route);
      seen.route.speed = static_cast<uint8_t>(speed);
      seen.frames = count;
      node.result.routes.push_back(seen);
    }
    AddSignalLinks(sql, runId, node.result);
  }
}

}  // namespace

std::string Store_RunEndingText(const StoredRun& run, long long openRun)
{
  if (!run.ending.empty()) return run.ending;
  return run.id == openRun ? "running" : "interrupted";
}

const char* const STORE_SITE_FILTER = " AND (:anySite = '1' OR r.site = :site OR r.site IS NULL)";

const std::string& Store_AnySite(const StoreConnection& db)
{
  static const std::string ANY = "1", ONE = "0";
  return db.site.empty() ? ANY : ONE;
}

void Store_UseSite(soci::statement& statement, StoreConnection& db)
{
  statement.exchange(soci::use(Store_AnySite(db)));
  statement.exchange(soci::use(db.site));
}

std::optional<ResultsNetwork> Store_LatestNetwork(StoreConnection& db)
{
  std::string homeId;
  int controller = 0;
  soci::statement statement(*db.session);
  statement.alloc();
  statement.prepare(std::string("SELECT r.home_id, r.controller_id FROM runs r WHERE 1 = 1") + STORE_SITE_FILTER +
                    " ORDER BY r.id DESC LIMIT 1");
  Store_UseSite(statement, db);
  statement.exchange(soci::into(homeId));
  statement.exchange(soci::into(controller));
  statement.define_and_bind();
  statement.execute();
  if (!statement.fetch()) return std::nullopt;
  return ResultsNetwork{homeId, static_cast<uint8_t>(controller)};
}

std::vector<StoredRun> Store_ListRuns(StoreConnection& db, const ResultsNetwork& network, int limit,
                                      const std::string& kind)
{
  RunRow row;
  const int controller = network.controllerNodeId;
  const std::string anyKind = kind.empty() ? "1" : "0";  // every kind but node lists
  soci::statement statement(*db.session);
  statement.alloc();
  statement.prepare(
      std::string("SELECT ") + RUN_COLUMNS +
      " FROM runs r WHERE r.home_id = :home AND r.controller_id = :controller" + STORE_SITE_FILTER +
      " AND (r.kind = :kind OR (:any = '1' AND r.kind <> 'node-list')) ORDER BY r.id DESC LIMIT :limit");
  statement.exchange(soci::use(network.homeId));
  statement.exchange(soci::use(controller));
  Store_UseSite(statement, db);
  statement.exchange(soci::use(kind));
  statement.exchange(soci::use(anyKind));
  statement.exchange(soci::use(limit));
  row.Bind(statement);
  return FetchRuns(statement, row);
}

std::vector<StoredRun> Store_RunsWhere(StoreConnection& db, const std::string& condition)
{
  RunRow row;
  soci::statement statement(*db.session);
  statement.alloc();
  statement.prepare(std::string("SELECT ") + RUN_COLUMNS + " FROM runs r WHERE " + condition + " ORDER BY r.id");
  row.Bind(statement);
  return FetchRuns(statement, row);
}

std::optional<StoredRun> Store_FindRun(StoreConnection& db, long long runId)
{
  RunRow row;
  soci::statement statement(*db.session);
  statement.alloc();
  statement.prepare(std::string("SELECT ") + RUN_COLUMNS + " FROM runs r WHERE r.id = :id");
  statement.exchange(soci::use(runId));
  row.Bind(statement);
  std::vector<StoredRun> runs = FetchRuns(statement, row);
  if (runs.empty()) return std::nullopt;
  return runs.front();
}

std::optional<StoredRun> Store_FindRunByKey(StoreConnection& db, const std::string& key)
{
  RunRow row;
  soci::statement statement(*db.session);
  statement.alloc();
  statement.prepare(std::string("SELECT ") + RUN_COLUMNS + " FROM runs r WHERE r.run_key = :key" + STORE_SITE_FILTER);
  statement.exchange(soci::use(key));
  Store_UseSite(statement, db);
  row.Bind(statement);
  std::vector<StoredRun> runs = FetchRuns(statement, row);
  if (runs.empty()) return std::nullopt;
  return runs.front();
}

std::vector<MaintenanceSample> Store_RunLatestSamples(StoreConnection& db, long long runId)
{
  std::vector<MaintenanceSample> samples;
  MaintenanceSample row;
  long long at = 0;
  int nodeId = 0, failed = 0;
  std::string category;
  soci::indicator latencySet = soci::i_ok, nhSet = soci::i_ok, perSet = soci::i_ok, rcSet = soci::i_ok,
                  failedSet = soci::i_ok, categorySet = soci::i_ok;
  soci::statement statement =
      (db.session->prepare << "SELECT s.at, s.node_id, s.failed, s.latency_ms, s.nh, s.per, s.rc, s.category"
                              " FROM samples s WHERE s.run_id = :run AND s.at = (SELECT max(t.at) FROM samples t"
                              " WHERE t.run_id = s.run_id AND t.node_id = s.node_id) ORDER BY s.node_id",
       soci::use(runId), soci::into(at), soci::into(nodeId), soci::into(failed, failedSet),
       soci::into(row.latencyMs, latencySet), soci::into(row.nh, nhSet), soci::into(row.per, perSet),
       soci::into(row.rc, rcSet), soci::into(category, categorySet));
  statement.execute();
  while (statement.fetch()) {
    MaintenanceSample sample;
    sample.at = static_cast<std::time_t>(at);
    sample.nodeId = static_cast<uint8_t>(nodeId);
    sample.failed = failedSet == soci::i_ok && failed != 0;
    sample.latencyMs = latencySet == soci::i_ok ? row.latencyMs : 0;
    sample.nh = nhSet == soci::i_ok ? row.nh : 0;
    sample.per = perSet == soci::i_ok ? row.per : 0;
    sample.rc = rcSet == soci::i_ok ? row.rc : 0;
    sample.category = categorySet == soci::i_ok ? category : "";
    // Two samples of a node in the same second: the later row.
    if (!samples.empty() && samples.back().nodeId == sample.nodeId)
      samples.back() = sample;
    else
      samples.push_back(sample);
  }
  return samples;
}

std::vector<MaintenanceNote> Store_RunNotes(StoreConnection& db, long long runId, int limit)
{
  std::vector<MaintenanceNote> notes;
  long long at = 0;
  int nodeId = 0;
  std::string kind, text;
  soci::indicator nodeSet = soci::i_ok, kindSet = soci::i_ok, textSet = soci::i_ok;
  soci::statement statement =
      (db.session->prepare << "SELECT at, node_id, kind, text FROM (SELECT e.at, e.node_id, e.kind, e.text"
                              " FROM events e WHERE e.run_id = :run ORDER BY e.at DESC LIMIT :limit) newest"
                              " ORDER BY at",
       soci::use(runId), soci::use(limit), soci::into(at), soci::into(nodeId, nodeSet), soci::into(kind, kindSet),
       soci::into(text, textSet));
  statement.execute();
  while (statement.fetch()) {
    MaintenanceNote note;
    note.at = static_cast<std::time_t>(at);
    note.nodeId = nodeSet == soci::i_ok ? static_cast<uint8_t>(nodeId) : 0;
    note.kind = kindSet == soci::i_ok ? kind : "";
    note.text = textSet == soci::i_ok ? text : "";
    notes.push_back(note);
  }
  return notes;
}

std::optional<StoredRun> Store_PreviousFullRun(StoreConnection& db, const ResultsNetwork& network, long long beforeId)
{
  RunRow row;
  const int controller = network.controllerNodeId;
  const long long before = beforeId > 0 ? beforeId : (1LL << 62);
  soci::statement statement(*db.session);
  statement.alloc();
  statement.prepare(std::string("SELECT ") + RUN_COLUMNS +
                    " FROM runs r WHERE r.home_id = :home AND r.controller_id = :controller AND r.kind = 'health'" +
                    STORE_SITE_FILTER + " AND r.mode = 'full' AND r.id < :before ORDER BY r.id DESC LIMIT 1");
  statement.exchange(soci::use(network.homeId));
  statement.exchange(soci::use(controller));
  Store_UseSite(statement, db);
  statement.exchange(soci::use(before));
  row.Bind(statement);
  std::vector<StoredRun> runs = FetchRuns(statement, row);
  if (runs.empty()) return std::nullopt;
  return runs.front();
}

std::vector<StoredNode> Store_RunNodes(StoreConnection& db, long long runId)
{
  NodeRow row;
  soci::statement statement(*db.session);
  statement.alloc();
  statement.prepare(std::string("SELECT ") + NODE_COLUMNS +
                    " FROM node_results n JOIN runs r ON r.id = n.run_id WHERE n.run_id = :run ORDER BY n.node_id");
  statement.exchange(soci::use(runId));
  row.Bind(statement);
  std::vector<StoredNode> nodes = FetchNodes(statement, row);
  AddDetails(*db.session, runId, nodes);
  return nodes;
}

std::vector<StoredNode> Store_NodeHistory(StoreConnection& db, const ResultsNetwork& network, NodeId nodeId,
                                          int limit, bool withSignal)
{
  NodeRow row;
  const int controller = network.controllerNodeId, node = nodeId;
  soci::statement statement(*db.session);
  statement.alloc();
  statement.prepare(std::string("SELECT ") + NODE_COLUMNS +
                    " FROM node_results n JOIN runs r ON r.id = n.run_id WHERE n.node_id = :node"
                    " AND r.home_id = :home AND r.controller_id = :controller AND r.kind = 'health'" +
                    STORE_SITE_FILTER + " ORDER BY n.run_id DESC LIMIT :limit");
  statement.exchange(soci::use(node));
  statement.exchange(soci::use(network.homeId));
  statement.exchange(soci::use(controller));
  Store_UseSite(statement, db);
  statement.exchange(soci::use(limit));
  row.Bind(statement);
  std::vector<StoredNode> nodes = FetchNodes(statement, row);
  if (withSignal)
    for (StoredNode& stored : nodes) AddSignalLinks(*db.session, stored.runId, stored.result);
  return {nodes.rbegin(), nodes.rend()};
}

std::vector<StoredRun> Store_HealthRuns(StoreConnection& db, const ResultsNetwork& network)
{
  std::vector<StoredRun> runs = Store_ListRuns(db, network, 1 << 30, "health");
  return {runs.rbegin(), runs.rend()};
}

std::optional<BackgroundRssi> Store_BackgroundRssi(StoreConnection& db, long long runId, NodeId nodeId)
{
  const int node = nodeId;
  int channel = 0, dbm = 0;
  std::string kind;
  soci::indicator measured = soci::i_null, kindSet = soci::i_null;
  long long at = 0;
  // The newest ask of the node in the run.
  soci::indicator atSet = soci::i_null;
  *db.session << "SELECT max(at) FROM background_rssi WHERE run_id = :run AND node_id = :node", soci::use(runId),
      soci::use(node), soci::into(at, atSet);
  if (atSet != soci::i_ok) return std::nullopt;
  BackgroundRssi rssi;
  soci::statement rows = (db.session->prepare << "SELECT channel, rssi_dbm, rssi_kind FROM background_rssi"
                                                 " WHERE run_id = :run AND node_id = :node AND at = :at"
                                                 " ORDER BY channel",
                          soci::use(runId), soci::use(node), soci::use(at), soci::into(channel),
                          soci::into(dbm, measured), soci::into(kind, kindSet));
  rows.execute();
  while (rows.fetch()) {
    if (channel < 0 || channel >= BACKGROUND_RSSI_MAX_CHANNELS || channel != rssi.channelCount) continue;
    RssiValue& value = rssi.channel[rssi.channelCount++];
    value = RssiValue{};
    if (measured == soci::i_ok) {
      value.kind = RssiKind::Measured;
      value.dbm = static_cast<int8_t>(dbm);
    } else {
      value.kind = RssiKindOfName(kindSet == soci::i_ok ? kind : "");
    }
  }
  return rssi;
}

std::vector<StoredVersions> Store_ReportedVersions(StoreConnection& db, const ResultsNetwork& network)
{
  std::vector<StoredVersions> known;
  StoredVersions row;
  const int controller = network.controllerNodeId;
  soci::statement rows =
      (db.session->prepare << "SELECT r.id, r.started_at, s.node_id, s.library_type, s.protocol_version,"
                              " s.application_version FROM sweep_results s JOIN runs r ON r.id = s.run_id"
                              " WHERE r.home_id = :home AND r.controller_id = :controller"
                           << STORE_SITE_FILTER
                           << " AND r.kind = 'version' AND s.library_type IS NOT NULL ORDER BY r.started_at, r.id",
       soci::use(network.homeId), soci::use(controller), soci::use(Store_AnySite(db)), soci::use(db.site),
       soci::into(row.runId), soci::into(row.startedAt), soci::into(row.nodeId), soci::into(row.libraryType),
       soci::into(row.protocol), soci::into(row.application));
  rows.execute();
  while (rows.fetch()) known.push_back(row);
  return known;
}

const StoredVersions* Store_VersionsAt(const std::vector<StoredVersions>& known, int nodeId, const StoredRun& run)
{
  const long long until = run.endedAt != 0 ? run.endedAt : run.startedAt;
  const StoredVersions* found = nullptr;
  for (const StoredVersions& row : known)
    if (row.nodeId == nodeId && row.startedAt <= until) found = &row;
  return found;
}
