// The API answers read from the results store: runs, one run, a node's history, a comparison.
// Each returns the HTTP status and its JSON body ({"error": ...} when refused).
#pragma once

#include <cstdint>
#include <string>

#include "link/node_id.h"

class CResultsStore;

struct WebReply {
  int status = 200;
  std::string body;
};

WebReply WebApi_Error(int status, const std::string& message);

WebReply WebApi_Runs(CResultsStore* store, int limit);
WebReply WebApi_Run(CResultsStore* store, long long runId);
// The same by the key the run is stored under (404 for anything not of a key's form).
WebReply WebApi_RunByKey(CResultsStore* store, const std::string& key);
// The stored health run in the shape of its JSON report.
WebReply WebApi_RunReport(CResultsStore* store, long long runId);
WebReply WebApi_NodeHistory(CResultsStore* store, NodeId nodeId, int limit);
// a, b: run ids (0: not given): both, one (with the full test before it) or none (the last two).
WebReply WebApi_Compare(CResultsStore* store, long long a, long long b);
