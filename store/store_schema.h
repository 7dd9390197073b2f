// The results schema: its version and the migrations that lead to it.
#pragma once

#include <string>

#include "store/store_connect.h"

// The version this program writes.
constexpr int STORE_SCHEMA_VERSION = 8;

struct StoreSchemaState {
  bool ok = false;
  int version = 0;     // version found in the database (after migration when ok)
  bool newer = false;  // written by a newer program: open read-only
  std::string error;
};

// Reads the version; creates or migrates the tables up to STORE_SCHEMA_VERSION
// in one transaction unless the database is newer or readOnly is set.
StoreSchemaState Store_PrepareSchema(StoreConnection& connection, bool readOnly);
