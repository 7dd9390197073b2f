// End-to-end timing of a full health test: the headless program runs as a child
// process against the simulator (served over loopback TCP by this process) and
// is measured from the outside: wall time, CPU time and peak resident memory.
//
// With --emulate, the simulator emulates wire time (115200 baud, 10 bits a byte)
// and radio time, and keeps the union of the intervals in which its line or its
// radio is busy; the run's wall time is printed as a ratio to that emulated time.
//
//   bench_health_full --program PATH [--network FILE] [--emulate] [--seed N]
//                     [--signal on|off] [--limit-seconds N] [--store-on-off]
//                     [--alerts-on-off PAIRS] [--run COMMAND]... [--no-db] [--no-html]
//
// With --store-on-off the program runs four times on the same simulator,
// alternating --no-db and its results store (kelvra.db, a fresh file each time):
// the shorter wall time of each kind, their ratio and the size of the database
// one full test made are printed (the machine is shared: the shorter run is the
// one least disturbed).
//
// With --alerts-on-off N the program runs 2N times, alternating without and with
// --alert-url pointing to a loopback receiver in this process (cpp-httplib, answers 204);
// which kind goes first alternates per pair. Printed: the median wall time of each kind,
// the median of the pairs' on/off ratios and the events the receiver took per run.
//
// --signal sets the network file's "signalReports" (a modern stick that sends
// the extended transmit status, or an old module), to compare the two.
// --no-db and --no-html are handed to the program (no results store; health
// reports without their HTML page and map), to show what each costs.
//
// Prints "key value" lines (run_all.sh turns them into its table). Exit 0 when
// the program ended with status 0 within the limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fstream>
#include <sstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

#include "sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// In the simulator's "status" reply.
constexpr const char* BENCH_BUSY_KEY = "emulated busy ms ";

struct Options {
  std::string program;
  std::string network;  // empty: the built-in demo house
  bool emulate = false;
  uint64_t seed = 1;
  int limitSeconds = 1800;
  std::vector<std::string> runs;
  bool storeOnOff = false;
  int alertPairs = 0;                     // --alerts-on-off
  std::string signal;                     // "", "on" or "off"
  std::vector<std::string> childOptions;  // --no-db, --no-html: handed to the program
};

struct ChildResult {
  bool finished = false;  // ended within the limit
  int status = -1;        // exit status, or 128 + signal
  double wallSeconds = 0;
  double cpuSeconds = 0;
  long peakRssKb = 0;
};

// Runs the program in `workDir` and waits for it at most `limitSeconds`
// (pidfd + poll); a program still running then is killed.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& workDir, int limitSeconds)
{
  ChildResult result;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(workDir.c_str()) != 0) _exit(126);
    const int devnull = ::open("/dev/null", O_RDONLY);
    const int out = ::open("headless.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    if (out >= 0) ::dup2(out, STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return result;
  const int pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
  pollfd fd{pidFd, POLLIN, 0};
  result.finished = pidFd >= 0 && ::poll(&fd, 1, limitSeconds * 1000) == 1;
  if (!result.finished) ::kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (pidFd >= 0) ::close(pidFd);
  result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.peakRssKb = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool ParseOptions(int argc, char** argv, Options& o)
{
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--program" && hasValue)
      o.program = argv[++i];
    else if (a == "--network" && hasValue)
      o.network = argv[++i];
    else if (a == "--seed" && hasValue)
      o.seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--limit-seconds" && hasValue)
      o.limitSeconds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--run" && hasValue)
      o.runs.push_back(argv[++i]);
    else if (a == "--emulate")
      o.emulate = true;
    else if (a == "--store-on-off")
      o.storeOnOff = true;
    else if (a == "--alerts-on-off" && hasValue)
      o.alertPairs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--no-db" || a == "--no-html")
      o.childOptions.push_back(a);
    else if (a == "--signal" && hasValue &&
             (std::strcmp(argv[i + 1], "on") == 0 || std::strcmp(argv[i + 1], "off") == 0))
      o.signal = argv[++i];
    else
      return false;
  }
  if (o.runs.empty()) o.runs.push_back("health-full");
  if (o.program.empty()) return false;
  // The program runs in a folder of its own: make its path absolute.
  if (char* full = ::realpath(o.program.c_str(), nullptr)) {
    o.program = full;
    std::free(full);
  }
  return true;
}

// Loads the network into `simulator` and serves it on a free loopback port (0: failed, said).
uint16_t StartSimulator(const Options& options, CSimulator& simulator)
{
  SimLoadResult loaded;
  if (options.signal.empty()) {
    loaded = options.network.empty() ? simulator.LoadDemoNetwork() : simulator.LoadNetworkFile(options.network);
  } else {
    std::string text = CSimulator::DemoNetworkJson();
    if (!options.network.empty()) {
      std::ifstream in(options.network);
      std::stringstream read;
      read << in.rdbuf();
      text = read.str();
    }
    nlohmann::json net = nlohmann::json::parse(text, nullptr, false);
    if (net.is_discarded() || !net.contains("controller")) {
      std::fprintf(stderr, "%s: not a network file\n", options.network.c_str());
      return 0;
    }
    net["controller"]["signalReports"] = options.signal == "on";
    loaded = simulator.LoadNetworkText(net.dump(), options.network.empty() ? "demo house" : options.network);
  }
  if (!loaded.ok) {
    std::fprintf(stderr, "%s\n", loaded.error.c_str());
    return 0;
  }
  simulator.SetSeed(options.seed);
  const uint16_t port = simulator.StartTcp(0);
  if (port == 0) {
    std::fprintf(stderr, "simulator: %s\n", simulator.LastError().c_str());
    return 0;
  }
  if (options.emulate) {
    simulator.Control("emulate wire on");
    simulator.Control("emulate radio on");
  }
  return port;
}

double Median(std::vector<double> values)
{
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// The alerts on / off comparison: the receiver runs here for the whole comparison.
int CompareAlerts(const Options& options, std::vector<std::string> argvChild, const std::string& workDir)
{
  std::atomic<int> taken{0};
  httplib::Server receiver;
  receiver.Post("/hook", [&](const httplib::Request&, httplib::Response& response) {
    ++taken;
    response.status = 204;
  });
  const int port = receiver.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "receiver: no port\n");
    return 2;
  }
  std::thread serving([&] { receiver.listen_after_bind(); });
  const std::string portArgument = *(std::find(argvChild.begin(), argvChild.end(), "--port") + 1);
  std::vector<std::string> withAlerts = argvChild;
  withAlerts.insert(withAlerts.begin() + 1, {"--alert-url", "http://127.0.0.1:" + std::to_string(port) + "/hook"});
  const std::string db = workDir + "/kelvra.db";
  std::vector<double> offWall, onWall, ratios, onCpu, offCpu;
  std::vector<int> events;
  bool ok = true;
  for (int pair = 0; pair < options.alertPairs; ++pair) {
    double wall[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const bool on = (pair + k) % 2 == 1;  // pairs alternate which kind runs first
      ::unlink(db.c_str());
      // A fresh simulator per run: every run meets the same network in the same state.
      CSimulator simulator;
      const uint16_t simPort = StartSimulator(options, simulator);
      if (simPort == 0) {
        ok = false;
        continue;
      }
      std::vector<std::string> run = on ? withAlerts : argvChild;
      std::replace(run.begin(), run.end(), portArgument, "tcp://127.0.0.1:" + std::to_string(simPort));
      const int before = taken.load();
      const ChildResult r = RunChild(run, workDir, options.limitSeconds);
      simulator.Stop();
      ok = ok && r.finished && r.status == 0;
      wall[on ? 1 : 0] = r.wallSeconds;
      (on ? onCpu : offCpu).push_back(r.cpuSeconds);
      if (on) events.push_back(taken.load() - before);
      std::printf("alerts_%s_run_wall_s %.2f\n", on ? "on" : "off", r.wallSeconds);
      std::fflush(stdout);
    }
    offWall.push_back(wall[0]);
    onWall.push_back(wall[1]);
    ratios.push_back(wall[0] > 0 ? wall[1] / wall[0] : 0.0);
  }
  receiver.stop();
  serving.join();
  std::printf("alerts_pairs %d\n", options.alertPairs);
  std::printf("alerts_off_wall_median_s %.2f\n", Median(offWall));
  std::printf("alerts_on_wall_median_s %.2f\n", Median(onWall));
  std::printf("alerts_off_cpu_median_s %.2f\n", Median(offCpu));
  std::printf("alerts_on_cpu_median_s %.2f\n", Median(onCpu));
  std::printf("alerts_wall_ratio_median %.3f\n", Median(ratios));
  std::printf("alerts_events_per_run");
  for (int n : events) std::printf(" %d", n);
  std::printf("\n");
  std::printf("alerts_all_exit_0 %d\n", ok ? 1 : 0);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: bench_health_full --program PATH [--network FILE] [--emulate] [--seed N]\n"
                 "                         [--signal on|off] [--limit-seconds N] [--store-on-off]\n"
                 "                         [--alerts-on-off PAIRS] [--run COMMAND]... [--no-db] [--no-html]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  CSimulator simulator;
  const uint16_t simPort = StartSimulator(options, simulator);
  if (simPort == 0) return 2;
  const uint16_t port = simPort;

  char workDir[] = "/tmp/kt-bench-XXXXXX";
  if (::mkdtemp(workDir) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  ChildResult storeOn;
  std::vector<std::string> argvChild = {
      options.program, "--headless", "--port", "tcp://127.0.0.1:" + std::to_string(port), "--log-dir", workDir};
  argvChild.insert(argvChild.begin() + 1, options.childOptions.begin(), options.childOptions.end());
  for (const std::string& run : options.runs) {
    argvChild.push_back("--run");
    argvChild.push_back(run);
  }
  if (options.alertPairs > 0) {
    simulator.Stop();
    const int code = CompareAlerts(options, argvChild, workDir);
    std::printf("work_dir %s\n", workDir);
    return code;
  }
  ChildResult off;
  double dbKb = 0;
  if (options.storeOnOff) {
    std::vector<std::string> withoutStore = argvChild;
    withoutStore.insert(withoutStore.begin() + 1, "--no-db");
    const std::string db = std::string(workDir) + "/kelvra.db";
    ChildResult on;
    for (int round = 0; round < 2; ++round) {
      const ChildResult a = RunChild(withoutStore, workDir, options.limitSeconds);
      ::unlink(db.c_str());
      const ChildResult b = RunChild(argvChild, workDir, options.limitSeconds);
      struct stat info = {};
      if (::stat(db.c_str(), &info) == 0) dbKb = double(info.st_size) / 1024.0;
      if (round == 0 || a.wallSeconds < off.wallSeconds) off = a;
      if (round == 0 || b.wallSeconds < on.wallSeconds) on = b;
    }
    off.finished = off.finished && on.finished;
    storeOn = on;
  }
  const ChildResult r = options.storeOnOff ? storeOn : RunChild(argvChild, workDir, options.limitSeconds);
  const std::string status = simulator.Control("status");
  simulator.Stop();

  std::printf("exit_status %d\n", r.finished ? r.status : -1);
  std::printf("wall_s %.2f\n", r.wallSeconds);
  std::printf("cpu_s %.2f\n", r.cpuSeconds);
  std::printf("peak_rss_mb %.1f\n", double(r.peakRssKb) / 1024.0);
  if (options.emulate) {
    const size_t at = status.find(BENCH_BUSY_KEY);
    const double busy = at == std::string::npos
                            ? 0.0
                            : std::strtod(status.c_str() + at + std::strlen(BENCH_BUSY_KEY), nullptr) / 1000.0;
    std::printf("emulated_busy_s %.2f\n", busy);
    std::printf("ratio_to_emulated %.3f\n", busy > 0 ? r.wallSeconds / busy : 0.0);
  }
  // The simulator's line counters: retransmitted frames and CANs show a run that went wrong on the line.
  const size_t counters = status.find("frames received");
  if (counters != std::string::npos) {
    std::printf("sim_line %s\n", status.substr(counters, status.find('\n', counters) - counters).c_str());
  }
  if (options.storeOnOff) {
    std::printf("store_off_exit_status %d\n", off.finished ? off.status : -1);
    std::printf("store_off_wall_s %.2f\n", off.wallSeconds);
    std::printf("store_on_wall_s %.2f\n", r.wallSeconds);
    std::printf("store_off_cpu_s %.2f\n", off.cpuSeconds);
    std::printf("store_on_cpu_s %.2f\n", r.cpuSeconds);
    std::printf("store_off_peak_rss_mb %.1f\n", double(off.peakRssKb) / 1024.0);
    std::printf("store_cpu_ratio %.3f\n", off.cpuSeconds > 0 ? r.cpuSeconds / off.cpuSeconds : 0.0);
    std::printf("store_wall_ratio %.3f\n", off.wallSeconds > 0 ? r.wallSeconds / off.wallSeconds : 0.0);
    std::printf("store_db_kb %.0f\n", dbKb);
  }
  std::printf("work_dir %s\n", workDir);
  return r.finished && r.status == 0 ? 0 : 1;
}
