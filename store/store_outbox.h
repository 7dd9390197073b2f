// Sending what a box kept in its own file while its server was away. Rows
// written there are marked (outbox = 1); a run is sent in one server
// transaction and its rows are marked sent (0) once the server committed it.
// The run's key and the node's number make a send repeated after a lost
// answer harmless for runs, run ends and node results; samples and notes
// have no key and would be doubled by such a repeat.
#pragma once

#include <cstddef>

#include "store/store_connect.h"

// True when `local` holds rows still to be sent.
bool Store_OutboxWaiting(StoreConnection& local);
// Sends every run with rows still to be sent, oldest first; returns how many.
// A run the server refuses for good (its data) is set aside (outbox = 2) with one log line;
// throws on any other failure (the runs sent before it stay sent).
size_t Store_SendOutbox(StoreConnection& local, StoreConnection& server);
