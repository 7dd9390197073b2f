// systemd's notification socket driven by the test: READY once serve answers, the watchdog
// pings only while the check says the program works, STOPPING at the end.
#include "tests/web/web_fixture.h"
#include "ui/web/serve_watchdog.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int TEST_WAIT_MS = 30000;  // bound of every wait for a message

// A datagram socket standing for systemd's: NOTIFY_SOCKET and WATCHDOG_USEC name it while it lives.
class CNotifySocket {
 public:
  explicit CNotifySocket(const char* watchdogUsec)
  {
    path_ = fs::temp_directory_path() / ("kt_notify_" + std::to_string(::getpid()));
    fs::remove(path_);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    if (watchdogUsec != nullptr) ::setenv("WATCHDOG_USEC", watchdogUsec, 1);
    ::unsetenv("WATCHDOG_PID");
  }
  ~CNotifySocket()
  {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    if (fd_ >= 0) ::close(fd_);
    fs::remove(path_);
  }
  bool Bound() const { return bound_; }
  // The next message (waiting at most waitMs; 0: only one already there); "" when none came.
  std::string Next(int waitMs = TEST_WAIT_MS)
  {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, waitMs) <= 0) return "";
    char text[512];
    const ssize_t n = ::recv(fd_, text, sizeof text, MSG_DONTWAIT);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
  }
  // Waits for a message that contains `text`, skipping others.
  bool WaitFor(const std::string& text)
  {
    for (int i = 0; i < 1000; ++i) {
      const std::string message = Next();
      if (message.empty()) return false;
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  fs::path path_;
  int fd_ = -1;
  bool bound_ = false;
};

// serve under a pretended systemd with a 200 ms watchdog: READY, pings, STOPPING at the end.
TEST(ServeWatchdog, ReadyPingsAndStopping)
{
  CNotifySocket systemd("200000");
  ASSERT_TRUE(systemd.Bound());
  {
    CServedTool tool({"@small"});
    ASSERT_TRUE(tool.Started()) << tool.Errors();
    EXPECT_EQ(systemd.Next(), "READY=1");
    EXPECT_EQ(systemd.Next(), "WATCHDOG=1");
    EXPECT_EQ(systemd.Next(), "WATCHDOG=1");
  }
  EXPECT_TRUE(systemd.WaitFor("STOPPING=1"));
}

// While the check fails no ping is sent; once it passes again, the pings come back. Without
// WATCHDOG_USEC only READY is sent and no thread runs.
TEST(ServeWatchdog, PingsOnlyWhileTheCheckPasses)
{
  CNotifySocket systemd("100000");
  ASSERT_TRUE(systemd.Bound());
  std::atomic<bool> alive{false};
  std::atomic<int> checks{0};
  std::mutex lock;
  std::condition_variable checked;
  CServeWatchdog watchdog([&] {
    std::lock_guard<std::mutex> guard(lock);
    ++checks;
    checked.notify_all();
    return alive.load();
  });
  watchdog.Ready();
  EXPECT_EQ(systemd.Next(), "READY=1");
  EXPECT_EQ(watchdog.Period(), 50ms);
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(checked.wait_for(guard, 30s, [&] { return checks >= 3; }));
  }
  EXPECT_EQ(systemd.Next(0), "") << "a ping while the check failed";
  alive = true;
  EXPECT_EQ(systemd.Next(), "WATCHDOG=1");
  watchdog.Stop();
  EXPECT_TRUE(systemd.WaitFor("STOPPING=1"));

  ::unsetenv("WATCHDOG_USEC");
  CServeWatchdog plain([] { return true; });
  plain.Ready();
  EXPECT_EQ(systemd.Next(), "READY=1");
  EXPECT_EQ(plain.Period(), 0us);
}

}  // namespace
