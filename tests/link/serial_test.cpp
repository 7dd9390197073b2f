#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "link/serial.h"
#include "tests/fixtures/pty_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Opens a port for one test and always closes it.
struct PortGuard {
  SerialHandle h;
  ~PortGuard() { CSerial::ClosePort(h); }
};

TEST(Serial, SpeedCodes)
{
  const std::pair<uint8_t, uint32_t> table[] = {{0, 115200}, {1, 57600},  {2, 19200},
                                                {3, 9600},   {4, 115200}, {255, 115200}};
  for (auto [code, baud] : table) EXPECT_EQ(CSerial::BaudRate(code), baud) << int(code);
}

// The code and the line the user is shown (see SerialFailureText).
std::string LastFailureText() { return SerialFailureText(CSerial::LastFailure()); }

TEST(Serial, OpenFailures)
{
  struct Case {
    const char* name;
    std::string port;
    uint8_t error;
    std::string text;  // the start of the line the user is shown
  };
  const std::string longName = "/dev/" + std::string(SERIAL_PORT_NAME_MAX, 'x');
  const Case cases[] = {
      {"missing device", "/dev/kelvra-no-such-device", SERIAL_ERROR_OPEN,
       "/dev/kelvra-no-such-device: No such file or directory - is the stick plugged in?"},
      {"empty name", "", SERIAL_ERROR_OPEN, "no port name given"},
      {"name too long", longName, SERIAL_ERROR_OPEN, "port name longer than 255 characters"},
      {"a directory", "/dev", SERIAL_ERROR_OPEN, "/dev: Is a directory - give the stick's device"},
      {"not a serial line", "/dev/null", SERIAL_ERROR_SETTINGS,
       "/dev/null: not a serial port (Inappropriate ioctl for device) - give the stick's device"},
      {"tcp without port", "tcp://127.0.0.1", SERIAL_ERROR_OPEN, "tcp://127.0.0.1: not tcp://HOST:PORT"},
      {"tcp bad port", "tcp://127.0.0.1:notaport", SERIAL_ERROR_OPEN,
       "tcp://127.0.0.1:notaport: not tcp://HOST:PORT"},
      {"tcp port 0", "tcp://127.0.0.1:0", SERIAL_ERROR_OPEN, "tcp://127.0.0.1:0: not tcp://HOST:PORT"},
      {"tcp port too big", "tcp://127.0.0.1:65536", SERIAL_ERROR_OPEN, "tcp://127.0.0.1:65536: not tcp://HOST:PORT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CSerial::OpenPort(c.port.c_str(), 0), SERIAL_HANDLE_NONE) << c.name;
    EXPECT_EQ(CSerial::LastError(), c.error) << c.name;
    EXPECT_EQ(LastFailureText().rfind(c.text, 0), 0u) << c.name << ": " << LastFailureText();
  }
}

// Causes a test cannot bring about (root opens what it likes; no real network).
TEST(Serial, FailureTextsSayWhatToTry)
{
  struct Case {
    SerialFailure failure;
    const char* text;
  };
  const Case cases[] = {
      {{SERIAL_FAILURE_OPEN, EACCES, "/dev/ttyACM0"},
       "/dev/ttyACM0: Permission denied - add your user to the dialout group: sudo usermod -aG dialout $USER, "
       "then log in again"},
      {{SERIAL_FAILURE_BUSY, EBUSY, "/dev/ttyUSB0"},
       "/dev/ttyUSB0 is busy: another program has it open - close that program (fuser -v /dev/ttyUSB0 names it)"},
      {{SERIAL_FAILURE_TCP_CONNECT, ECONNREFUSED, "tcp://10.0.0.5:4000"},
       "tcp://10.0.0.5:4000: Connection refused - nothing listens on that port: start the serial server (ser2net, "
       "kelvra-sim --listen) or check the port"},
      {{SERIAL_FAILURE_TCP_CONNECT, EHOSTUNREACH, "tcp://10.0.0.5:4000"},
       "tcp://10.0.0.5:4000: No route to host - the host cannot be reached: check its address and the network"},
      {{SERIAL_FAILURE_TCP_CONNECT, ETIMEDOUT, "tcp://10.0.0.5:4000"},
       "tcp://10.0.0.5:4000: Connection timed out - the host cannot be reached: check its address and the network"},
      {{SERIAL_FAILURE_TCP_HOST, EAI_NONAME, "tcp://stick.lan:4000"},
       "tcp://stick.lan:4000: host not found (Name or service not known) - check the host name"},
  };
  for (const Case& c : cases) EXPECT_EQ(SerialFailureText(c.failure), c.text);
}

TEST(Serial, PtyOpensRawWithoutFlowControlAndExclusively)
{
  PtyPeer peer;
  PortGuard port{CSerial::OpenPort(peer.Path().c_str(), 7)};
  ASSERT_NE(port.h, SERIAL_HANDLE_NONE);
  termios tio{};
  ASSERT_EQ(tcgetattr(port.h, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), speed_t(B115200)) << "unknown speed code means 115200";
  EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);

  EXPECT_EQ(CSerial::OpenPort(peer.Path().c_str(), 0), SERIAL_HANDLE_NONE) << "already held";
  EXPECT_EQ(CSerial::LastError(), SERIAL_ERROR_OPEN);
  EXPECT_EQ(LastFailureText(), peer.Path() + " is busy: another program has it open - close that program (fuser -v " +
                                   peer.Path() + " names it)");
}

TEST(Serial, ReadWriteOverPty)
{
  PtyPeer peer;
  PortGuard port{CSerial::OpenPort(peer.Path().c_str(), 0)};
  ASSERT_NE(port.h, SERIAL_HANDLE_NONE);
  // Bytes the line would mangle in cooked mode pass unchanged.
  const uint8_t out[] = {0x01, 0x0D, 0x0A, 0x03, 0x11, 0x13, 0x7F, 0xFF};
  EXPECT_EQ(CSerial::Write(port.h, out, sizeof out), sizeof out);
  for (uint8_t b : out) EXPECT_EQ(peer.ReadByte(), b);

  peer.Write({0x06, 0x15});
  uint8_t b = 0;
  EXPECT_EQ(CSerial::ReadByte(port.h, &b), 1);
  EXPECT_EQ(b, 0x06);
  uint8_t buf[8] = {};
  EXPECT_EQ(CSerial::Read(port.h, buf, sizeof buf), 1u) << "returns with what is there";
  EXPECT_EQ(buf[0], 0x15);
  EXPECT_EQ(CSerial::WriteByte(port.h, 0x18), 1);
  EXPECT_EQ(peer.ReadByte(), 0x18);
}

TEST(Serial, SilentLineReadTimesOut)
{
  PtyPeer peer;
  PortGuard port{CSerial::OpenPort(peer.Path().c_str(), 0)};
  ASSERT_NE(port.h, SERIAL_HANDLE_NONE);
  const auto start = Clock::now();
  uint8_t b = 0;
  EXPECT_EQ(CSerial::ReadByte(port.h, &b), 0);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(SERIAL_READ_TIMEOUT_MS - 50));
  EXPECT_EQ(CSerial::ReadNow(port.h, &b, 1), 0);
  peer.Hangup();
  EXPECT_EQ(CSerial::ReadNow(port.h, &b, 1), -1) << "a vanished device is told apart";
}

TEST(Serial, TcpStream)
{
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string name = "tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  PortGuard port{CSerial::OpenPort(name.c_str(), 0)};
  ASSERT_NE(port.h, SERIAL_HANDLE_NONE);
  const int remote = accept(listener, nullptr, nullptr);
  ASSERT_GE(remote, 0);
  const uint8_t hello[] = {0x01, 0x03, 0x00, 0x15, 0xE9};
  EXPECT_EQ(CSerial::Write(port.h, hello, sizeof hello), sizeof hello);
  uint8_t got[5] = {};
  EXPECT_EQ(recv(remote, got, sizeof got, MSG_WAITALL), 5);
  EXPECT_EQ(0, memcmp(got, hello, 5));
  EXPECT_EQ(send(remote, "\x06", 1, 0), 1);
  uint8_t b = 0;
  EXPECT_EQ(CSerial::ReadByte(port.h, &b), 1);
  EXPECT_EQ(b, 0x06);
  close(remote);
  EXPECT_EQ(CSerial::ReadNow(port.h, &b, 1), -1) << "peer closed";
  close(listener);

  EXPECT_EQ(CSerial::OpenPort(name.c_str(), 0), SERIAL_HANDLE_NONE) << "nobody listens now";
  EXPECT_EQ(CSerial::LastError(), SERIAL_ERROR_OPEN);
  EXPECT_EQ(LastFailureText().rfind(name + ": Connection refused - nothing listens on that port", 0), 0u)
      << LastFailureText();
}

}  // namespace
