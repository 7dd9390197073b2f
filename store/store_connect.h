// Opening a results database: the one place that turns a target (a file name,
// or a postgresql:// address) into a SOCI session with its backend, and that
// knows the few things the backends do differently (id column, table probe,
// pragmas, the migration lock).
#pragma once

#include <memory>
#include <string>

#include <soci/soci.h>

struct StoreDialect {
  bool sqlite = true;
  // Column type of a generated row id.
  const char* idColumn = "INTEGER PRIMARY KEY";
};

struct StoreConnection {
  std::unique_ptr<soci::session> session;
  StoreDialect dialect;
  // The site whose runs this connection writes and reads (empty: every site).
  std::string site;
  // Writes are marked as still to be sent to the server (the box's own file
  // while the server is away).
  bool outbox = false;
};

// Seconds a statement waits for another writer's lock before it fails.
constexpr int STORE_BUSY_TIMEOUT_S = 5;
// Seconds a connection to a server may take before it counts as unreachable.
constexpr int STORE_CONNECT_TIMEOUT_S = 5;
// Over TCP: data unacknowledged this long, or a silent connection not answering
// STORE_KEEPALIVE_COUNT probes, ends the connection (the writer keeps results in its outbox).
constexpr int STORE_TCP_USER_TIMEOUT_MS = 30000;
constexpr int STORE_KEEPALIVE_IDLE_S = 30;
constexpr int STORE_KEEPALIVE_INTERVAL_S = 10;
constexpr int STORE_KEEPALIVE_COUNT = 3;

// True for a "postgresql://" or "postgres://" address (any case) and for libpq's keyword/value
// form ("host=... dbname=... user=...").
bool Store_IsServerTarget(const std::string& target);
// The target as it may be shown: an address without any password in it.
std::string Store_ShownTarget(const std::string& target);

// Connects to the database file `target` (created when missing) or to the
// server at the address. Fails with a message when the folder is missing, the
// name cannot be passed on safely, the file is not a database, the address
// carries a password, or the server refuses; no message shows a password.
StoreConnection Store_Connect(const std::string& target, bool readOnly, std::string& error,
                              int busyTimeoutS = STORE_BUSY_TIMEOUT_S);

// True when the table exists.
bool Store_TableExists(StoreConnection& connection, const std::string& table);
// Write-ahead log and full sync on commit (SQLite); nothing elsewhere.
void Store_TuneForWriting(StoreConnection& connection);
// Inside a transaction: waits until no other program migrates the same
// database (a server's advisory lock, released with the transaction; SQLite
// takes its write lock).
void Store_LockForMigration(StoreConnection& connection);
