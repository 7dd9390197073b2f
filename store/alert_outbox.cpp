/*
 * Keeps alert events in a database table so they survive restarts, using the single connection
 * opened by Open. Add inserts a batch in one transaction with full sync and writes each new id
 * back into the caller's rows. Remove deletes one row by id with normal sync. Load returns every
 * row in id order. Until Open succeeds each call returns false or an empty list, and database
 * exceptions become false or a possibly partial list.
 */
#include "store/alert_outbox.h"

#include "store/store_schema.h"

bool CStoreAlertOutbox::Open(const std::string& file, std::string& error)
{
  if (Store_IsServerTarget(file)) {
    error = "the alert outbox is a file of the box, not a server";
    return false;
  }
  connection_ = Store_Connect(file, false, error);
  if (!connection_.session) return false;
  Store_TuneForWriting(connection_);
  const StoreSchemaState schema = Store_PrepareSchema(connection_, false);
  if (!schema.ok) {
    error = schema.error;
    // Dropping the session makes every later call return early, as if Open had never run.
    connection_.session.reset();
    return false;
  }
  return true;
}

bool CStoreAlertOutbox::Add(const std::vector<AlertOutboxRow*>& rows)
{
  if (!connection_.session) return false;
  try {
    soci::session& sql = *connection_.session;
    // Set on every call because Remove lowers it to NORMAL; the batch's commit then runs with full
    // sync.
    if (connection_.dialect.sqlite) sql << "PRAGMA synchronous=FULL";
    std::vector<long long> ids;
    {
      soci::transaction transaction(sql);
      for (AlertOutboxRow* row : rows) {
        sql << "INSERT INTO alert_outbox (target, event_id, content_type, body) VALUES (:t, :e, :c, :b)",
            soci::use(row->target), soci::use(row->eventId), soci::use(row->contentType), soci::use(row->body);
        long long id = 0;
        // Read inside the transaction right after each insert and taken as that row's id.
        sql << "SELECT MAX(id) FROM alert_outbox", soci::into(id);
        ids.push_back(id);
      }
      transaction.commit();
    }
    // Ids are written back only after the commit, so on an exception the rows keep their previous
    // values.
    for (size_t i = 0; i < rows.size(); ++i) rows[i]->row = ids[i];
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool CStoreAlertOutbox::Remove(int64_t row)
{
  if (!connection_.session) return false;
  try {
    const long long id = row;
    if (connection_.dialect.sqlite) *connection_.session << "PRAGMA synchronous=NORMAL";
    *connection_.session << "DELETE FROM alert_outbox WHERE id = :id", soci::use(id);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<AlertOutboxRow> CStoreAlertOutbox::Load()
{
  std::vector<AlertOutboxRow> rows;
  if (!connection_.session) return rows;
  try {
    soci::rowset<soci::row> found =
        (connection_.session->prepare << "SELECT id, target, event_id, content_type, body "
                                         "FROM alert_outbox ORDER BY id");
    for (const soci::row& r : found) {
      AlertOutboxRow row;
      // The id column may be reported as int or long long, and get<T> must match the reported
      // type, so the type is checked first.
      row.row = r.get_properties(0).get_data_type() == soci::dt_integer ? r.get<int>(0)
                                                                        : static_cast<int64_t>(r.get<long long>(0));
      row.target = r.get<std::string>(1);
      row.eventId = r.get<std::string>(2);
      row.contentType = r.get<std::string>(3);
      row.body = r.get<std::string>(4);
      rows.push_back(std::move(row));
    }
  } catch (const std::exception&) {
  }
  // After an exception partway through, the rows read before it are returned.
  return rows;
}
