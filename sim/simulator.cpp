/*
 * Serves the simulated module over one byte stream and drives it from a single I/O thread. Each
 * Start* builds a fresh Io under both locks, parses the stored network text into a new module and
 * then starts RunLoop. RunLoop repeats one pass: advance the module to the steady-clock time,
 * queue and write its output, then ppoll on the wake pipe, the stream and, for TCP with no host
 * connected, the listener, for as long as the module's next deadline allows. Control and Stop
 * write a byte to the wake pipe so the loop wakes and recomputes that deadline at once. mutex_ is
 * held around every module call, and lifeMutex_ keeps starts and stops from overlapping.
 */
#include "sim/simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <optional>

#include "sim/sim_module.h"

namespace {

// Past this cap the oldest queued bytes are dropped first, so a stream nobody reads keeps only the
// newest 64 KiB of output.
constexpr size_t SIM_IO_PENDING_MAX = 64 * 1024;  // bytes kept while nobody reads
// Longest single ppoll wait, one second; it is used when nothing is due or the next deadline is
// further away, so the stop flag is re-checked at least that often.
constexpr std::chrono::microseconds SIM_IO_POLL_CAP{1000000};

// The descriptor is set to -1 after closing, so the fd >= 0 checks in RunLoop and the destructor's
// second close of the same field do nothing.
void CloseFd(int& fd)
{
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// O_NONBLOCK is added to the existing flags; RunLoop depends on reads and writes returning EAGAIN
// instead of stalling the loop.
void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// State of one run: built by each Start*, used by RunLoop, and destroyed by Stop after the join,
// at which point the destructor closes every descriptor still open.
struct CSimulator::Io {
  enum class Kind { Pty, Tcp, Pair } kind = Kind::Pty;
  int streamFd = -1;  // pty master, accepted connection or our end of the pair
  int slaveFd = -1;   // kept open so the master never sees a hang-up between hosts
  int listenFd = -1;
  // Self-pipe: a byte written to wakeWrite from any thread ends RunLoop's current ppoll early.
  int wakeRead = -1, wakeWrite = -1;
  // Stop sets this while holding mutex_, but RunLoop reads it without the lock, hence atomic.
  std::atomic<bool> stop{false};
  // Zero point of SimTime for this run: Now() counts microseconds of the monotonic clock since
  // this Io was built, so each start's timeline begins near zero.
  std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
  // Module output not yet written to the stream, bounded by SIM_IO_PENDING_MAX.
  std::deque<uint8_t> pending;

  SimTime Now() const { return std::chrono::duration_cast<SimTime>(std::chrono::steady_clock::now() - origin); }
  // The pipe is nonblocking, so a write to a full pipe fails and is ignored; a full pipe already
  // ensures the next ppoll returns.
  void Wake() const
  {
    if (wakeWrite >= 0) {
      const char c = 1;
      [[maybe_unused]] ssize_t r = ::write(wakeWrite, &c, 1);
    }
  }
  ~Io()
  {
    CloseFd(streamFd);
    CloseFd(slaveFd);
    CloseFd(listenFd);
    CloseFd(wakeRead);
    CloseFd(wakeWrite);
  }
};

CSimulator::CSimulator() = default;

CSimulator::~CSimulator() { Stop(); }

// The parse only validates: the parsed network is discarded and the text is kept. A failed parse
// returns before networkText_ or networkSource_ change.
SimLoadResult CSimulator::LoadNetworkText(const std::string& jsonText, const std::string& sourceName)
{
  SimNetwork net;
  std::string error;
  if (!SimParseNetwork(jsonText, sourceName, net, error)) return {false, error};
  std::lock_guard<std::mutex> lock(mutex_);
  networkText_ = jsonText;
  networkSource_ = sourceName;
  return {true, ""};
}

// Parsing here lets errors name the file path; LoadNetworkText then parses the same text once
// more.
SimLoadResult CSimulator::LoadNetworkFile(const std::string& path)
{
  SimNetwork net;
  std::string error, text;
  // Keep the text: each start parses it afresh, so runs do not share state.
  if (!SimReadNetworkFile(path, text, error) || !SimParseNetwork(text, path, net, error)) return {false, error};
  return LoadNetworkText(text, path);
}

SimLoadResult CSimulator::LoadDemoNetwork() { return LoadNetworkText(DemoNetworkJson(), "demo-house (built in)"); }

void CSimulator::SetSeed(uint64_t seed)
{
  std::lock_guard<std::mutex> lock(mutex_);
  seed_ = seed;
}

// Called by every Start* with both locks held. The module is built from the stored text and the
// current seed, so a later SetSeed or load affects only the next start. On failure the caller
// resets io_ and module_.
bool CSimulator::StartCommon(std::string& error)
{
  SimNetwork net;
  if (networkText_.empty()) {
    error = "no network loaded";
    return false;
  }
  if (!SimParseNetwork(networkText_, networkSource_, net, error)) return false;
  module_ = std::make_unique<CSimModule>(std::move(net), seed_);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  io_->wakeRead = pipeFds[0];
  io_->wakeWrite = pipeFds[1];
  return true;
}

std::string CSimulator::StartPty(const std::string& symlinkPath)
{
  std::lock_guard<std::mutex> life(lifeMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) {
    lastError_ = "the simulator is already running";
    return std::string();
  }
  io_ = std::make_unique<Io>();
  io_->kind = Io::Kind::Pty;
  std::string error;
  // Each failure records the message, drops io_ (its destructor closes whatever descriptors were
  // opened so far) and module_, and returns "".
  auto fail = [&](const std::string& what) {
    lastError_ = what;
    io_.reset();
    module_.reset();
    return std::string();
  };
  if (!StartCommon(error)) return fail(error);
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // grantpt and unlockpt must both succeed before the slave can be named and opened.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    if (master >= 0) ::close(master);
    return fail(std::string("pseudo-terminal: ") + std::strerror(errno));
  }
  io_->streamFd = master;
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) return fail("pseudo-terminal: no slave name");
  // The slave stays open for the whole run, so the master never reports a hang-up when a host
  // closes its end between sessions.
  io_->slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (io_->slaveFd < 0) return fail(std::string("pseudo-terminal slave: ") + std::strerror(errno));
  termios tio{};
  ::tcgetattr(io_->slaveFd, &tio);
  ::cfmakeraw(&tio);  // no echo, no line discipline: a byte pipe like a serial port
  ::cfsetispeed(&tio, B115200);
  ::cfsetospeed(&tio, B115200);
  ::tcsetattr(io_->slaveFd, TCSANOW, &tio);
  // Only the master is made nonblocking; the slave descriptor is held open and never read.
  SetNonBlocking(master);
  if (!symlinkPath.empty()) {
    struct stat st {};
    // lstat examines the link itself, not its target: an existing symlink is removed and replaced,
    // while any other file there makes the start fail.
    if (::lstat(symlinkPath.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) return fail(symlinkPath + ": exists and is not a symlink; not replaced");
      ::unlink(symlinkPath.c_str());
    }
    if (::symlink(name, symlinkPath.c_str()) != 0) {
      return fail(symlinkPath + ": cannot create the symlink: " + std::strerror(errno));
    }
    // Remembered so that Stop, or the device going away in RunLoop, can remove the link.
    symlinkPath_ = symlinkPath;
  }
  devicePath_ = name;
  // The thread starts only after every descriptor is set up, so RunLoop never sees a partly built
  // Io.
  thread_ = std::thread(&CSimulator::RunLoop, this);
  return devicePath_;
}

uint16_t CSimulator::StartTcp(uint16_t port)
{
  std::lock_guard<std::mutex> life(lifeMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) {
    lastError_ = "the simulator is already running";
    return 0;
  }
  io_ = std::make_unique<Io>();
  io_->kind = Io::Kind::Tcp;
  std::string error;
  auto fail = [&](const std::string& what) {
    lastError_ = what;
    io_.reset();
    module_.reset();
    return uint16_t(0);
  };
  if (!StartCommon(error)) return fail(error);
  // Only the listener is created here; RunLoop accepts the host connection.
  io_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (io_->listenFd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(io_->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(io_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(io_->listenFd, 1) != 0) {
    return fail("127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  ::getsockname(io_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  const uint16_t bound = ntohs(addr.sin_port);
  devicePath_ = "tcp://127.0.0.1:" + std::to_string(bound);
  thread_ = std::thread(&CSimulator::RunLoop, this);
  return bound;
}

int CSimulator::StartPair()
{
  std::lock_guard<std::mutex> life(lifeMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) {
    lastError_ = "the simulator is already running";
    return -1;
  }
  io_ = std::make_unique<Io>();
  io_->kind = Io::Kind::Pair;
  std::string error;
  if (!StartCommon(error)) {
    lastError_ = error;
    io_.reset();
    module_.reset();
    return -1;
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    lastError_ = std::string("socketpair: ") + std::strerror(errno);
    io_.reset();
    module_.reset();
    return -1;
  }
  io_->streamFd = fds[0];
  // Only the module's end is made nonblocking; fds[1] goes to the caller in the socketpair's
  // default blocking mode.
  SetNonBlocking(fds[0]);
  devicePath_.clear();
  thread_ = std::thread(&CSimulator::RunLoop, this);
  return fds[1];
}

void CSimulator::Stop()
{
  std::lock_guard<std::mutex> life(lifeMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (io_) {
      io_->stop = true;
      io_->Wake();
    }
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // Io and the module are destroyed only after the join, once the loop no longer touches their
  // descriptors.
  io_.reset();
  module_.reset();
  if (!symlinkPath_.empty()) {
    struct stat st {};
    // The path is removed only if it is still a symlink; a file put there since is left alone.
    if (::lstat(symlinkPath_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(symlinkPath_.c_str());
    symlinkPath_.clear();
  }
}

bool CSimulator::Running() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  // True from a successful start until Stop, including after the device has gone away in RunLoop.
  return module_ != nullptr;
}

std::string CSimulator::Control(const std::string& line)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!module_ || !io_) return "error: the simulator is not running";
  std::string reply = module_->Control(line, io_->Now());
  // Wakes the loop because a command can change what is due, so the ppoll timeout must be
  // recomputed.
  io_->Wake();
  return reply;
}

void CSimulator::SetRecordHostFrames(bool on)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (module_) module_->SetRecordHostFrames(on);
}

std::vector<std::vector<uint8_t>> CSimulator::TakeHostFrames()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return module_ ? module_->TakeHostFrames() : std::vector<std::vector<uint8_t>>{};
}

uint64_t CSimulator::MalformedRequests() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return module_ ? module_->MalformedRequests() : 0;
}

// The id is formatted as a number, e.g. node 5 gives "press 5".
std::string CSimulator::PressButton(uint8_t nodeId) { return Control("press " + std::to_string(nodeId)); }

std::string CSimulator::LastError() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

void CSimulator::RunLoop()
{
  // io_ is taken once without the lock; it stays alive until Stop has joined this thread.
  Io& io = *io_;
  uint8_t buf[4096];
  // Wake when a byte is due, not up to the default 50 us later: the emulated wire
  // counts in steps of 87 us.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  while (!io.stop) {
    std::optional<SimTime> due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const SimTime now = io.Now();
      // Advance and TakeOutput get the same now, so output is taken at the moment the module was
      // advanced to.
      module_->Advance(now);
      std::vector<uint8_t> out = module_->TakeOutput(now);
      io.pending.insert(io.pending.end(), out.begin(), out.end());
      while (io.pending.size() > SIM_IO_PENDING_MAX) io.pending.pop_front();
      if (module_->Gone()) {
        // The device goes away: the stream closes and stays closed.
        module_->ClearGone();
        // The listener closes as well, so a TCP simulator accepts no new host, and closing the
        // slave lets the pty's other side see a hang-up.
        CloseFd(io.streamFd);
        CloseFd(io.slaveFd);
        CloseFd(io.listenFd);
        io.pending.clear();
        if (!symlinkPath_.empty()) {
          ::unlink(symlinkPath_.c_str());
          symlinkPath_.clear();
        }
      }
      // Read under the same lock right after Advance, so no command can slip in between and leave
      // the timeout stale.
      due = module_->NextDeadline(now);
    }
    // Write what we can; the rest waits for POLLOUT.
    while (io.streamFd >= 0 && !io.pending.empty()) {
      // The deque is not contiguous, so up to 4096 bytes are copied into a flat buffer for
      // write().
      uint8_t chunk[4096];
      size_t n = 0;
      for (; n < sizeof chunk && n < io.pending.size(); ++n) chunk[n] = io.pending[n];
      const ssize_t w = ::write(io.streamFd, chunk, n);
      // w <= 0 includes EAGAIN when the stream is full; the remaining bytes wait for POLLOUT.
      if (w <= 0) break;
      // Only the bytes written are removed: if 4096 are copied and 1000 written, 1000 leave the
      // front and 3096 stay queued.
      io.pending.erase(io.pending.begin(), io.pending.begin() + w);
    }
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {io.wakeRead, POLLIN, 0};
    // Recorded before the optional add: with no stream, streamIndex equals count and the read
    // check below is skipped; listenIndex works the same way.
    const nfds_t streamIndex = count;
    if (io.streamFd >= 0) {
      fds[count++] = {io.streamFd, short(POLLIN | (io.pending.empty() ? 0 : POLLOUT)), 0};
    }
    const nfds_t listenIndex = count;
    // The listener is polled only while no host is connected, so a second connection waits in the
    // backlog until the first one leaves.
    if (io.listenFd >= 0 && io.streamFd < 0) fds[count++] = {io.listenFd, POLLIN, 0};
    // To the microsecond, measured after the writes above: emulated wire time comes in
    // steps of 87 us a byte.
    std::chrono::microseconds timeout = SIM_IO_POLL_CAP;
    // For example, with due at 5000 us and now at 4913 us, the timeout is 87 us; a deadline
    // already past gives 0, so ppoll returns at once, and anything beyond the cap is cut to one
    // second.
    if (due) {
      timeout = std::clamp<std::chrono::microseconds>(
          std::chrono::duration_cast<std::chrono::microseconds>(*due - io.Now()), std::chrono::microseconds(0),
          SIM_IO_POLL_CAP);
    }
    // Split into seconds and nanoseconds for ppoll: 87 us becomes {0, 87000} and 1000000 us
    // becomes {1, 0}.
    const timespec pollTimeout{time_t(timeout.count() / 1000000), long(timeout.count() % 1000000) * 1000};
    // An error other than EINTR ends the loop and the thread; Stop still joins it and cleans up.
    if (::ppoll(fds, count, &pollTimeout, nullptr) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      // The whole pipe is drained, so several wakes together cost one pass.
      while (::read(io.wakeRead, buf, sizeof buf) > 0) {
      }
    }
    // POLLHUP and POLLERR also lead to a read, so a closed or failed peer shows up as 0 or an
    // error below.
    if (streamIndex < count && io.streamFd >= 0 && fds[streamIndex].fd == io.streamFd &&
        (fds[streamIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(io.streamFd, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each chunk is delivered under the lock, stamped with the time after the read.
        module_->Receive(buf, size_t(n), io.Now());
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (io.kind == Io::Kind::Tcp) {
          // Queued output is dropped, so the next host does not receive what was meant for the
          // previous one; with streamFd at -1 the listener is polled again.
          CloseFd(io.streamFd);  // the host left; wait for the next one
          io.pending.clear();
        } else if (io.kind == Io::Kind::Pair) {
          CloseFd(io.streamFd);
        }
        // A pty master cannot hang up while our slave descriptor is open.
      }
    }
    if (listenIndex < count && (fds[listenIndex].revents & POLLIN)) {
      const int fd = ::accept4(io.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        SetNonBlocking(fd);
        // Frames are a few bytes each: send them at once, not when the host's ACK comes.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The new host becomes the stream; output queued while no host was connected (up to the
        // cap) is written to it on the next pass.
        io.streamFd = fd;
      }
    }
  }
}
