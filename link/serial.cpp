#include "link/serial.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::atomic<uint8_t> lastError{SERIAL_ERROR_NONE};
std::mutex failureLock;
SerialFailure lastFailure;  // guarded by failureLock

constexpr int SERIAL_CONNECT_TIMEOUT_MS = 3000;

// Records why `port` did not open (`error` is the errno or EAI_* code of the step).
SerialHandle Fail(uint8_t code, int fd, const char* port, SerialFailureKind kind, int error)
{
  if (fd >= 0) close(fd);
  lastError = code;
  std::lock_guard<std::mutex> guard(failureLock);
  lastFailure = SerialFailure{kind, error, port ? std::string(port, strnlen(port, SERIAL_PORT_NAME_MAX + 1)) : ""};
  return SERIAL_HANDLE_NONE;
}

// "1".."65535" only.
bool ValidTcpPort(const std::string& text)
{
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long port = std::stol(text);
  return port >= 1 && port <= 65535;
}

speed_t SpeedConstant(uint8_t speedCode)
{
  switch (CSerial::BaudRate(speedCode)) {
    case 57600: return B57600;
    case 19200: return B19200;
    case 9600: return B9600;
    default: return B115200;
  }
}

// Waits for `events` on fd; true when ready (or the descriptor reports an
// error/hang-up, which the following read or write then returns).
bool WaitFor(int fd, short events, int timeoutMs)
{
  pollfd pfd{fd, events, 0};
  for (;;) {
    const int r = poll(&pfd, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

SerialHandle OpenTcp(const char* name, const std::string& spec)
{
  // HOST:PORT, HOST may be [v6].
  const size_t colon = spec.rfind(':');
  if (colon == std::string::npos || colon == 0 || !ValidTcpPort(spec.substr(colon + 1)))
    return Fail(SERIAL_ERROR_OPEN, -1, name, SERIAL_FAILURE_TCP_ADDRESS, 0);
  std::string host = spec.substr(0, colon);
  const std::string port = spec.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (resolved != 0 || !list) return Fail(SERIAL_ERROR_OPEN, -1, name, SERIAL_FAILURE_TCP_HOST, resolved);
  int fd = -1;
  int connectError = 0;
  for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      connectError = errno;
      continue;
    }
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    connectError = rc == 0 ? 0 : errno;
    if (rc != 0 && errno == EINPROGRESS) {
      connectError = ETIMEDOUT;
      if (WaitFor(fd, POLLOUT, SERIAL_CONNECT_TIMEOUT_MS)) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : -1;
        connectError = err;
      }
    }
    if (rc != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  if (fd < 0) return Fail(SERIAL_ERROR_OPEN, -1, name, SERIAL_FAILURE_TCP_CONNECT, connectError);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

SerialHandle OpenDevice(const char* name, uint8_t speedCode)
{
  const int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return Fail(SERIAL_ERROR_OPEN, -1, name, error == EBUSY ? SERIAL_FAILURE_BUSY : SERIAL_FAILURE_OPEN, error);
  }
  // Exclusive: an advisory lock between programs that use it (and between
  // two openings in this process), TIOCEXCL against plain opens.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return Fail(SERIAL_ERROR_OPEN, fd, name, SERIAL_FAILURE_BUSY, errno);
  termios tio{};
  if (!isatty(fd) || tcgetattr(fd, &tio) != 0)
    return Fail(SERIAL_ERROR_SETTINGS, fd, name, SERIAL_FAILURE_NOT_SERIAL, errno);
  ioctl(fd, TIOCEXCL);
  // The whole record is set, nothing is kept from the device's settings.
  std::memset(&tio, 0, sizeof tio);
  cfmakeraw(&tio);
  tio.c_cflag = CS8 | CREAD | CLOCAL;  // 8N1, no CRTSCTS, no HUPCL
  tio.c_iflag = 0;                     // no IXON/IXOFF, no parity check
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  tio.c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when empty, 0 only at hang-up
  tio.c_cc[VTIME] = 0;
  const speed_t speed = SpeedConstant(speedCode);
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0)
    return Fail(SERIAL_ERROR_SETTINGS, fd, name, SERIAL_FAILURE_SETTINGS, errno);
  // DTR and RTS held off where the device has modem lines (not on a pty).
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &lines);
  tcflush(fd, TCIOFLUSH);
  return fd;
}

}  // namespace

uint32_t CSerial::BaudRate(uint8_t speedCode)
{
  switch (speedCode) {
    case 1: return 57600;
    case 2: return 19200;
    case 3: return 9600;
    default: return 115200;
  }
}

SerialHandle CSerial::OpenPort(const char* name, uint8_t speedCode)
{
  const size_t len = name ? strnlen(name, SERIAL_PORT_NAME_MAX + 1) : 0;
  if (len == 0 || len > SERIAL_PORT_NAME_MAX) return Fail(SERIAL_ERROR_OPEN, -1, name, SERIAL_FAILURE_NAME, 0);
  const size_t prefix = sizeof SERIAL_TCP_PREFIX - 1;
  if (std::strncmp(name, SERIAL_TCP_PREFIX, prefix) == 0) return OpenTcp(name, name + prefix);
  return OpenDevice(name, speedCode);
}

void CSerial::ClosePort(SerialHandle handle)
{
  if (handle >= 0) close(handle);  // a failure is of no use to the caller
}

void CSerial::Purge(SerialHandle handle)
{
  if (handle >= 0 && isatty(handle)) tcflush(handle, TCIOFLUSH);
}

size_t CSerial::Read(SerialHandle handle, uint8_t* buffer, size_t n)
{
  if (handle < 0 || n == 0) return 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ssize_t got = read(handle, buffer, n);
    if (got > 0) return size_t(got);
    if (got == 0) return 0;  // end of stream
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return 0;
    if (attempt == 0 && !WaitFor(handle, POLLIN, SERIAL_READ_TIMEOUT_MS)) return 0;
  }
  return 0;
}

int CSerial::ReadNow(SerialHandle handle, uint8_t* buffer, size_t n)
{
  if (handle < 0) return -1;
  if (n == 0) return 0;
  for (;;) {
    const ssize_t got = read(handle, buffer, n);
    if (got > 0) return int(got);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return 0;
    return -1;
  }
}

int CSerial::ReadByte(SerialHandle handle, uint8_t* byte) { return Read(handle, byte, 1) == 1 ? 1 : 0; }

size_t CSerial::Write(SerialHandle handle, const uint8_t* buffer, size_t n)
{
  if (handle < 0) return 0;
  size_t done = 0;
  while (done < n) {
    const ssize_t put = send(handle, buffer + done, n - done, MSG_NOSIGNAL);
    if (put < 0 && errno == ENOTSOCK) {
      const ssize_t w = write(handle, buffer + done, n - done);
      if (w > 0) {
        done += size_t(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EAGAIN && WaitFor(handle, POLLOUT, SERIAL_WRITE_TIMEOUT_MS)) continue;
      break;
    }
    if (put > 0) {
      done += size_t(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN && WaitFor(handle, POLLOUT, SERIAL_WRITE_TIMEOUT_MS)) continue;
    break;
  }
  return done;
}

int CSerial::WriteByte(SerialHandle handle, uint8_t value) { return Write(handle, &value, 1) == 1 ? 1 : 0; }

uint8_t CSerial::LastError() { return lastError; }

SerialFailure CSerial::LastFailure()
{
  std::lock_guard<std::mutex> guard(failureLock);
  return lastFailure;
}
