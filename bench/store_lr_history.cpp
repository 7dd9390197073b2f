// `history` of one node over many stored full tests of lr-1000 (50 classic nodes
// 2..51 and 1000 Long Range nodes 256..1255, every 13th LR node a battery sensor
// that the test skips): a generator writes N tests through the store's own
// statements (frames, routes, both directions' LR figures), then `history` of an LR
// node, of a classic node, and `compare` of the last two tests are timed through
// the command functions the front ends call (median and worst of their repeats).
//
//   bench_store_lr_history [--runs N] [--repeats N] [--db TARGET] [--keep]
//
// TARGET: a database file or a postgresql:// address (default: a new SQLite file).
// Prints "key value" lines: runs, node_rows, generate_s, db_mb (SQLite),
// history_lr_median_ms, history_lr_max_ms, history_classic_..., compare_..., and the
// process CPU time of the LR node's `history` (history_lr_cpu_...: wall over CPU shows
// how much of a figure is waiting for a core on a loaded machine).
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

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

constexpr int LR_FIRST = 256, LR_COUNT = 1000, LR_NODE = 300, CLASSIC_NODE = 5;

void Rate(HealthNodeResult& node, int nh)
{
  node.nh = nh;
  node.nhBeforePowerTest = nh;
  node.category = nh >= 8 ? "GREEN" : nh >= 4 ? "YELLOW" : nh >= 1 ? "RED" : "FAILED";
  for (int i = 0; i < HEALTH_ROUNDS_PER_TEST; ++i) node.nhRound[i] = node.nhRoundBeforePowerTest[i] = nh;
  node.tries = 10;
  node.per = 10 - nh;
  node.transmitTimes = true;
  node.minLatency = 10;
  node.maxLatency = 30;
}

HealthNodeResult ClassicNode(uint8_t nodeId, int run)
{
  HealthNodeResult node;
  node.nodeId = nodeId;
  node.testedAt = 1700000000 + run * 3600;
  Rate(node, (nodeId * 7 + run) % 11);
  node.avgLatency = 10 + run % 7;
  node.neighbors = {1, static_cast<uint8_t>(nodeId - 1), static_cast<uint8_t>(nodeId + 1)};
  TestFrameResult frame{};
  frame.latency = 10;
  frame.lwrFound = 1;
  frame.lwr.repeaters[0] = static_cast<uint8_t>(nodeId > 11 ? nodeId - 10 : 0);
  frame.lwr.speed = 3;
  node.frames.assign(10, frame);
  node.routes.push_back({frame.lwr, 60});
  return node;
}

HealthNodeResult LongRangeNode(NodeId nodeId, int run)
{
  HealthNodeResult node;
  node.nodeId = nodeId;
  node.longRange = true;
  node.testedAt = 1700000000 + run * 3600;
  const int i = nodeId - LR_FIRST;
  Rate(node, i % 97 == 96 ? 0 : i % 31 == 30 ? 7 : 10);
  node.avgLatency = 14 + run % 5;
  TestFrameResult frame{};
  frame.latency = 14;
  node.frames.assign(10, frame);
  node.signal.reports = 60;
  ResultsLongRange& lr = node.lr;
  lr.controllerNodeId = 1;
  lr.forwardSamples = lr.reverseSamples = 60;
  lr.nodeTxPowerKnown = true;
  lr.nodeTxPowerDbm = 14;
  SignalLinkSummary& s = lr.summary;
  const int margin = 30 - i % 25;
  s.haveForward = s.haveNoise = s.haveMargin = s.haveReverse = s.haveReverseNoise = s.haveReverseMargin = true;
  s.noiseDbm = s.reverseNoiseDbm = -100;
  s.medianDbm = s.reverseMedianDbm = -100 + margin;
  s.lowestDbm = s.reverseLowestDbm = -102 + margin;
  s.marginDb = s.reverseMarginDb = s.worstMarginDb = margin;
  s.lowestMarginDb = margin - 2;
  s.verdict = SignalVerdictForMargin(margin);
  return node;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the whole process (the store's own thread included), in ms.
double ProcessCpuMs()
{
  timespec t = {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

void Report(const char* name, std::vector<double> samples)
{
  std::sort(samples.begin(), samples.end());
  std::printf("%s_median_ms %.2f\n", name, samples[samples.size() / 2]);
  std::printf("%s_max_ms %.2f\n", name, samples.back());
}

}  // namespace

int main(int argc, char** argv)
{
  int runs = 100, repeats = 21;
  bool keep = false;
  std::string target;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::max(2, std::atoi(argv[++i]));
    else if (a == "--repeats" && i + 1 < argc)
      repeats = std::max(1, std::atoi(argv[++i]));
    else if (a == "--db" && i + 1 < argc)
      target = argv[++i];
    else if (a == "--keep")
      keep = true;
    else {
      std::fprintf(stderr, "usage: bench_store_lr_history [--runs N] [--repeats N] [--db TARGET] [--keep]\n");
      return 2;
    }
  }
  char folder[] = "/tmp/kt-bench-lr-store-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 2;
  const bool ownFile = target.empty();
  const std::string path = ownFile ? std::string(folder) + "/kelvra.db" : target;
  const ResultsNetwork farm{"C0FFEE01", 1};

  // The generator writes in one transaction; the program writes one per node.
  long long nodeRows = 0;
  const auto generateStart = Clock::now();
  {
    std::string error;
    StoreConnection db = Store_Connect(path, false, error);
    if (!db.session || !Store_PrepareSchema(db, false).ok) {
      std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), error.c_str());
      return 2;
    }
    soci::transaction transaction(*db.session);
    for (int run = 0; run < runs; ++run) {
      const long long at = 1700000000LL + run * 3600LL;
      const long long runId = Store_InsertRun(db, farm, "health", "full", at, 40);
      for (int nodeId = 2; nodeId <= 51; ++nodeId, ++nodeRows)
        Store_InsertNode(db, runId, ClassicNode(static_cast<uint8_t>(nodeId), run));
      for (int i = 0; i < LR_COUNT; ++i) {
        if (i % 13 == 12) continue;  // a battery sensor: not tested
        Store_InsertNode(db, runId, LongRangeNode(static_cast<NodeId>(LR_FIRST + i), run));
        ++nodeRows;
      }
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
  std::vector<double> lrHistory, lrHistoryCpu, classicHistory, compare;
  bool ok = true;
  for (int i = 0; i < repeats; ++i) {
    auto start = Clock::now();
    const double cpuStart = ProcessCpuMs();
    StoreCommandResult lr = StoreCommand_History(&store, LR_NODE, runs);
    lrHistory.push_back(Ms(Clock::now() - start));
    lrHistoryCpu.push_back(ProcessCpuMs() - cpuStart);
    // The title, the column heads, a row per run, the margins' title and a row per run.
    ok = lr.ok && lr.lines.size() == static_cast<size_t>(3 + 2 * runs) && ok;
    start = Clock::now();
    ok = StoreCommand_History(&store, CLASSIC_NODE, runs).ok && ok;
    classicHistory.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    ok = StoreCommand_Compare(&store, 0, 0).ok && ok;
    compare.push_back(Ms(Clock::now() - start));
  }
  store.Close();
  std::printf("runs %d\n", runs);
  std::printf("node_rows %lld\n", nodeRows);
  std::printf("generate_s %.2f\n", generateSeconds);
  if (ownFile) {
    struct stat info = {};
    ::stat(path.c_str(), &info);
    std::printf("db_mb %.1f\n", double(info.st_size) / (1024.0 * 1024.0));
  }
  Report("history_lr", lrHistory);
  Report("history_lr_cpu", lrHistoryCpu);
  Report("history_classic", classicHistory);
  Report("compare", compare);
  if (!keep)
    std::filesystem::remove_all(folder);
  else if (ownFile)
    std::printf("db %s\n", path.c_str());
  return ok ? 0 : 1;
}
