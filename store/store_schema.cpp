#include "store/store_schema.h"

#include <vector>

namespace {

// Step N takes a database from version N to N + 1. "$ID" is the dialect's
// generated id column. Add steps at the end; never change a step once released.
const std::vector<std::vector<std::string>>& MigrationSteps()
{
  static const std::vector<std::vector<std::string>> steps = {
      {
          "CREATE TABLE kt_schema (version INTEGER NOT NULL)",
          "INSERT INTO kt_schema (version) VALUES (0)",
          // One row per measurement session: a health test, a sweep, a power
          // level test, a maintenance session, a node list read at start-up.
          "CREATE TABLE runs (id $ID, home_id TEXT NOT NULL, controller_id INTEGER NOT NULL, kind TEXT NOT NULL,"
          " mode TEXT, started_at BIGINT NOT NULL, ended_at BIGINT, ending TEXT, repeater_count INTEGER,"
          " source TEXT)",
          "CREATE INDEX runs_by_network ON runs (home_id, controller_id, kind, id)",
          "CREATE TABLE node_results (run_id BIGINT NOT NULL, node_id INTEGER NOT NULL, tested_at BIGINT,"
          " nh INTEGER, nh_before_power INTEGER, category TEXT,"
          " nh_r1 INTEGER, nh_r2 INTEGER, nh_r3 INTEGER, nh_r4 INTEGER, nh_r5 INTEGER, nh_r6 INTEGER,"
          " nhb_r1 INTEGER, nhb_r2 INTEGER, nhb_r3 INTEGER, nhb_r4 INTEGER, nhb_r5 INTEGER, nhb_r6 INTEGER,"
          " tries INTEGER, per INTEGER, rc INTEGER, unique_lwr INTEGER,"
          " latency_avg DOUBLE PRECISION, latency_min INTEGER, latency_max INTEGER,"
          " controller_added INTEGER, neighbor_count INTEGER, neighbors TEXT, route TEXT,"
          " PRIMARY KEY (run_id, node_id))",
          "CREATE INDEX node_results_by_node ON node_results (node_id, run_id)",
          "CREATE TABLE node_frames (run_id BIGINT NOT NULL, node_id INTEGER NOT NULL, slot INTEGER NOT NULL,"
          " latency_ms INTEGER, failed INTEGER, lwr_found INTEGER, repeaters TEXT, speed INTEGER,"
          " route_changed INTEGER, unique_lwr INTEGER)",
          "CREATE INDEX node_frames_by_run ON node_frames (run_id, node_id)",
          "CREATE TABLE node_routes (run_id BIGINT NOT NULL, node_id INTEGER NOT NULL, repeaters TEXT,"
          " speed INTEGER, frames INTEGER)",
          "CREATE INDEX node_routes_by_run ON node_routes (run_id, node_id)",
          // Links of a node's power level check, and of power level tests,
          // power level manager runs and repeater checks (node_id 0).
          "CREATE TABLE link_tests (run_id BIGINT NOT NULL, node_id INTEGER NOT NULL, link_index INTEGER, source "
          "INTEGER,"
          " destination INTEGER, power_level INTEGER, acknowledged INTEGER, frames INTEGER, status INTEGER,"
          " result_code INTEGER)",
          "CREATE INDEX link_tests_by_run ON link_tests (run_id, node_id)",
          "CREATE TABLE sweep_results (run_id BIGINT NOT NULL, node_id INTEGER NOT NULL, outcome TEXT,"
          " latency_ms INTEGER, detail TEXT)",
          "CREATE INDEX sweep_results_by_run ON sweep_results (run_id)",
          "CREATE TABLE samples (run_id BIGINT NOT NULL, at BIGINT NOT NULL, node_id INTEGER NOT NULL,"
          " failed INTEGER, latency_ms INTEGER, nh INTEGER, per INTEGER, rc INTEGER, category TEXT)",
          "CREATE INDEX samples_by_node ON samples (node_id, at)",
          "CREATE TABLE events (run_id BIGINT NOT NULL, at BIGINT NOT NULL, node_id INTEGER, kind TEXT,"
          " text TEXT)",
          "CREATE TABLE node_list (run_id BIGINT NOT NULL, node_id INTEGER NOT NULL, type TEXT,"
          " listening INTEGER, flirs INTEGER)",
          "CREATE INDEX node_list_by_run ON node_list (run_id)",
      },
      {
          // The numbers of a node's VERSION report (NULL: no report came).
          "ALTER TABLE sweep_results ADD COLUMN library_type INTEGER",
          "ALTER TABLE sweep_results ADD COLUMN protocol_version TEXT",
          "ALTER TABLE sweep_results ADD COLUMN application_version TEXT",
      },
      {
          // A node's radio figures (signal_reports NULL: none came) and its
          // links' ACK RSSI, noise floor and margins (NULL: not measured).
          "ALTER TABLE node_results ADD COLUMN signal_reports INTEGER",
          "ALTER TABLE node_results ADD COLUMN signal_unusable INTEGER",
          "ALTER TABLE node_results ADD COLUMN tx_power INTEGER",
          "ALTER TABLE node_results ADD COLUMN tx_channel INTEGER",
          "ALTER TABLE node_results ADD COLUMN signal_route TEXT",
          "CREATE TABLE node_signal (run_id BIGINT NOT NULL, node_id INTEGER NOT NULL, link_index INTEGER NOT NULL,"
          " near_node INTEGER NOT NULL, far_node INTEGER NOT NULL, samples INTEGER, rssi_median INTEGER,"
          " rssi_lowest INTEGER, noise_floor INTEGER, margin_db INTEGER, lowest_margin_db INTEGER,"
          " reverse_median INTEGER, reverse_lowest INTEGER, reverse_noise_floor INTEGER, reverse_margin_db INTEGER,"
          " verdict TEXT)",
          "CREATE INDEX node_signal_by_run ON node_signal (run_id, node_id)",
          // Background RSSI per channel: at a health test's start (node_id 0)
          // and with each maintenance sample. rssi_dbm NULL: rssi_kind says why.
          "CREATE TABLE background_rssi (run_id BIGINT NOT NULL, at BIGINT NOT NULL, node_id INTEGER NOT NULL,"
          " channel INTEGER NOT NULL, rssi_dbm INTEGER, rssi_kind TEXT)",
          "CREATE INDEX background_rssi_by_run ON background_rssi (run_id, node_id, at)",
      },
      {
          // Many boxes, one database: the site a run was measured at, and the
          // key the box made for it, so that a run sent again is not added twice.
          "ALTER TABLE runs ADD COLUMN site TEXT",
          "ALTER TABLE runs ADD COLUMN run_key TEXT",
          "CREATE UNIQUE INDEX runs_by_key ON runs (run_key)",
          "CREATE INDEX runs_by_site ON runs (site, kind, id)",
      },
      {
          // The box's own file while its server is away: 1 on what is still to
          // be sent (a run's row or end, a node, a sample, a note); 0 once sent.
          "ALTER TABLE runs ADD COLUMN outbox INTEGER",
          "ALTER TABLE node_results ADD COLUMN outbox INTEGER",
          "ALTER TABLE samples ADD COLUMN outbox INTEGER",
          "ALTER TABLE events ADD COLUMN outbox INTEGER",
      },
      {
          // Each direction of a link searched for its margin: node_id the node whose
          // route it is (health test), 0 for link-test and link-survey; holds_to the
          // dB below normal power held (-1 lost at normal power, NULL not known).
          "CREATE TABLE link_margins (run_id BIGINT NOT NULL, node_id INTEGER NOT NULL, link_index INTEGER NOT NULL,"
          " from_node INTEGER NOT NULL, to_node INTEGER NOT NULL, holds_to INTEGER, frames INTEGER,"
          " cut_short INTEGER, outcome TEXT, detail TEXT)",
          "CREATE INDEX link_margins_by_run ON link_margins (run_id, node_id)",
          "CREATE INDEX link_margins_by_link ON link_margins (from_node, to_node)",
      },
      {
          // Alerts waiting for their receiver, in the order they were raised; a row goes
          // once its receiver took it.
          "CREATE TABLE alert_outbox (id $ID, target TEXT NOT NULL, event_id TEXT NOT NULL, "
          "content_type TEXT NOT NULL, body TEXT NOT NULL)",
      },
      {
          // Long Range nodes (long_range 1; NULL: a classic node, as every row before):
          // their one link with the controller is a node_signal row (near the controller,
          // far the node), with the reverse samples, the reports without the node's own
          // figures and the TX power the node answered with (NULL: not reported) here.
          "ALTER TABLE node_results ADD COLUMN long_range INTEGER",
          "ALTER TABLE node_results ADD COLUMN reverse_samples INTEGER",
          "ALTER TABLE node_results ADD COLUMN signal_without_reverse INTEGER",
          "ALTER TABLE node_results ADD COLUMN node_tx_power INTEGER",
      },
  };
  return steps;
}

std::string WithDialect(std::string sql, const StoreDialect& dialect)
{
  const size_t at = sql.find("$ID");
  if (at != std::string::npos) sql.replace(at, 3, dialect.idColumn);
  return sql;
}

}  // namespace

StoreSchemaState Store_PrepareSchema(StoreConnection& connection, bool readOnly)
{
  StoreSchemaState state;
  soci::session& sql = *connection.session;
  try {
    if (Store_TableExists(connection, "kt_schema")) sql << "SELECT version FROM kt_schema", soci::into(state.version);
    if (state.version > STORE_SCHEMA_VERSION) {
      state.newer = true;
      state.ok = true;
      return state;
    }
    if (state.version == STORE_SCHEMA_VERSION || readOnly) {
      state.ok = state.version == STORE_SCHEMA_VERSION;
      if (!state.ok) state.error = "schema version " + std::to_string(state.version) + " needs an update";
      return state;
    }
    const auto& steps = MigrationSteps();
    soci::transaction transaction(sql);
    // Boxes starting together: one migrates, the others find it done.
    Store_LockForMigration(connection);
    state.version = 0;
    if (Store_TableExists(connection, "kt_schema")) sql << "SELECT version FROM kt_schema", soci::into(state.version);
    if (state.version >= STORE_SCHEMA_VERSION) {
      transaction.commit();
      state.newer = state.version > STORE_SCHEMA_VERSION;
      state.ok = true;
      return state;
    }
    for (int step = state.version; step < STORE_SCHEMA_VERSION; ++step) {
      for (const std::string& statement : steps[static_cast<size_t>(step)])
        sql << WithDialect(statement, connection.dialect);
      const int reached = step + 1;
      sql << "UPDATE kt_schema SET version = :version", soci::use(reached);
    }
    transaction.commit();
    state.version = STORE_SCHEMA_VERSION;
    state.ok = true;
  } catch (const std::exception& e) {
    state.error = e.what();
  }
  return state;
}
