// The web front end under load: a full health test of a network (default grid-232) run by
// `kelvratools serve` (a child process, the simulator built in) while 50 browsers watch the
// live stream, against the same test with one watcher; the server's memory; and the latency
// of GET /api/nodes with 20 clients asking at once.
//
//   bench_web_serve --program PATH [--network FILE] [--clients 50] [--runs 2]
//                   [--latency-clients 20] [--latency-seconds 10] [--stream gathered|each]
//
// The watchers read the stream as the dashboard page does (/api/events?batched=1);
// --stream each reads the form with one event per change (/api/events).
//
// Each run starts a fresh program. The wall time is from the accepted POST of health-full to
// the stream's "command done" event, seen by one extra watcher that every run has. Runs
// alternate (none, 50, none, 50, ...); the shortest of each kind is taken (the machine is
// shared: the shortest is the least disturbed). Latency: after the last run's test, with its
// watchers still connected, each client asks in turn at a pace that keeps the address under
// the server's request-rate bound (100 a second); p50/p99/max of every answer.
//
// Prints "key value" lines. Exit 0 when every run ended with the test done.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto BENCH_TEST_LIMIT = std::chrono::minutes(10);
constexpr double BENCH_RATE_PER_ADDRESS = 90;  // below the server's 100 a second

struct Options {
  std::string program;
  std::string network = "tests/networks/grid-232.json";
  int clients = 50;
  int runs = 2;
  int latencyClients = 20;
  int latencySeconds = 10;
  std::string streamPath = "/api/events?batched=1";
};

// The program with its output on a pipe; SIGTERM and reaped at the end.
class CChild {
 public:
  explicit CChild(const std::vector<std::string>& args)
  {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
    drain_ = std::thread([this] {
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(out_, buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> guard(lock_);
        if (text_.size() < 65536) text_.append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
      }
    });
  }
  ~CChild()
  {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (drain_.joinable()) drain_.join();
    if (out_ >= 0) ::close(out_);
  }
  bool WaitFor(const std::regex& pattern, std::smatch& match, std::chrono::seconds bound)
  {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, bound, [&] {
      copy_ = text_;
      return std::regex_search(copy_, match, pattern);
    });
  }
  // CPU time the program used so far (user + system, seconds).
  double CpuSeconds() const
  {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  // Resident and peak resident memory now (kB).
  std::pair<long, long> Memory() const
  {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    long rss = -1, hwm = -1;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
      if (line.rfind("VmHWM:", 0) == 0) hwm = std::stol(line.substr(6));
    }
    return {rss, hwm};
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::thread drain_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string text_, copy_;
};

// One live-stream client on its own thread: counts events, notes the command's end.
class CWatcher {
 public:
  CWatcher(int port, const std::string& path) : client_("127.0.0.1", port)
  {
    client_.set_read_timeout(60);
    thread_ = std::thread([this, path] {
      client_.Get(path, [this](const char* data, size_t size) {
        std::lock_guard<std::mutex> guard(lock_);
        bytes_ += static_cast<long>(size);
        // Only the new bytes are searched for an event's end (a gathered event spans many reads).
        size_t at, from = 0, scan = scanned_ > 0 ? scanned_ - 1 : 0;
        pending_.append(data, size);
        while ((at = pending_.find("\n\n", scan)) != std::string::npos) {
          ++events_;
          const std::string_view block(pending_.data() + from, at - from);
          const std::string_view head = block.substr(0, 48);  // "id: N\nevent: TYPE\n"
          if (head.find("event: status") != std::string_view::npos) connected_ = true;
          if (head.find("event: command") != std::string_view::npos &&
              block.find("\"state\":\"done\"") != std::string_view::npos)
            done_ = true;
          from = scan = at + 2;
        }
        pending_.erase(0, from);
        scanned_ = pending_.size();
        changed_.notify_all();
        return !stopping_;
      });
    });
  }
  ~CWatcher()
  {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    client_.stop();
    thread_.join();
  }
  bool WaitConnected(std::chrono::seconds bound)
  {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, bound, [&] { return connected_; });
  }
  bool WaitDone(std::chrono::minutes bound)
  {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, bound, [&] { return done_; });
  }
  long Events() const
  {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  long Bytes() const
  {
    std::lock_guard<std::mutex> guard(lock_);
    return bytes_;
  }

 private:
  httplib::Client client_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::string pending_;
  size_t scanned_ = 0;  // bytes of pending_ already searched
  long events_ = 0, bytes_ = 0;
  bool connected_ = false, done_ = false, stopping_ = false;
  std::thread thread_;
};

struct RunResult {
  bool ok = false;
  double wallSeconds = 0;
  double cpuSeconds = 0;  // the program's, over the test
  long rssKb = 0, peakKb = 0;
  long eventsPerWatcher = 0;
  long bytesPerWatcher = 0;
  std::vector<double> latenciesMs;
  int latencyRefused = 0;
};

RunResult Run(const Options& options, int watchers, bool measureLatency)
{
  RunResult result;
  const fs::path dir = fs::temp_directory_path() / ("kt_bench_web_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    CChild program({options.program, "serve", "--simulate=" + options.network, "--listen", "127.0.0.1:0", "--log-dir",
                    dir.string(), "--no-db"});
    std::smatch serving, token;
    if (!program.WaitFor(std::regex(R"(Serving on http://127\.0\.0\.1:(\d+)/)"), serving, std::chrono::seconds(60)) ||
        !program.WaitFor(std::regex(R"(Access token .*: ([0-9a-f]{64}))"), token, std::chrono::seconds(5))) {
      std::fprintf(stderr, "the program did not start\n");
      return result;
    }
    const int port = std::stoi(serving[1]);
    const std::string bearer = "Bearer " + token[1].str();
    CWatcher control(port, options.streamPath);
    std::vector<std::unique_ptr<CWatcher>> crowd;
    for (int i = 0; i < watchers; ++i) crowd.push_back(std::make_unique<CWatcher>(port, options.streamPath));
    control.WaitConnected(std::chrono::seconds(30));
    for (auto& watcher : crowd) watcher->WaitConnected(std::chrono::seconds(30));

    httplib::Client client("127.0.0.1", port);
    const double cpuBefore = program.CpuSeconds();
    const auto start = Clock::now();
    auto res =
        client.Post("/api/commands", {{"Authorization", bearer}}, R"({"command":"health-full"})", "application/json");
    if (!res || res->status != 202) {
      std::fprintf(stderr, "health-full not started\n");
      return result;
    }
    result.ok = control.WaitDone(BENCH_TEST_LIMIT);
    result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.cpuSeconds = program.CpuSeconds() - cpuBefore;
    result.eventsPerWatcher = control.Events();
    result.bytesPerWatcher = control.Bytes();

    if (measureLatency) {
      std::mutex lock;
      std::vector<std::thread> askers;
      const auto period = std::chrono::duration<double>(options.latencyClients / BENCH_RATE_PER_ADDRESS);
      const auto end = Clock::now() + std::chrono::seconds(options.latencySeconds);
      for (int i = 0; i < options.latencyClients; ++i)
        askers.emplace_back([&, i] {
          httplib::Client asker("127.0.0.1", port);
          auto next = Clock::now() + std::chrono::duration_cast<Clock::duration>(period * i / options.latencyClients);
          while (next < end) {
            std::this_thread::sleep_until(next);  // the pace of one client
            next += std::chrono::duration_cast<Clock::duration>(period);
            const auto asked = Clock::now();
            auto answer = asker.Get("/api/nodes");
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
            std::lock_guard<std::mutex> guard(lock);
            if (answer && answer->status == 200)
              result.latenciesMs.push_back(ms);
            else
              ++result.latencyRefused;
          }
        });
      for (auto& asker : askers) asker.join();
    }
    const auto memory = program.Memory();
    result.rssKb = memory.first;
    result.peakKb = memory.second;
  }
  fs::remove_all(dir);
  return result;
}

double Percentile(std::vector<double> values, double share)
{
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(share * values.size()))];
}

}  // namespace

int main(int argc, char** argv)
{
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    auto value = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (word == "--program")
      options.program = value();
    else if (word == "--network")
      options.network = value();
    else if (word == "--clients")
      options.clients = std::stoi(value());
    else if (word == "--runs")
      options.runs = std::stoi(value());
    else if (word == "--latency-clients")
      options.latencyClients = std::stoi(value());
    else if (word == "--latency-seconds")
      options.latencySeconds = std::stoi(value());
    else if (word == "--stream") {
      const std::string form = value();
      if (form != "gathered" && form != "each") {
        std::fprintf(stderr, "--stream gathered|each\n");
        return 2;
      }
      options.streamPath = form == "each" ? "/api/events" : "/api/events?batched=1";
    } else {
      std::fprintf(stderr, "unknown option %s\n", word.c_str());
      return 2;
    }
  }
  if (options.program.empty()) {
    std::fprintf(stderr, "usage: bench_web_serve --program PATH [--network FILE] ...\n");
    return 2;
  }
  double bestNone = 0, bestCrowd = 0;
  RunResult none, crowd;
  bool ok = true;
  for (int run = 0; run < options.runs; ++run) {
    RunResult quiet = Run(options, 0, false);
    RunResult watched = Run(options, options.clients, run + 1 == options.runs);
    ok = ok && quiet.ok && watched.ok;
    std::printf("run%d_wall_s_none %.2f\nrun%d_wall_s_%d_clients %.2f\n", run + 1, quiet.wallSeconds, run + 1,
                options.clients, watched.wallSeconds);
    std::printf("run%d_server_cpu_s_none %.2f\nrun%d_server_cpu_s_%d_clients %.2f\n", run + 1, quiet.cpuSeconds,
                run + 1, options.clients, watched.cpuSeconds);
    if (quiet.ok && (bestNone == 0 || quiet.wallSeconds < bestNone)) bestNone = quiet.wallSeconds, none = quiet;
    if (watched.ok && (bestCrowd == 0 || watched.wallSeconds < bestCrowd)) bestCrowd = watched.wallSeconds;
    if (run + 1 == options.runs) crowd = watched;
  }
  std::printf("wall_s_none %.2f\nwall_s_%d_clients %.2f\n", bestNone, options.clients, bestCrowd);
  if (bestNone > 0 && bestCrowd > 0) std::printf("wall_ratio %.3f\n", bestCrowd / bestNone);
  std::printf("stream %s\n", options.streamPath.c_str());
  std::printf("events_per_watcher %ld\nbytes_per_watcher %ld\n", crowd.eventsPerWatcher, crowd.bytesPerWatcher);
  std::printf("server_rss_kb_none %ld\nserver_peak_kb_none %ld\n", none.rssKb, none.peakKb);
  std::printf("server_rss_kb_%d_clients %ld\nserver_peak_kb_%d_clients %ld\n", options.clients, crowd.rssKb,
              options.clients, crowd.peakKb);
  std::printf("nodes_latency_samples %zu\nnodes_latency_refused %d\n", crowd.latenciesMs.size(),
              crowd.latencyRefused);
  std::printf("nodes_latency_ms_p50 %.2f\nnodes_latency_ms_p99 %.2f\nnodes_latency_ms_max %.2f\n",
              Percentile(crowd.latenciesMs, 0.50), Percentile(crowd.latenciesMs, 0.99),
              Percentile(crowd.latenciesMs, 1.0));
  std::printf("ended %s\n", ok ? "every test done" : "a run did not finish (figures above are of the runs that did)");
  return ok ? 0 : 1;
}
