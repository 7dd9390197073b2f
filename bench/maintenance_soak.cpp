// Soak run of maintenance mode against the built-in simulator: a 1 s sample
// period for SECONDS (default 600), printing the resident set size every
// INTERVAL seconds (default 30) so that memory growth shows.
//
//   bench_maintenance_soak [SECONDS] [INTERVAL]
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "program/command_line.h"
#include "ui/console/headless_main.h"

namespace {

// Discards everything written to it: overflow and xsputn report success without storing anything,
// so the headless run's console output adds no memory to the samples.
class CNullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Reads the second field of /proc/self/statm, the resident page count, and converts it to KiB with
// the system page size; e.g. 5000 pages of 4096 bytes give 5000 * 4 = 20000 KiB. If the file
// cannot be read, both counts stay 0 and 0 is returned.
long ResidentKiB()
{
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv)
{
  // strtol gives 0 for text that is not a number, so such text is rejected by the check below,
  // just as a negative value is.
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 600;
  const long interval = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 30;
  if (seconds <= 0 || interval <= 0) {
    std::fprintf(stderr, "usage: bench_maintenance_soak [SECONDS] [INTERVAL]\n");
    return 2;
  }
  const std::filesystem::path logDir = std::filesystem::temp_directory_path() / "kt_maintenance_soak";
  std::filesystem::remove_all(logDir);
  std::filesystem::create_directories(logDir);

  const std::string duration = std::to_string(seconds);
  const std::string dir = logDir.string();
  // The program's own parser receives these arguments: a simulated network, confirmations assumed,
  // logs in the scratch folder, then two scripted commands run in order, a 1 s maintenance period
  // and then maintenance for the given duration.
  std::vector<const char*> args = {"kelvratools", "--headless", "--simulate",  "--yes",
                                   "--log-dir",   dir.c_str(),  "--run",       "set-maintenance-period",
                                   "1",           "--run",      "maintenance", duration.c_str()};
  const CommandLineOptions options = ParseCommandLine(static_cast<int>(args.size()), args.data());

  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  const auto start = std::chrono::steady_clock::now();
  std::printf("%8s %10s\n", "seconds", "rss_kib");
  std::printf("%8d %10ld\n", 0, ResidentKiB());
  std::fflush(stdout);
  // The sampler runs on its own thread so that readings continue while RunHeadless blocks.
  // wait_for returns true as soon as done is set, which ends the loop without waiting out the rest
  // of an interval.
  std::thread sampler([&] {
    std::unique_lock<std::mutex> guard(lock);
    while (!finished.wait_for(guard, std::chrono::seconds(interval), [&] { return done; })) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
      std::printf("%8lld %10ld\n", static_cast<long long>(elapsed), ResidentKiB());
      std::fflush(stdout);
    }
  });

  CNullBuffer nullBuffer;
  std::ostream out(&nullBuffer);
  int pipeFds[2] = {-1, -1};
  // An input that never delivers a line: the run ends by its own duration.
  if (::pipe(pipeFds) != 0) return 2;
  // pipeFds[1] stays open until after the run, so the read end never reaches end of file either.
  const int status = RunHeadless(options, out, pipeFds[0]);
  {
    // done is set under the lock so that the sampler cannot miss it between checking the predicate
    // and going back to sleep.
    std::lock_guard<std::mutex> guard(lock);
    done = true;
  }
  finished.notify_all();
  sampler.join();
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("%8lld %10ld  (end, exit status %d)\n", static_cast<long long>(elapsed), ResidentKiB(), status);
  std::filesystem::remove_all(logDir);
  return status;
}
