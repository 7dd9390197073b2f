// The alert outbox in the results store's file (table alert_outbox, schema step 7): the
// sender's events wait here until their receiver took them, across restarts. One connection
// of its own, used from the sender's thread only; every value is bound. Queued rows are written
// with a full sync (one per batch); a removal is not synced (after a power cut an event may be
// sent again, and its id lets the receiver drop it).
#pragma once

#include "services/alert_sink.h"
#include "store/store_connect.h"

#include <string>

class CStoreAlertOutbox : public IAlertOutbox {
 public:
  // A database file (a server target is refused: the outbox is the box's own). Creates or
  // migrates the schema.
  bool Open(const std::string& file, std::string& error);
  bool Add(const std::vector<AlertOutboxRow*>& rows) override;
  bool Remove(int64_t row) override;
  std::vector<AlertOutboxRow> Load() override;

 private:
  StoreConnection connection_;
};
