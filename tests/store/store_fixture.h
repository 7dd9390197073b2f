// A temporary folder for database files, a store opened on one, and the
// helpers to publish node results and read them back.
//
// The database under test (Db()) is "kelvra.db" in the folder, or, when the
// suite runs with KT_TEST_STORE_BACKEND=postgresql, a new database on the
// fixture's own PostgreSQL server: the same tests run on both backends. Cases
// about SQLite files call SqliteOnly().
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "health/results.h"
#include "store/results_store.h"
#include "store/store_connect.h"
#include "store/store_queries.h"
#include "tests/fixtures/postgres_server.h"

class StoreFolder : public ::testing::Test {
 public:
  void SetUp() override
  {
    char pattern[] = "/tmp/kt store XXXXXX";  // a space in the path on purpose
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    if (!OnServer()) {
      db = PathOf("kelvra.db");
      return;
    }
    if (!CPostgresServer::Installed()) GTEST_SKIP() << CPostgresServer::Shared().Problem();
    CPostgresServer& server = CPostgresServer::Shared();
    ASSERT_TRUE(server.Running()) << server.Problem();
    db = server.NewDatabase();
    ASSERT_FALSE(db.empty()) << server.Problem();
  }

  static bool OnServer()
  {
    const char* backend = std::getenv("KT_TEST_STORE_BACKEND");
    return backend != nullptr && std::string(backend) == "postgresql";
  }
  // The database the tests use (a file path or a server address).
  const std::string& Db() const { return db; }
  // Skips a case about SQLite files when the suite runs on the server.
#define SqliteOnly()                                                       \
  do {                                                                     \
    if (StoreFolder::OnServer()) GTEST_SKIP() << "a case of SQLite files"; \
  } while (false)
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string PathOf(const std::string& name) const { return (folder / name).string(); }

  static std::string FileBytes(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteFile(const std::string& path, const std::string& text)
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  static ResultsNetwork House() { return {"C0FFEE01", 1}; }

  // Rows of a box's own file still to be sent to its server: "RUNS NODES SAMPLES NOTES".
  static std::string OutboxWaiting(const std::string& local)
  {
    std::string error;
    StoreConnection file = Store_Connect(local, false, error);
    if (!file.session) return error;
    long long runs = 0, nodes = 0, samples = 0, notes = 0;
    *file.session << "SELECT (SELECT count(*) FROM runs WHERE outbox = 1), (SELECT count(*) FROM node_results"
                     " WHERE outbox = 1), (SELECT count(*) FROM samples WHERE outbox = 1),"
                     " (SELECT count(*) FROM events WHERE outbox = 1)",
        soci::into(runs), soci::into(nodes), soci::into(samples), soci::into(notes);
    return std::to_string(runs) + " " + std::to_string(nodes) + " " + std::to_string(samples) + " " +
           std::to_string(notes);
  }

  static HealthRunStart FullRun(std::time_t at)
  {
    HealthRunStart start;
    start.network = House();
    start.mode = HEALTH_TEST_MODE_FULL;
    start.repeaterCount = 6;
    start.startedAt = at;
    return start;
  }

  static HealthNodeResult Node(uint8_t id, int nh, const char* category, std::vector<uint8_t> neighbors = {1, 2})
  {
    HealthNodeResult node;
    node.nodeId = id;
    node.testedAt = 1000;
    node.nh = nh;
    node.nhBeforePowerTest = nh;
    node.category = category;
    for (int i = 0; i < HEALTH_ROUNDS_PER_TEST; ++i) node.nhRound[i] = node.nhRoundBeforePowerTest[i] = nh;
    node.tries = 10;
    node.avgLatency = 12.5;
    node.transmitTimes = true;
    node.minLatency = 10;
    node.maxLatency = 20;
    node.neighbors = neighbors;
    TestFrameResult frame{};
    frame.latency = 10;
    frame.lwrFound = 1;
    frame.lwr.speed = 3;
    node.frames.assign(10, frame);
    node.routes.push_back({frame.lwr, 60});
    return node;
  }

  // A Long Range node of the house, direct to controller 1: its frames' reports with the
  // controller's margin over its noise floor (forward) and the node's (reverse).
  static HealthNodeResult LongRangeNode(NodeId id, int nh, const char* category, int forwardMarginDb,
                                        int reverseMarginDb)
  {
    HealthNodeResult node = Node(1, nh, category, {});
    node.nodeId = id;
    node.longRange = true;
    node.neighbors.clear();
    node.routes.clear();
    for (TestFrameResult& frame : node.frames) {
      frame = TestFrameResult{};
      frame.latency = 9;
    }
    node.signal.reports = 60;
    node.signal.unusable = 1;
    ResultsLongRange& lr = node.lr;
    lr.controllerNodeId = 1;
    lr.withoutReverse = 2;
    lr.forwardSamples = 60;
    lr.reverseSamples = 58;
    lr.nodeTxPowerKnown = true;
    lr.nodeTxPowerDbm = 14;
    SignalLinkSummary& s = lr.summary;
    s.haveForward = s.haveNoise = s.haveMargin = true;
    s.noiseDbm = -100;
    s.medianDbm = -100 + forwardMarginDb;
    s.lowestDbm = s.medianDbm - 2;
    s.marginDb = forwardMarginDb;
    s.lowestMarginDb = forwardMarginDb - 2;
    s.haveReverse = s.haveReverseNoise = s.haveReverseMargin = true;
    s.reverseNoiseDbm = -98;
    s.reverseMedianDbm = -98 + reverseMarginDb;
    s.reverseLowestDbm = s.reverseMedianDbm - 1;
    s.reverseMarginDb = reverseMarginDb;
    s.worstMarginDb = std::min(forwardMarginDb, reverseMarginDb);
    s.verdict = SignalVerdictForMargin(s.worstMarginDb);
    return node;
  }

  // Radio figures of one link near-far: median ACK RSSI and the noise floor
  // (noise 0: not measured); the verdict from the margin.
  static ResultsSignalLink SignalLink(uint8_t nearNode, uint8_t farNode, int medianDbm, int noiseDbm)
  {
    ResultsSignalLink link;
    link.nearNode = nearNode;
    link.farNode = farNode;
    link.samples = 60;
    SignalLinkSummary& s = link.summary;
    s.haveForward = true;
    s.medianDbm = medianDbm;
    s.lowestDbm = medianDbm - 3;
    if (noiseDbm != 0) {
      s.haveNoise = s.haveMargin = true;
      s.noiseDbm = noiseDbm;
      s.marginDb = s.worstMarginDb = medianDbm - noiseDbm;
      s.lowestMarginDb = s.lowestDbm - noiseDbm;
      s.verdict = SignalVerdictForMargin(s.marginDb);
    }
    return link;
  }

  std::filesystem::path folder;
  std::string db;
};
