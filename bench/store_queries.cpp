// Speed of the history queries on a large store: a generator writes N full tests
// of the demo house (10 nodes each, with frames, routes and link results), then
// `history NODE` and `compare` are timed (median and worst of their repeats).
//
//   bench_store_queries [--runs N] [--repeats N] [--keep]
//
// Prints "key value" lines: generate_s, db_mb, history_median_ms, history_max_ms,
// compare_median_ms, compare_max_ms.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/results_store.h"
#include "store/store_commands.h"
#include "store/store_schema.h"
#include "store/store_writes.h"

namespace {

using Clock = std::chrono::steady_clock;

// Node ids written in every generated test; node 12's neighbour list below names 11 in place of
// 13.
const uint8_t DEMO_NODES[] = {2, 3, 4, 5, 6, 7, 8, 10, 11, 12};

// Builds one node's result for a run, with figures that vary by node and run. nh = (nodeId * 7 +
// run) % 11, so node 5 in run 3 gets 38 % 11 = 5, category YELLOW, per 5.
HealthNodeResult GeneratedNode(uint8_t nodeId, int run)
{
  HealthNodeResult node;
  node.nodeId = nodeId;
  // Each run is stamped one hour (3600 s) after the one before.
  node.testedAt = 1700000000 + run * 3600;
  node.nh = (nodeId * 7 + run) % 11;
  node.nhBeforePowerTest = node.nh;
  node.category = node.nh >= 8 ? "GREEN" : node.nh >= 4 ? "YELLOW" : node.nh >= 1 ? "RED" : "FAILED";
  for (int i = 0; i < HEALTH_ROUNDS_PER_TEST; ++i) node.nhRound[i] = node.nhRoundBeforePowerTest[i] = node.nh;
  node.tries = 10;
  node.per = 10 - node.nh;
  node.avgLatency = 10 + run % 7;
  node.transmitTimes = true;
  node.minLatency = 10;
  node.maxLatency = 30;
  node.neighbors = {1, 2, 3, static_cast<uint8_t>(nodeId == 12 ? 11 : nodeId + 1)};
  TestFrameResult frame{};
  frame.latency = 10;
  frame.lwrFound = 1;
  // Runs 0, 3, 6 and so on have a direct route, and the others go through node 3, so history sees
  // the route change.
  frame.lwr.repeaters[0] = static_cast<uint8_t>(run % 3 == 0 ? 0 : 3);
  frame.lwr.speed = 3;
  node.frames.assign(10, frame);
  node.routes.push_back({frame.lwr, 60});
  PowerLevelTestResult link{};
  link.source = 1;
  link.destination = nodeId;
  link.powerLevel = 6;
  link.acknowledged = 10;
  link.frames = 10;
  link.status = 17;
  node.links.push_back(link);
  return node;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(const char* name, std::vector<double> samples)
{
  std::sort(samples.begin(), samples.end());
  // The median is the middle element after sorting; with an even count it is the upper of the two
  // middle values. repeats is at least 1, so samples is never empty.
  std::printf("%s_median_ms %.2f\n", name, samples[samples.size() / 2]);
  std::printf("%s_max_ms %.2f\n", name, samples.back());
}

}  // namespace

int main(int argc, char** argv)
{
  int runs = 1000, repeats = 21;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::max(2, std::atoi(argv[++i]));
    else if (a == "--repeats" && i + 1 < argc)
      repeats = std::max(1, std::atoi(argv[++i]));
    else if (a == "--keep")
      keep = true;
    else {
      std::fprintf(stderr, "usage: bench_store_queries [--runs N] [--repeats N] [--keep]\n");
      return 2;
    }
  }
  // mkdtemp replaces the XXXXXX in place, so folder then holds the name of the directory it
  // created.
  char folder[] = "/tmp/kt-bench-store-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 2;
  const std::string path = std::string(folder) + "/kelvra.db";
  const ResultsNetwork house{"C0FFEE01", 1};

  // The generator writes in one transaction; the program writes one per node.
  const auto generateStart = Clock::now();
  {
    std::string error;
    StoreConnection db = Store_Connect(path, false, error);
    if (!db.session || !Store_PrepareSchema(db, false).ok) {
      std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), error.c_str());
      return 2;
    }
    // Nothing is committed until every run is written, so generate_s includes the single final
    // commit.
    soci::transaction transaction(*db.session);
    for (int run = 0; run < runs; ++run) {
      const long long at = 1700000000LL + run * 3600LL;
      // Each run is opened, its ten nodes inserted, and then it is ended as completed 600 s after
      // it started.
      const long long runId = Store_InsertRun(db, house, "health", "full", at, 6);
      for (uint8_t nodeId : DEMO_NODES) Store_InsertNode(db, runId, GeneratedNode(nodeId, run));
      Store_EndRun(db, runId, "completed", at + 600);
    }
    transaction.commit();
  }
  const double generateSeconds = std::chrono::duration<double>(Clock::now() - generateStart).count();

  CResultsStore store;
  std::string message;
  if (!store.Open(path, message)) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 2;
  }
  std::vector<double> history, compare;
  // ok stays false once any query fails. Each call comes before && ok, so every repeat still runs
  // and is timed, and the exit code reports the failure.
  bool ok = true;
  for (int i = 0; i < repeats; ++i) {
    auto start = Clock::now();
    ok = StoreCommand_History(&store, 5, STORE_HISTORY_DEFAULT).ok && ok;
    history.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    ok = StoreCommand_Compare(&store, 0, 0).ok && ok;
    compare.push_back(Ms(Clock::now() - start));
  }
  store.Close();
  struct stat info = {};
  ::stat(path.c_str(), &info);
  std::printf("runs %d\n", runs);
  std::printf("generate_s %.2f\n", generateSeconds);
  std::printf("db_mb %.1f\n", double(info.st_size) / (1024.0 * 1024.0));
  Report("history", history);
  Report("compare", compare);
  if (!keep)
    std::filesystem::remove_all(folder);
  else
    std::printf("db %s\n", path.c_str());
  return ok ? 0 : 1;
}
