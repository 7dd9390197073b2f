/*
 * Turns the results store's history into JSON replies for the web API: lists of runs, one run with
 * its node results, a health test's report, a node's history, and a comparison of two health
 * tests. Each public function hands its query to Read, which runs it on the store's reading
 * connection. Read turns a missing or closed store into 503 and a failed read into 500. Lists
 * cover the network the store reports as current, or else the latest stored one. Compare picks its
 * two runs inside one read, then asks the store's compare command for text lines about that same
 * pair.
 */
#include "ui/web/web_store_api.h"

#include "services/run_key.h"
#include "store/results_store.h"
#include "store/store_commands.h"
#include "store/store_exchange.h"
#include "store/store_queries.h"
#include "store/store_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>

namespace {

using nlohmann::json;

constexpr int WEB_RUN_NOTES_MAX = 200;  // a maintenance run's notes shown with it, the newest

// Serialises compactly, without forcing ASCII escapes, and replaces invalid UTF-8 instead of
// throwing, so stored text with bad bytes still gives a reply.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A sweep's own counts (null for other runs): a ping sweep's answered and failed nodes; a
// version sweep's nodes that reported, that acknowledged but sent no report, and that failed.
json SweepJson(const StoredRun& run)
{
  // failed is the nodes that did not answer; for example, 10 nodes with 7 answered gives failed 3.
  if (run.kind == "ping")
    return {
        {"nodes", run.sweepNodes}, {"answered", run.sweepAnswered}, {"failed", run.sweepNodes - run.sweepAnswered}};
  // silent is clamped at zero, so it never goes negative; for example, nodes 10, answered 8 and
  // reports 6 give reported 6, silent 2 and failed 2.
  if (run.kind == "version")
    return {{"nodes", run.sweepNodes},
            {"reported", run.versionReports},
            {"silent", std::max(run.sweepAnswered - run.versionReports, 0)},
            {"failed", run.sweepNodes - run.sweepAnswered}};
  return nullptr;
}

// openRun is used only for the ending field, through Store_RunEndingText; every caller here passes
// store->OpenHealthRun().
json RunJson(const StoredRun& run, long long openRun)
{
  return {{"id", run.id},
          {"kind", run.kind},
          {"mode", run.mode},
          {"homeId", run.network.homeId},
          {"controller", run.network.controllerNodeId},
          {"startedAt", run.startedAt},
          {"endedAt", run.endedAt},
          {"ending", Store_RunEndingText(run, openRun)},
          {"source", run.source},
          {"nodes", run.nodes},
          {"green", run.green},
          {"yellow", run.yellow},
          {"red", run.red},
          {"failed", run.failed},
          {"sweep", SweepJson(run)},
          {"key", run.key}};
}

json NodeJson(const StoredNode& node)
{
  const HealthNodeResult& r = node.result;
  json body = {{"runId", node.runId},
               {"startedAt", node.startedAt},
               {"mode", node.mode},
               {"node", r.nodeId},
               {"nh", r.nh},
               {"category", r.category},
               {"per", r.per},
               {"rc", r.rc},
               {"avgLatency", r.avgLatency},
               {"route", node.route},
               {"longRange", r.longRange}};
  // lrFigures appears only for Long Range nodes, so clients must treat the key as optional.
  if (r.longRange) body["lrFigures"] = Store_LongRangeFiguresText(r);
  return body;
}

// A run with its node results (db: the store's reading connection).
WebReply RunReply(CResultsStore* store, StoreConnection& db, const StoredRun& run)
{
  json body = RunJson(run, store->OpenHealthRun());
  json nodes = json::array();
  for (const StoredNode& node : Store_RunNodes(db, run.id)) nodes.push_back(NodeJson(node));
  body["results"] = nodes;
  // Only maintenance runs get samples and notes; replies for other kinds leave both keys out.
  if (run.kind == "maintenance") {
    json samples = json::array();
    for (const MaintenanceSample& s : Store_RunLatestSamples(db, run.id))
      samples.push_back({{"node", s.nodeId},
                         {"at", static_cast<long long>(s.at)},
                         {"failed", s.failed},
                         {"latencyMs", s.latencyMs},
                         {"nh", s.nh},
                         {"per", s.per},
                         {"rc", s.rc},
                         {"category", s.category}});
    json notes = json::array();
    // At most WEB_RUN_NOTES_MAX notes are requested from the store.
    for (const MaintenanceNote& n : Store_RunNotes(db, run.id, WEB_RUN_NOTES_MAX))
      notes.push_back({{"at", static_cast<long long>(n.at)}, {"node", n.nodeId}, {"kind", n.kind}, {"text", n.text}});
    body["samples"] = samples;
    body["notes"] = notes;
  }
  return WebReply{200, Dump(body)};
}

// Returns nullopt when the store reports no current network and none is stored; the list routes
// then answer with empty arrays rather than an error.
std::optional<ResultsNetwork> ThisNetwork(CResultsStore* store, StoreConnection& db)
{
  if (std::optional<ResultsNetwork> current = store->CurrentNetwork()) return current;
  return Store_LatestNetwork(db);
}

// Runs the query on the store's reading connection; 503 without a store.
template <typename Query>
WebReply Read(CResultsStore* store, Query query)
{
  // This check comes before any query, so a store that is off reads as 503 and not as a failed
  // read.
  if (store == nullptr || !store->IsOpen()) return WebApi_Error(503, "History is off: no results store");
  WebReply reply;
  std::string error;
  // reply is filled by reference inside the callback; if the store's Read fails, the store's error
  // text becomes a 500 instead.
  if (!store->Read([&](StoreConnection& db) { reply = query(db); }, error))
    return WebApi_Error(500, "Results store: " + error);
  return reply;
}

}  // namespace

WebReply WebApi_Error(int status, const std::string& message) { return {status, Dump(json{{"error", message}})}; }

WebReply WebApi_Runs(CResultsStore* store, int limit)
{
  return Read(store, [&](StoreConnection& db) {
    json runs = json::array();
    if (std::optional<ResultsNetwork> network = ThisNetwork(store, db))
      for (const StoredRun& run : Store_ListRuns(db, *network, limit))
        runs.push_back(RunJson(run, store->OpenHealthRun()));
    return WebReply{200, Dump(json{{"runs", runs}})};
  });
}

WebReply WebApi_Run(CResultsStore* store, long long runId)
{
  return Read(store, [&](StoreConnection& db) {
    std::optional<StoredRun> run = Store_FindRun(db, runId);
    if (!run) return WebApi_Error(404, "no run " + std::to_string(runId));
    return RunReply(store, db, *run);
  });
}

WebReply WebApi_RunByKey(CResultsStore* store, const std::string& key)
{
  // Only the key's own form reaches the query (where it is bound, never written into it).
  if (!RunKey_Valid(key)) return WebApi_Error(404, "no such run");
  return Read(store, [&](StoreConnection& db) {
    std::optional<StoredRun> run = Store_FindRunByKey(db, key);
    if (!run) return WebApi_Error(404, "no run " + key);
    return RunReply(store, db, *run);
  });
}

WebReply WebApi_RunReport(CResultsStore* store, long long runId)
{
  return Read(store, [&](StoreConnection& db) {
    std::optional<StoredRun> run = Store_FindRun(db, runId);
    // A missing id and a run of another kind both give 404, so an id from a sweep or maintenance
    // run never yields a report.
    if (!run || run->kind != "health")
      return WebApi_Error(404, "no health test with run id " + std::to_string(runId));
    return WebReply{200, Store_RunReportJson(db, runId)};
  });
}

WebReply WebApi_NodeHistory(CResultsStore* store, NodeId nodeId, int limit)
{
  return Read(store, [&](StoreConnection& db) {
    json results = json::array();
    if (std::optional<ResultsNetwork> network = ThisNetwork(store, db))
      for (const StoredNode& node : Store_NodeHistory(db, *network, nodeId, limit)) results.push_back(NodeJson(node));
    return WebReply{200, Dump(json{{"node", nodeId}, {"history", results}})};
  });
}

WebReply WebApi_Compare(CResultsStore* store, long long a, long long b)
{
  // Which two runs: as the headless compare picks them.
  WebReply picked = Read(store, [&](StoreConnection& db) {
    std::optional<StoredRun> runA, runB;
    auto health = [&](long long id, std::optional<StoredRun>& run) {
      run = Store_FindRun(db, id);
      return run && run->kind == "health";
    };
    if (a != 0 && !health(a, runA)) return WebApi_Error(404, "no health test with run id " + std::to_string(a));
    if (b != 0 && !health(b, runB)) return WebApi_Error(404, "no health test with run id " + std::to_string(b));
    if (a == 0 && b == 0) {
      std::optional<ResultsNetwork> network = ThisNetwork(store, db);
      if (network) runB = Store_PreviousFullRun(db, *network, 0);
      if (runB) runA = Store_PreviousFullRun(db, *network, runB->id);
    } else if (runA && !runB) {
      runB = runA;
      runA = Store_PreviousFullRun(db, runB->network, runB->id);
    } else if (!runA) {
      runA = Store_PreviousFullRun(db, runB->network, runB->id);
    }
    if (!runA || !runB) return WebApi_Error(404, "fewer than two full tests stored to compare");
    // Runs are compared only within one network, even when both ids name existing health tests.
    if (!(runA->network == runB->network)) return WebApi_Error(400, "the two runs are of different networks");
    // The pair is ordered so that a is the run with the lower id, whichever way the caller passed
    // them.
    if (runA->id > runB->id) std::swap(runA, runB);
    // The map keys on node id, so rows come out in ascending node order. A node present in only
    // one run keeps a null on the other side, since a default json is null.
    std::map<int, std::pair<json, json>> nodes;
    for (const StoredNode& node : Store_RunNodes(db, runA->id)) nodes[node.result.nodeId].first = NodeJson(node);
    for (const StoredNode& node : Store_RunNodes(db, runB->id)) nodes[node.result.nodeId].second = NodeJson(node);
    json rows = json::array();
    for (const auto& [id, pair] : nodes) rows.push_back({{"node", id}, {"a", pair.first}, {"b", pair.second}});
    return WebReply{200, Dump(json{{"a", RunJson(*runA, store->OpenHealthRun())},
                                   {"b", RunJson(*runB, store->OpenHealthRun())},
                                   {"nodes", rows}})};
  });
  // The compare command runs after the read has returned. Its two ids are taken back from the
  // reply body, so its lines describe the same pair the JSON shows.
  if (picked.status != 200) return picked;
  json body = json::parse(picked.body);
  const StoreCommandResult text =
      StoreCommand_Compare(store, body["a"]["id"].get<long long>(), body["b"]["id"].get<long long>());
  body["lines"] = text.lines;
  return {200, Dump(body)};
}
