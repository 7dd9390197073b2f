// Request/response round trip of the link over a pseudo-terminal against a
// peer thread that answers at once, and the CPU the process uses while the
// port is open and the line idle.
//
//   bench_link_roundtrip [--requests N] [--idle-seconds N]
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/frame.h"
#include "link/transport.h"

namespace {

using Clock = std::chrono::steady_clock;

// User plus system CPU of the whole process, all threads included, in seconds.
double CpuSeconds()
{
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Module side: ACK every host frame and answer it with a RES of its function.
void Peer(int master, int stopFd)
{
  // The receiver keeps partial-frame state across reads, so a frame split over several reads is
  // still found.
  FrameReceiver rx;
  uint8_t buf[512];
  for (;;) {
    pollfd fds[2] = {{master, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // Any event on the eventfd ends the thread; main writes 1 to it to stop the peer.
    if (fds[1].revents) return;
    const ssize_t n = read(master, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      if (rx.Feed(buf[i]) != RxEvent::Frame) continue;
      // The RES echoes byte 2 of the received frame, its function, which is what the host waits
      // for.
      const uint8_t res[] = {0x04, FRAME_TYPE_RES, rx.Frame()[2], 0x01};
      uint8_t wire[FRAME_WIRE_MAX + 1];
      // The ACK goes out in the same write as the response, just ahead of it.
      wire[0] = FRAME_ACK;
      const size_t len = EncodeFrame(res, res[0], wire + 1) + 1;
      if (write(master, wire, len) != ssize_t(len)) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv)
{
  int requests = 2000;
  int idleSeconds = 10;
  // Options are read as name/value pairs, and an unrecognised name is skipped together with its
  // value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--requests")) requests = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--idle-seconds")) idleSeconds = std::max(0, std::atoi(argv[i + 1]));
  }

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) || unlockpt(master)) {
    std::perror("pty");
    return 1;
  }
  const std::string path = ptsname(master);
  termios tio{};
  tcgetattr(master, &tio);
  // Raw mode keeps the line discipline from echoing or translating frame bytes.
  cfmakeraw(&tio);
  tcsetattr(master, TCSANOW, &tio);
  const int stopFd = eventfd(0, EFD_CLOEXEC);
  std::thread peer(Peer, master, stopFd);

  CSerialTransport link;
  if (!link.OpenTransport(path, 0, [](const uint8_t*, uint8_t) {})) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(stopFd, &one, sizeof one);
    peer.join();
    return 1;
  }

  // Length 3, REQ, function 0x15. The peer answers with a RES carrying 0x15, which is the function
  // passed below.
  const uint8_t request[] = {0x03, FRAME_TYPE_REQ, 0x15};
  std::vector<double> micros;
  micros.reserve(size_t(requests));
  int failures = 0;
  for (int i = 0; i < requests; ++i) {
    uint8_t response[FRAME_BUFFER_SIZE];
    uint8_t len = 0;
    const auto t0 = Clock::now();
    link.SendFrameWaitResponse(request, sizeof request, 0x15, response, &len);
    const auto t1 = Clock::now();
    // A response length of 0 counts as a failure, but its time still enters the percentiles.
    if (len == 0) ++failures;
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  const double median = micros[micros.size() / 2];
  // With 2000 samples the median is index 1000 and p99 is index 1980. min keeps a single sample at
  // index 0.
  const double p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];

  const double cpu0 = CpuSeconds();
  const auto w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  // Percent of one core used during the sleep. With --idle-seconds 0 the sleep is near zero; when
  // wall is exactly 0 the result is 0.
  const double idleCpu = wall > 0 ? 100.0 * (CpuSeconds() - cpu0) / wall : 0.0;

  // The link closes before the peer stops, so the peer is still reading while it shuts down.
  link.Close();
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = write(stopFd, &one, sizeof one);
  peer.join();
  close(stopFd);
  close(master);

  std::printf("%-28s %12s %10s\n", "measure", "value", "goal");
  std::printf("%-28s %12d %10s\n", "requests", requests, "");
  std::printf("%-28s %12d %10s\n", "failed requests", failures, "0");
  std::printf("%-28s %9.1f us %10s\n", "round trip median", median, "< 1000 us");
  std::printf("%-28s %9.1f us %10s\n", "round trip p99", p99, "");
  std::printf("%-28s %10.3f %% %10s\n", "idle CPU (of one core)", idleCpu, "< 1 %");
  std::printf("%-28s %10.1f s %10s\n", "idle period", wall, "");
  // Exit status 2 means at least one request got no response.
  return failures == 0 ? 0 : 2;
}
