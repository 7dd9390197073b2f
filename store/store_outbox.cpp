#include "store/store_outbox.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "services/logging.h"
#include "store/store_writes.h"

namespace {

// Columns copied per table (run_id is given anew on the server).
constexpr const char* NODE_COLUMNS =
    "node_id, tested_at, nh, nh_before_power, category, nh_r1, nh_r2, nh_r3, nh_r4, nh_r5, nh_r6, nhb_r1, nhb_r2,"
    " nhb_r3, nhb_r4, nhb_r5, nhb_r6, tries, per, rc, unique_lwr, latency_avg, latency_min, latency_max,"
    " controller_added, neighbor_count, neighbors, route, signal_reports, signal_unusable, tx_power, tx_channel,"
    " signal_route";
constexpr const char* FRAME_COLUMNS =
    "node_id, slot, latency_ms, failed, lwr_found, repeaters, speed, route_changed, unique_lwr";
constexpr const char* ROUTE_COLUMNS = "node_id, repeaters, speed, frames";
constexpr const char* LINK_COLUMNS =
    "node_id, link_index, source, destination, power_level, acknowledged, frames, status, result_code";
constexpr const char* SIGNAL_COLUMNS =
    "node_id, link_index, near_node, far_node, samples, rssi_median, rssi_lowest, noise_floor, margin_db,"
    " lowest_margin_db, reverse_median, reverse_lowest, reverse_noise_floor, reverse_margin_db, verdict";
constexpr const char* SWEEP_COLUMNS =
    "node_id, outcome, latency_ms, detail, library_type, protocol_version, application_version";
constexpr const char* SAMPLE_COLUMNS = "at, node_id, failed, latency_ms, nh, per, rc, category";
constexpr const char* EVENT_COLUMNS = "at, node_id, kind, text";
constexpr const char* NODE_LIST_COLUMNS = "node_id, type, listening, flirs";
constexpr const char* MARGIN_COLUMNS =
    "node_id, link_index, from_node, to_node, holds_to, frames, cut_short, outcome, detail";
constexpr const char* RSSI_COLUMNS = "at, node_id, channel, rssi_dbm, rssi_kind";

// One value read from the box's file, to be written to the server.
struct CopiedValue {
  soci::indicator set = soci::i_null;
  bool isText = false;
  bool isReal = false;
  long long number = 0;
  double real = 0;
  std::string text;
};
using CopiedRow = std::vector<CopiedValue>;

CopiedRow ReadRow(const soci::row& row)
{
  CopiedRow values(row.size());
  for (size_t i = 0; i < row.size(); ++i) {
    CopiedValue& value = values[i];
    value.set = row.get_indicator(i) == soci::i_null ? soci::i_null : soci::i_ok;
    const soci::data_type type = row.get_properties(i).get_data_type();
    value.isText = type == soci::dt_string || type == soci::dt_date;
    value.isReal = type == soci::dt_double;
    if (value.set == soci::i_null) continue;
    switch (type) {
      case soci::dt_double: value.real = row.get<double>(i); break;
      case soci::dt_integer: value.number = row.get<int>(i); break;
      case soci::dt_long_long: value.number = row.get<long long>(i); break;
      case soci::dt_unsigned_long_long: value.number = static_cast<long long>(row.get<unsigned long long>(i)); break;
      default: value.text = row.get<std::string>(i); break;
    }
  }
  return values;
}

// Rows of a table for a run (and a node when nodeId >= 0), with an extra condition.
std::vector<CopiedRow> ReadRows(StoreConnection& local, const std::string& table, const std::string& columns,
                                long long runId, long long nodeId = -1, const std::string& condition = "")
{
  std::vector<CopiedRow> rows;
  const std::string query = "SELECT " + columns + " FROM " + table + " WHERE run_id = :run" +
                            (nodeId >= 0 ? " AND node_id = :node" : "") + condition + " ORDER BY rowid";
  if (nodeId >= 0) {
    soci::rowset<soci::row> found = (local.session->prepare << query, soci::use(runId), soci::use(nodeId));
    for (const soci::row& row : found) rows.push_back(ReadRow(row));
  } else {
    soci::rowset<soci::row> found = (local.session->prepare << query, soci::use(runId));
    for (const soci::row& row : found) rows.push_back(ReadRow(row));
  }
  return rows;
}

// Adds a row for the server's run; false when it was there already (conflict).
bool WriteRow(StoreConnection& server, const std::string& table, const std::string& columns, long long runId,
              CopiedRow& row, const std::string& onConflict = "")
{
  std::string places = ":run";
  for (size_t i = 0; i < row.size(); ++i) places += ", :v" + std::to_string(i);
  soci::statement statement(*server.session);
  statement.exchange(soci::use(runId));
  for (CopiedValue& value : row) {
    if (value.isText)
      statement.exchange(soci::use(value.text, value.set));
    else if (value.isReal)
      statement.exchange(soci::use(value.real, value.set));
    else
      statement.exchange(soci::use(value.number, value.set));
  }
  statement.alloc();
  statement.prepare("INSERT INTO " + table + " (run_id, " + columns + ") VALUES (" + places + ")" + onConflict);
  statement.define_and_bind();
  statement.execute(true);
  return statement.get_affected_rows() > 0;
}

void CopyRows(StoreConnection& local, StoreConnection& server, const std::string& table, const char* columns,
              long long localRun, long long serverRun, long long nodeId = -1, const std::string& condition = "")
{
  for (CopiedRow& row : ReadRows(local, table, columns, localRun, nodeId, condition))
    WriteRow(server, table, columns, serverRun, row);
}

struct OutboxRun {
  long long id = 0;
  ResultsNetwork network;
  int controller = 0;
  std::string kind, mode, source, site, key, ending;
  long long startedAt = 0, endedAt = 0;
  int repeaters = 0;
  soci::indicator modeSet = soci::i_null, sourceSet = soci::i_null, siteSet = soci::i_null, endSet = soci::i_null,
                  endingSet = soci::i_null, repeatersSet = soci::i_null;
  bool rowWaiting = false;  // the run's own row or end is still to be sent
};

void SendRun(StoreConnection& local, StoreConnection& server, OutboxRun& run)
{
  // The run under the site and key it was measured with.
  StoreConnection target;
  target.session.swap(server.session);
  target.dialect = server.dialect;
  target.site = run.siteSet == soci::i_ok ? run.site : "";
  struct Restore {
    StoreConnection& from;
    StoreConnection& to;
    ~Restore() { to.session.swap(from.session); }
  } restore{target, server};
  soci::transaction transaction(*target.session);
  bool added = false;
  const long long serverRun =
      Store_InsertRun(target, run.network, run.kind, run.modeSet == soci::i_ok ? run.mode : "", run.startedAt,
                      run.repeatersSet == soci::i_ok ? run.repeaters : 0,
                      run.sourceSet == soci::i_ok ? run.source : "", run.key, &added);
  if (added) {
    // What a run carries with its own row: written together with it.
    CopyRows(local, target, "background_rssi", RSSI_COLUMNS, run.id, serverRun, 0);
    CopyRows(local, target, "link_tests", LINK_COLUMNS, run.id, serverRun, 0);
    CopyRows(local, target, "link_margins", MARGIN_COLUMNS, run.id, serverRun, 0);
    CopyRows(local, target, "sweep_results", SWEEP_COLUMNS, run.id, serverRun);
    CopyRows(local, target, "node_list", NODE_LIST_COLUMNS, run.id, serverRun);
  }
  if (run.rowWaiting && run.endSet == soci::i_ok && run.endingSet == soci::i_ok)
    Store_EndRun(target, serverRun, run.ending, run.endedAt);

  std::vector<long long> nodes;
  {
    long long nodeId = 0;
    soci::statement found = (local.session->prepare << "SELECT node_id FROM node_results WHERE run_id = :run"
                                                       " AND outbox = 1 ORDER BY node_id",
                             soci::use(run.id), soci::into(nodeId));
    found.execute();
    while (found.fetch()) nodes.push_back(nodeId);
  }
  for (long long nodeId : nodes) {
    std::vector<CopiedRow> rows = ReadRows(local, "node_results", NODE_COLUMNS, run.id, nodeId);
    if (rows.empty()) continue;
    // A node already on the server keeps what it has there.
    if (!WriteRow(target, "node_results", NODE_COLUMNS, serverRun, rows.front(),
                  " ON CONFLICT (run_id, node_id) DO NOTHING"))
      continue;
    CopyRows(local, target, "node_frames", FRAME_COLUMNS, run.id, serverRun, nodeId);
    CopyRows(local, target, "node_routes", ROUTE_COLUMNS, run.id, serverRun, nodeId);
    CopyRows(local, target, "link_tests", LINK_COLUMNS, run.id, serverRun, nodeId);
    CopyRows(local, target, "node_signal", SIGNAL_COLUMNS, run.id, serverRun, nodeId);
    CopyRows(local, target, "link_margins", MARGIN_COLUMNS, run.id, serverRun, nodeId);
  }

  // Samples with their background RSSI (same moment and node), then notes.
  std::set<std::pair<long long, long long>> rssiSent;
  for (CopiedRow& sample : ReadRows(local, "samples", SAMPLE_COLUMNS, run.id, -1, " AND outbox = 1")) {
    WriteRow(target, "samples", SAMPLE_COLUMNS, serverRun, sample);
    const long long at = sample[0].number, nodeId = sample[1].number;
    if (!rssiSent.insert({at, nodeId}).second) continue;
    for (CopiedRow& rssi : ReadRows(local, "background_rssi", RSSI_COLUMNS, run.id, nodeId))
      if (rssi[0].number == at) WriteRow(target, "background_rssi", RSSI_COLUMNS, serverRun, rssi);
  }
  CopyRows(local, target, "events", EVENT_COLUMNS, run.id, serverRun, -1, " AND outbox = 1");
  transaction.commit();

  soci::transaction marked(*local.session);
  for (const char* table : {"node_results", "samples", "events"})
    *local.session << "UPDATE " << table << " SET outbox = 0 WHERE run_id = :run AND outbox = 1", soci::use(run.id);
  *local.session << "UPDATE runs SET outbox = 0 WHERE id = :run", soci::use(run.id);
  marked.commit();
}

constexpr const char* WAITING_RUNS =
    " FROM runs WHERE outbox = 1 OR id IN (SELECT run_id FROM node_results WHERE outbox = 1)"
    " OR id IN (SELECT run_id FROM samples WHERE outbox = 1) OR id IN (SELECT run_id FROM events WHERE outbox = 1)";

}  // namespace

bool Store_OutboxWaiting(StoreConnection& local)
{
  long long count = 0;
  *local.session << std::string("SELECT count(*)") + WAITING_RUNS, soci::into(count);
  return count > 0;
}

size_t Store_SendOutbox(StoreConnection& local, StoreConnection& server)
{
  std::vector<OutboxRun> runs;
  {
    OutboxRun run;
    int rowWaiting = 0;
    soci::indicator waitingSet = soci::i_null, keySet = soci::i_null;
    soci::statement found =
        (local.session->prepare << std::string("SELECT id, home_id, controller_id, kind, mode, started_at,"
                                               " ended_at, ending, repeater_count, source, site, run_key,"
                                               " outbox") +
                                       WAITING_RUNS + " ORDER BY id",
         soci::into(run.id), soci::into(run.network.homeId), soci::into(run.controller), soci::into(run.kind),
         soci::into(run.mode, run.modeSet), soci::into(run.startedAt), soci::into(run.endedAt, run.endSet),
         soci::into(run.ending, run.endingSet), soci::into(run.repeaters, run.repeatersSet),
         soci::into(run.source, run.sourceSet), soci::into(run.site, run.siteSet), soci::into(run.key, keySet),
         soci::into(rowWaiting, waitingSet));
    found.execute();
    while (found.fetch()) {
      if (keySet != soci::i_ok) continue;  // written before runs had keys: never sent
      run.network.controllerNodeId = static_cast<uint8_t>(run.controller);
      run.rowWaiting = waitingSet == soci::i_ok && rowWaiting == 1;
      runs.push_back(run);
    }
  }
  size_t sent = 0;
  for (OutboxRun& run : runs) {
    try {
      SendRun(local, server, run);
      ++sent;
    } catch (const soci::postgresql_soci_error& e) {
      // Data the server refuses whatever the moment (a data exception or a violated
      // constraint, e.g. text that is not in the database's encoding) is set aside in the file
      // (outbox = 2), told once, and no longer holds the other runs back.
      const std::string state = e.sqlstate();
      if (state.rfind("22", 0) != 0 && state.rfind("23", 0) != 0) throw;
      soci::transaction aside(*local.session);
      for (const char* table : {"node_results", "samples", "events"})
        *local.session << "UPDATE " << table << " SET outbox = 2 WHERE run_id = :run AND outbox = 1",
            soci::use(run.id);
      *local.session << "UPDATE runs SET outbox = 2 WHERE id = :run", soci::use(run.id);
      aside.commit();
      std::string cause = e.get_error_message();
      while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
      LogPrint(
          "Results store: run %lld (%s) refused by the server for good and set aside in the box's file, "
          "not sent again (%s)",
          run.id, run.network.homeId.c_str(), cause.c_str());
    }
  }
  return sent;
}
