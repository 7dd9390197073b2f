// End-to-end timing of a full health test: the headless program runs as a child
// process against the simulator (served over loopback TCP by this process) and
// is measured from the outside: wall time, CPU time and peak resident memory.
//
// With --emulate, wire and radio time are emulated and every byte passes a relay
// here that counts it; the emulated time is the line time of those bytes at
// 115200 baud (10 bits a byte) plus the transmit times that the module reports
// in its ZW_SendData completions. The run's wall time is printed as a ratio to
// that emulated time.
//
//   bench_health_full --program PATH [--network FILE] [--emulate] [--seed N]
//                     [--limit-seconds N] [--run COMMAND]...
//
// Prints "key value" lines (run_all.sh turns them into its table). Exit 0 when
// the program ended with status 0 within the limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/frame.h"
#include "sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double BENCH_WIRE_SECONDS_PER_BYTE = 10.0 / 115200.0;
constexpr uint8_t BENCH_FUNC_SEND_DATA = 0x13;

struct Options {
  std::string program;
  std::string network;  // empty: the built-in demo house
  bool emulate = false;
  uint64_t seed = 1;
  int limitSeconds = 1800;
  std::vector<std::string> runs;
};

int ListenLoopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

int ConnectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n <= 0) return false;
    bytes += n;
    count -= size_t(n);
  }
  return true;
}

// Passes bytes between the program and the simulator, counting them and the
// transmit time of every ZW_SendData completion the module sends. Owned and
// joined by main.
class CCountingRelay {
 public:
  bool Start(uint16_t simulatorPort) {
    simulatorPort_ = simulatorPort;
    listenFd_ = ListenLoopback(port_);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (listenFd_ < 0 || stopFd_ < 0) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t w = ::write(stopFd_, &one, sizeof one);
      thread_.join();
    }
    for (int fd : {listenFd_, stopFd_})
      if (fd >= 0) ::close(fd);
    listenFd_ = stopFd_ = -1;
  }
  uint16_t Port() const { return port_; }
  uint64_t Bytes() const { return bytes_.load(); }
  uint64_t RadioTensOfMs() const { return radioTens_.load(); }

 private:
  void Run() {
    int host = -1, module = -1;
    uint8_t buffer[4096];
    for (;;) {
      pollfd fds[3] = {{stopFd_, POLLIN, 0}, {host < 0 ? listenFd_ : host, POLLIN, 0}, {module, POLLIN, 0}};
      if (::poll(fds, module < 0 ? 2 : 3, -1) < 0) continue;
      if (fds[0].revents) break;
      if (host < 0) {
        if (fds[1].revents & POLLIN) {
          host = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
          module = host < 0 ? -1 : ConnectLoopback(simulatorPort_);
          if (module < 0 && host >= 0) {
            ::close(host);
            host = -1;
          }
        }
        continue;
      }
      if (fds[1].revents) {
        const ssize_t n = ::read(host, buffer, sizeof buffer);
        if (n <= 0 || !WriteAll(module, buffer, size_t(n))) break;
        bytes_ += uint64_t(n);
      }
      if (fds[2].revents) {
        const ssize_t n = ::read(module, buffer, sizeof buffer);
        if (n <= 0 || !WriteAll(host, buffer, size_t(n))) break;
        bytes_ += uint64_t(n);
        CountRadioTime(buffer, size_t(n));
      }
    }
    for (int fd : {host, module})
      if (fd >= 0) ::close(fd);
  }
  // [LEN][REQ][0x13][callback id][status][time high][time low]
  void CountRadioTime(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (fromModule_.Feed(bytes[i]) != RxEvent::Frame) continue;
      const uint8_t* f = fromModule_.Frame();
      if (fromModule_.Length() >= 7 && f[1] == FRAME_TYPE_REQ && f[2] == BENCH_FUNC_SEND_DATA)
        radioTens_ += uint64_t(f[5]) * 256u + f[6];
    }
  }

  uint16_t simulatorPort_ = 0;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> radioTens_{0};
  FrameReceiver fromModule_;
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
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& workDir, int limitSeconds) {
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

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--program" && hasValue) o.program = argv[++i];
    else if (a == "--network" && hasValue) o.network = argv[++i];
    else if (a == "--seed" && hasValue) o.seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--limit-seconds" && hasValue) o.limitSeconds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--run" && hasValue) o.runs.push_back(argv[++i]);
    else if (a == "--emulate") o.emulate = true;
    else return false;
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

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: bench_health_full --program PATH [--network FILE] [--emulate] [--seed N]\n"
                 "                         [--limit-seconds N] [--run COMMAND]...\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  CSimulator simulator;
  SimLoadResult loaded = options.network.empty() ? simulator.LoadDemoNetwork()
                                                 : simulator.LoadNetworkFile(options.network);
  if (!loaded.ok) {
    std::fprintf(stderr, "%s\n", loaded.error.c_str());
    return 2;
  }
  simulator.SetSeed(options.seed);
  const uint16_t simPort = simulator.StartTcp(0);
  if (simPort == 0) {
    std::fprintf(stderr, "simulator: %s\n", simulator.LastError().c_str());
    return 2;
  }
  if (options.emulate) {
    simulator.Control("emulate wire on");
    simulator.Control("emulate radio on");
  }
  CCountingRelay relay;
  if (options.emulate && !relay.Start(simPort)) {
    std::fprintf(stderr, "relay: %s\n", std::strerror(errno));
    return 2;
  }
  const uint16_t port = options.emulate ? relay.Port() : simPort;

  char workDir[] = "/tmp/kt-bench-XXXXXX";
  if (::mkdtemp(workDir) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  std::vector<std::string> argvChild = {options.program, "--headless", "--port",
                                        "tcp://127.0.0.1:" + std::to_string(port), "--log-dir", workDir};
  for (const std::string& run : options.runs) {
    argvChild.push_back("--run");
    argvChild.push_back(run);
  }
  const ChildResult r = RunChild(argvChild, workDir, options.limitSeconds);
  relay.Stop();
  simulator.Stop();

  std::printf("exit_status %d\n", r.finished ? r.status : -1);
  std::printf("wall_s %.2f\n", r.wallSeconds);
  std::printf("cpu_s %.2f\n", r.cpuSeconds);
  std::printf("peak_rss_mb %.1f\n", double(r.peakRssKb) / 1024.0);
  if (options.emulate) {
    const double wire = double(relay.Bytes()) * BENCH_WIRE_SECONDS_PER_BYTE;
    const double radio = double(relay.RadioTensOfMs()) / 100.0;
    std::printf("line_bytes %llu\n", static_cast<unsigned long long>(relay.Bytes()));
    std::printf("emulated_wire_s %.2f\n", wire);
    std::printf("emulated_radio_s %.2f\n", radio);
    std::printf("ratio_to_emulated %.2f\n", wire + radio > 0 ? r.wallSeconds / (wire + radio) : 0.0);
  }
  std::printf("work_dir %s\n", workDir);
  return r.finished && r.status == 0 ? 0 : 1;
}
