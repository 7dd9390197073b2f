// systemd's notification socket driven by the test: READY once serve answers, the watchdog
// pings only while the check says the program works, STOPPING at the end.
#include "tests/web/web_fixture.h"
#include "link/transport.h"
#include "tests/fixtures/pty_peer.h"
#include "commands/command_thread.h"
#include "ui/web/serve_liveness.h"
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

// Holds whichever thread enters it until Release (at most TEST_WAIT_MS).
class CGate {
 public:
  void Enter()
  {
    std::unique_lock<std::mutex> guard(lock_);
    if (!closed_) return;
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(guard, std::chrono::milliseconds(TEST_WAIT_MS), [&] { return !closed_; });
  }
  void Close()
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    entered_ = false;
  }
  bool WaitEntered()
  {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(TEST_WAIT_MS), [&] { return entered_; });
  }
  void Release()
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool entered_ = false;
};

// serve's check over a real link (a pty module) and a command thread: pings while every thread
// comes round its loop; a thread held in a frame handler, in the transport's own work or in a
// command stops them, and the check names it; released, the pings come back.
TEST(ServeWatchdog, PingsStopWhileALinkOrCommandThreadIsBlocked)
{
  enum class Where { Dispatcher, Transport, Command };
  struct Case {
    Where where;
    const char* named;
  };
  const Case cases[] = {
      {Where::Dispatcher, "dispatcher"}, {Where::Transport, "transport"}, {Where::Command, "command"}};

  CNotifySocket systemd("100000");
  ASSERT_TRUE(systemd.Bound());
  PtyPeer peer;
  ASSERT_TRUE(peer.Ok());
  CGate gate;
  CSerialTransport link;
  std::atomic<Where> where{Where::Dispatcher};
  link.SetTraceHook([&](const std::string& line) {
    if (where == Where::Transport && line == "Transmit - ACK") gate.Enter();
  });
  ASSERT_TRUE(link.OpenTransport(peer.Path(), 0, [&](const uint8_t*, uint8_t) {
    if (where == Where::Dispatcher) gate.Enter();
  }));
  CCommandThread commands;
  commands.Start();
  CServeLiveness liveness(link, &commands);

  std::mutex lock;
  std::condition_variable checked;
  int failed = 0;
  CServeWatchdog watchdog([&] {
    const bool alive = liveness.Check();
    std::lock_guard<std::mutex> guard(lock);
    if (!alive) ++failed;
    checked.notify_all();
    return alive;
  });
  auto waitFailed = [&](int count) {
    std::unique_lock<std::mutex> guard(lock);
    return checked.wait_for(guard, std::chrono::milliseconds(TEST_WAIT_MS), [&] { return failed >= count; });
  };
  watchdog.Ready();
  ASSERT_EQ(systemd.Next(), "READY=1");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    EXPECT_EQ(systemd.Next(), "WATCHDOG=1");
    EXPECT_EQ(systemd.Next(), "WATCHDOG=1");
    where = c.where;
    gate.Close();
    if (c.where == Where::Command)
      commands.Post([&] { gate.Enter(); });
    else
      peer.Request(0x49, {0x84, 0x05, 0x00});  // a node's update: the dispatcher handles it after the ACK
    ASSERT_TRUE(gate.WaitEntered());
    int before = 0;
    {
      std::lock_guard<std::mutex> guard(lock);
      before = failed;
    }
    ASSERT_TRUE(waitFailed(before + 1));
    while (!systemd.Next(0).empty()) {
    }  // pings of checks that passed before the thread stopped
    ASSERT_TRUE(waitFailed(before + 3));
    EXPECT_EQ(systemd.Next(0), "") << "a ping while a thread was held";
    EXPECT_NE(liveness.Stuck().find(c.named), std::string::npos) << liveness.Stuck();
    gate.Release();
    EXPECT_EQ(systemd.Next(), "WATCHDOG=1");
    EXPECT_EQ(liveness.Stuck(), "");
  }
  watchdog.Stop();
  commands.Stop();
  link.Close();
}

}  // namespace
