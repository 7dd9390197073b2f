// The web server under slow and oversized clients: `kelvratools serve` as a child, N slow
// connections (a header line every 2.5 s each, from loopback addresses other than the
// prober's), one client sending a request head of M MiB over and over, and a well-behaved
// client asking GET /api/status once every 250 ms. Prints the probes' latencies (answered
// within 1 s or not) and the server's resident memory (now and peak).
//
//   bench_web_hostile --program build/app/kelvratools [--slow 256] [--header-mib 400] [--probes 20]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port, const std::string& from)
{
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Returns the number after a /proc/PID/status line that starts with field. E.g. "VmRSS:   5120 kB"
// gives 5120, because atol skips the blanks and stops at " kB". Returns -1 if no line matches.
long StatusKb(pid_t pid, const char* field)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// One GET /api/status on a fresh connection; milliseconds to the whole answer, -1 when none
// came within `limitMs`.
double Probe(int port, int limitMs, int& status)
{
  const auto start = Clock::now();
  status = 0;
  const int fd = Connect(port, "127.0.0.1");
  if (fd < 0) return -1;
  // Connection: close lets the read loop below end when the server closes the connection.
  const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  for (;;) {
    // The remaining budget is recomputed on each pass, so the whole answer, not each read, must
    // arrive within limitMs.
    const int left =
        limitMs -
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    pollfd watch{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&watch, 1, left) <= 0) {
      ::close(fd);
      return -1;
    }
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // recv returns 0 when the server has closed, which ends the answer; an error also ends the
    // read.
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // The status code follows "HTTP/1.1 " (9 characters), e.g. "HTTP/1.1 200 OK" gives 200. The size
  // check skips answers too short to hold it.
  if (answer.size() > 12) status = std::atoi(answer.c_str() + 9);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
  std::string program;
  int slow = 256, headerMib = 400, probes = 20;
  // Options are read in name/value pairs, and their values are not checked.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--program") program = argv[i + 1];
    if (name == "--slow") slow = std::atoi(argv[i + 1]);
    if (name == "--header-mib") headerMib = std::atoi(argv[i + 1]);
    if (name == "--probes") probes = std::atoi(argv[i + 1]);
  }
  if (program.empty()) {
    std::fprintf(stderr, "usage: bench_web_hostile --program PATH/kelvratools [--slow N] [--header-mib M]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  char folder[] = "/tmp/kt_bench_hostile_XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  int out[2];
  if (::pipe(out) != 0) return 1;
  const pid_t server = ::fork();
  // In the child, standard output goes into the pipe so the parent can read the address the server
  // prints. Port 0 lets the system choose a free port.
  if (server == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(program.c_str(), program.c_str(), "serve", "--simulate", "--no-db", "--listen", "127.0.0.1:0",
            "--log-dir", folder, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string printed;
  int port = 0;
  while (port == 0) {
    char buffer[512];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    printed.append(buffer, static_cast<size_t>(n));
    const size_t at = printed.find("http://127.0.0.1:");
    if (at != std::string::npos && printed.find('/', at + 17) != std::string::npos)
      port = std::atoi(printed.c_str() + at + 17);
  }
  if (port == 0) {
    std::fprintf(stderr, "the server did not start: %s\n", printed.c_str());
    return 1;
  }
  // Keeps emptying the pipe so the server never blocks on writing to a full pipe.
  std::thread drain([fd = out[0]] {  // the server's standard output, until it ends
    char buffer[512];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  const long startKb = StatusKb(server, "VmRSS:");

  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  std::vector<int> slowFds;
  for (int i = 0; i < slow; ++i) {
    const int fd = Connect(port, "127.0.0." + std::to_string(2 + i % 8));
    if (fd < 0) continue;
    // This head lacks the blank line that would end it, so the request is never complete.
    const std::string start = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    slowFds.push_back(fd);
  }
  std::thread slowSender([&] {
    std::unique_lock<std::mutex> guard(lock);
    int line = 0;
    // Every 2.5 s each slow connection gets one more header line. MSG_DONTWAIT keeps one full
    // socket from stalling the rest.
    while (!wake.wait_for(guard, std::chrono::milliseconds(2500), [&] { return stop; })) {
      const std::string text = "X-Slow-" + std::to_string(line++) + ": 1\r\n";
      for (int fd : slowFds) ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  });
  std::atomic<long long> bigSent{0};
  std::atomic<int> bigRequests{0};
  std::thread big([&] {
    const std::string line = "X-Pad: " + std::string(1000, 'p') + "\r\n";
    // Converts MiB to bytes: 400 << 20 = 419430400.
    const long long total = static_cast<long long>(headerMib) << 20;
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(lock);
        if (stop) return;
      }
      const int fd = Connect(port, "127.0.0.10");
      if (fd < 0) return;
      ++bigRequests;
      ::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
      for (long long sent = 0; sent < total;) {
        const ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        if (n <= 0) break;  // the server refused the head and closed
        sent += n;
        bigSent += n;
        // Checks stop about once per MiB instead of on every send. The low 20 bits of sent fall
        // below one line's length right after sent passes a multiple of 2^20.
        if ((sent & 0xFFFFF) < static_cast<long long>(line.size())) {
          std::lock_guard<std::mutex> guard(lock);
          if (stop) break;
        }
      }
      ::close(fd);
    }
  });

  // Gives the crowd and the big head three seconds to build up before probing.
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the crowd and the big head are under way
  std::vector<double> latencies;
  int within = 0, answered200 = 0;
  long peakDuringKb = 0;
  for (int i = 0; i < probes; ++i) {
    int status = 0;
    const double ms = Probe(port, 5000, status);
    latencies.push_back(ms);
    // within counts probes answered in at most 1000 ms; failed probes (-1) are not counted.
    within += ms >= 0 && ms <= 1000;
    answered200 += status == 200;
    peakDuringKb = std::max(peakDuringKb, StatusKb(server, "VmRSS:"));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  const long rssKb = StatusKb(server, "VmRSS:");
  const long hwmKb = StatusKb(server, "VmHWM:");
  {
    std::lock_guard<std::mutex> guard(lock);
    stop = true;
  }
  wake.notify_all();
  // The big client sees stop at its next per-MiB check or before reconnecting, so the join waits
  // for at most that long.
  slowSender.join();
  big.join();
  for (int fd : slowFds) ::close(fd);
  ::kill(server, SIGTERM);
  int status = 0;
  ::waitpid(server, &status, 0);
  // drain's read returns 0 once the server has exited and the pipe's last write end is closed.
  drain.join();
  std::string command = std::string("rm -rf ") + folder;
  [[maybe_unused]] int removed = std::system(command.c_str());

  std::vector<double> sorted = latencies;
  // Failed probes are -1, so they sort first and pull the median down.
  std::sort(sorted.begin(), sorted.end());
  std::printf("slow connections: %zu, big head: %d requests, %.1f MiB sent\n", slowFds.size(), bigRequests.load(),
              bigSent.load() / 1048576.0);
  std::printf(
      "GET /api/status: %d of %d answered 200, %d within 1 s; median %.1f ms, max %.1f ms (-1: none in 5 s)\n",
      answered200, probes, within, sorted[sorted.size() / 2], sorted.back());
  std::printf(
      "server RSS: %.1f MB at start, %.1f MB at most while probing, %.1f MB at the end, peak (VmHWM) %.1f MB\n",
      startKb / 1024.0, peakDuringKb / 1024.0, rssKb / 1024.0, hwmKb / 1024.0);
  return 0;
}
