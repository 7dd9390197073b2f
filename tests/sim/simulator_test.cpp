// The simulator on its byte streams: pseudo-terminal, TCP, socket pair.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "link/frame.h"
#include "tests/fixtures/sim_fixture.h"

namespace {

// Reads until `want` bytes arrived or `ms` passed (bounded poll, no sleeping).
std::vector<uint8_t> ReadFor(int fd, size_t want, int ms)
{
  // Each wait uses the time left until the deadline. The loop stops on enough bytes, time-out,
  // poll failure, hang-up without data, or a read of zero or less; since each read takes up to 256
  // bytes, more than want can come back.
  std::vector<uint8_t> got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) break;
    if (p.revents & (POLLHUP | POLLERR) && !(p.revents & POLLIN)) break;
    uint8_t buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// Sends the version request; expects ACK then a response starting "Z-Wave".
void ExpectVersionAnswer(int fd)
{
  // A prebuilt frame: SOF, length 3, request type, function 0x15, and checksum 0xE9 = 0xFF XOR
  // 0x03 XOR 0x00 XOR 0x15.
  const uint8_t req[] = {0x01, 0x03, 0x00, 0x15, 0xE9};
  ASSERT_EQ(::write(fd, req, sizeof req), ssize_t(sizeof req));
  auto got = ReadFor(fd, 1 + 18, 5000);  // ACK, SOF, LEN, 16 bytes
  ASSERT_EQ(got.size(), 19u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], FRAME_ACK);
  EXPECT_EQ(got[1], FRAME_SOF);
  EXPECT_EQ(got[3], FRAME_TYPE_RES);
  EXPECT_EQ(std::string(got.begin() + 5, got.begin() + 11), "Z-Wave");
  const uint8_t ack = FRAME_ACK;
  // The host acknowledges the response before the next exchange.
  ASSERT_EQ(::write(fd, &ack, 1), 1);
}

// O_NOCTTY keeps the terminal from becoming the process's controlling terminal; cfmakeraw turns
// off echo and line and byte processing so frame bytes pass unchanged. A failed open returns -1 as
// is.
int OpenRaw(const std::string& path)
{
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

TEST(Simulator, AnswersOnAPseudoTerminalAndGoesAwayOnRequest)
{
  CSimFixture sim("demo-house.json");
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  const int fd = OpenRaw(sim.DevicePath());
  ASSERT_GE(fd, 0);
  ExpectVersionAnswer(fd);
  EXPECT_EQ(sim.Control("fault gone"), "device gone");
  // The master side closes: the host sees a hang-up or an error, not silence.
  pollfd p{fd, POLLIN, 0};
  // poll must report readiness within 5 s; the read then returns 0 or an error.
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  uint8_t b;
  EXPECT_LE(::read(fd, &b, 1), 0);
  ::close(fd);
}

// StartPty(link) returns the slave path and points link at it, and a second start returns empty.
// Destroying the simulator removes the link, and a regular file at the path makes the start fail
// with "not a symlink".
TEST(Simulator, SymlinkPointsAtTheSlaveAndIsRemovedOnStop)
{
  const std::string link = ::testing::TempDir() + "/kt_sim_zw_link";
  ::unlink(link.c_str());
  {
    CSimulator sim;
    ASSERT_TRUE(sim.LoadDemoNetwork().ok);
    const std::string slave = sim.StartPty(link);
    ASSERT_FALSE(slave.empty()) << sim.LastError();
    // Zeroed buffer and a length one short, so the readlink result stays terminated.
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(slave, target);
    const int fd = OpenRaw(link);
    ASSERT_GE(fd, 0);
    ExpectVersionAnswer(fd);
    ::close(fd);
    EXPECT_EQ(sim.StartPty(), "") << "already running";
  }
  EXPECT_NE(::access(link.c_str(), F_OK), 0);
  // A regular file in the way is not replaced.
  FILE* f = std::fopen(link.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  CSimulator sim;
  ASSERT_TRUE(sim.LoadDemoNetwork().ok);
  EXPECT_EQ(sim.StartPty(link), "");
  EXPECT_NE(sim.LastError().find("not a symlink"), std::string::npos);
  ::unlink(link.c_str());
}

TEST(Simulator, ServesOneTcpHostAfterAnother)
{
  CSimulator sim;
  ASSERT_TRUE(sim.LoadDemoNetwork().ok);
  // Port 0 is passed in, and the returned port, nonzero on success, is used to connect.
  const uint16_t port = sim.StartTcp(0);
  ASSERT_NE(port, 0) << sim.LastError();
  // Two connections, one after the other, must each get the version answer.
  for (int round = 0; round < 2; ++round) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ExpectVersionAnswer(fd);
    ::close(fd);
  }
  sim.Stop();
  EXPECT_FALSE(sim.Running());
}

TEST(Simulator, InProcessPairAndControlWhileRunning)
{
  CSimulator sim;
  // Control before any network is loaded returns an error text.
  EXPECT_EQ(sim.Control("status").rfind("error: ", 0), 0u);
  ASSERT_TRUE(sim.LoadDemoNetwork().ok);
  const int fd = sim.StartPair();
  ASSERT_GE(fd, 0);
  ExpectVersionAnswer(fd);
  // Inclusion through the control input, seen on the stream.
  const uint8_t add[] = {0x01, 0x05, 0x00, 0x4A, 0xC1, 0x01, 0x00};
  uint8_t wire[8];
  // Bytes 1 to 5 of add (length through 0x01) go to EncodeFrame; add's SOF and final byte are not
  // used.
  std::vector<uint8_t> f(add + 1, add + 6);
  const size_t n = EncodeFrame(f.data(), f[0], wire);
  ASSERT_EQ(::write(fd, wire, n), ssize_t(n));
  auto got = ReadFor(fd, 1 + 9, 5000);  // ACK + LEARN_READY
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0], FRAME_ACK);
  // Byte 6 is the status, after ACK, SOF, length, type, function and callback id.
  EXPECT_EQ(got[6], 0x01);
  const uint8_t ack = FRAME_ACK;
  ASSERT_EQ(::write(fd, &ack, 1), 1);
  EXPECT_EQ(sim.PressButton(13), "node 13 is joining");
  got = ReadFor(fd, 9, 5000);  // NODE_FOUND
  ASSERT_EQ(got.size(), 9u);
  // In the 9-byte frame the status sits at byte 5, after SOF, length, type, function and callback
  // id.
  EXPECT_EQ(got[5], 0x02);
  ::close(fd);
  sim.Stop();
  // A second Stop is called on an already stopped simulator.
  sim.Stop();
}

}  // namespace
