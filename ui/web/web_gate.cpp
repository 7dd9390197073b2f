/*
 * Accepts TCP connections on one poll thread and holds each until its whole request head has
 * arrived, then serves it on a thread pool through CWebGateStream, the stream the HTTP library
 * reads and writes. The poll thread refuses connections past the total or per-address limit (503),
 * heads too big or with too many lines (431) and heads too slow (408). A connection kept alive
 * after its request comes back through returned_ and an eventfd wake, then waits for its next head
 * or is dispatched at once when that head is already buffered. lock_ guards stopping_, returned_,
 * total_ and perAddress_; waiting_ belongs to the poll thread.
 */
#include "ui/web/web_gate.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto GATE_DRAIN = std::chrono::milliseconds(1000);        // reading what follows a refusal
constexpr auto GATE_ACCEPT_PAUSE = std::chrono::milliseconds(100);  // after running out of descriptors
constexpr size_t GATE_READ_CHUNK = 4096;

void Numeric(const sockaddr_storage& address, socklen_t length, std::string& host, int& port)
{
  char text[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, text, sizeof text, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    host = text;
    port = std::atoi(service);
  }
}

int WaitMs(Clock::time_point until, Clock::time_point now, int cap)
{
  if (until <= now) return 0;
  // Rounded up by 1 ms so poll does not wake just before the deadline and go round again: 0.4 ms
  // left gives 1.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
  return static_cast<int>(std::min<long long>(ms, cap));
}

std::string Answer(int status, const char* reason, const char* message)
{
  // The message goes into the JSON unescaped, so it must hold no quote or backslash.
  const std::string body = std::string("{\"error\":\"") + message + "\"}";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Header lines of a head so far (the request line not counted).
size_t HeaderLines(const std::string& text, size_t end)
{
  size_t lines = 0;
  for (size_t i = 0; i < end && i < text.size(); ++i) lines += text[i] == '\n';
  // The blank line that ends the head counts too: GET / HTTP/1.1, CRLF, Host: a, CRLF, CRLF has
  // three newlines and gives 2.
  return lines > 0 ? lines - 1 : 0;
}

}  // namespace

// Every read through this stream shares one deadline, bodyDeadline from the stream's creation.
CWebGateStream::CWebGateStream(WebConnection& connection, const WebGateLimits& limits)
    : connection_(connection), writeTimeout_(limits.writeTimeout), readEnd_(Clock::now() + limits.bodyDeadline)
{
}

bool CWebGateStream::is_readable() const
{
  if (!connection_.pending.empty()) return true;
  pollfd watch{connection_.fd, POLLIN, 0};
  // Waits for what is left before readEnd_, at most 5 s per call; once it has passed, poll only
  // looks.
  return ::poll(&watch, 1, WaitMs(readEnd_, Clock::now(), 5000)) > 0;
}

bool CWebGateStream::is_writable() const
{
  pollfd watch{connection_.fd, POLLOUT, 0};
  return ::poll(&watch, 1, static_cast<int>(writeTimeout_.count())) > 0 && (watch.revents & POLLOUT) != 0;
}

ssize_t CWebGateStream::read(char* ptr, size_t size)
{
  std::string& pending = connection_.pending;
  if (pending.empty()) {
    if (!is_readable()) return -1;
    char buffer[GATE_READ_CHUNK];
    const ssize_t n = ::recv(connection_.fd, buffer, sizeof buffer, 0);
    if (n <= 0) return n;
    pending.assign(buffer, static_cast<size_t>(n));
  }
  // The library reads the head a byte at a time: take from the front without moving the rest
  // more than once per chunk.
  const size_t count = std::min(size, pending.size());
  std::memcpy(ptr, pending.data(), count);
  pending.erase(0, count);
  return static_cast<ssize_t>(count);
}

ssize_t CWebGateStream::write(const char* ptr, size_t size)
{
  if (!is_writable()) return -1;
  // With MSG_NOSIGNAL a vanished peer yields an error instead of SIGPIPE; the send may be partial,
  // which the caller sees in the count.
  return ::send(connection_.fd, ptr, size, MSG_NOSIGNAL);
}

void CWebGateStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
  ip = connection_.address;
  port = connection_.port;
}

void CWebGateStream::get_local_ip_and_port(std::string& ip, int& port) const
{
  ip = connection_.localAddress;
  port = connection_.localPort;
}

CWebGate::CWebGate(const WebGateLimits& limits, Serve serve) : limits_(limits), serve_(std::move(serve)) {}

CWebGate::~CWebGate() { Stop(); }

bool CWebGate::Start(const std::string& host, int port, std::string& error)
{
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    error = "cannot listen on " + host + ":" + service + ": unknown address";
    return false;
  }
  int lastError = 0;
  // Each address is tried in turn until one binds and listens; lastError keeps the last failure
  // for the message.
  for (addrinfo* at = found; at != nullptr && listenFd_ < 0; at = at->ai_next) {
    const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    // No SO_REUSEPORT: another program of the same user could bind the port too and take a
    // share of the connections (tokens included).
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      listenFd_ = fd;
    } else {
      lastError = errno;
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (listenFd_ < 0) {
    error =
        "cannot listen on " + host + ":" + service + (lastError ? std::string(": ") + std::strerror(lastError) : "");
    return false;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  std::string ignored;
  // With port 0 the kernel picked one; port_ gets the port actually bound.
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
    Numeric(bound, length, ignored, port_);
  // Written by Wake from pool tasks and Stop so that the poll in Run returns.
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    error = std::string("eventfd: ") + std::strerror(errno);
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  pool_ = std::make_unique<httplib::ThreadPool>(limits_.threads);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void CWebGate::Wake()
{
  const uint64_t one = 1;
  if (wakeFd_ >= 0) {
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
}

void CWebGate::Stop()
{
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  // The wake makes Run's poll return and see stopping_; the pool is shut only after Run has ended,
  // so no Dispatch can enqueue afterwards.
  Wake();
  if (thread_.joinable()) thread_.join();
  if (pool_) {
    pool_->shutdown();  // the requests running end (the live streams end when the server stops)
    pool_.reset();
  }
  std::vector<std::shared_ptr<WebConnection>> left;
  {
    std::lock_guard<std::mutex> guard(lock_);
    left.swap(returned_);
  }
  // Connections returned before stopping_ was set are closed here; later ones were closed by their
  // own task.
  for (auto& connection : left) Close(*connection);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
}

size_t CWebGate::Connections(const std::string& address) const
{
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = perAddress_.find(address);
  return it == perAddress_.end() ? 0 : it->second;
}

void CWebGate::Close(WebConnection& connection)
{
  if (connection.fd < 0) return;
  {
    // Counted out before the close, so that a client seeing the end may connect again at once.
    std::lock_guard<std::mutex> guard(lock_);
    --total_;
    auto it = perAddress_.find(connection.address);
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
  }
  ::close(connection.fd);
  connection.fd = -1;
}

void CWebGate::Refuse(Waiting& waiting, int status, const char* reason, const char* message)
{
  // After the answer the write side is shut; ReadHead then reads and drops until the drain
  // deadline, when Run closes the connection without a 408 because closing is set.
  const std::string answer = Answer(status, reason, message);
  [[maybe_unused]] ssize_t n = ::send(waiting.connection->fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  ::shutdown(waiting.connection->fd, SHUT_WR);
  // What the client still sends is read and dropped for a moment, so that the refusal is not
  // lost to a reset; nothing of it is kept.
  waiting.connection->pending.clear();
  waiting.connection->pending.shrink_to_fit();
  waiting.closing = true;
  waiting.deadline = Clock::now() + GATE_DRAIN;
}

void CWebGate::Accept()
{
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Runs until accept4 fails, mostly with EAGAIN on this non-blocking socket; errno is left
      // for Run to check for EMFILE or ENFILE.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    auto connection = std::make_shared<WebConnection>();
    connection->fd = fd;
    Numeric(peer, length, connection->address, connection->port);
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
      Numeric(local, localLength, connection->localAddress, connection->localPort);
    bool refused = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // operator[] makes an entry at 0, and a refusal erases it when it is still 0, so perAddress_
      // holds only addresses with connections; with perAddressMax 4 and four open from one
      // address, the fifth is refused.
      size_t& mine = perAddress_[connection->address];
      refused = total_ >= limits_.totalMax || mine >= limits_.perAddressMax;
      if (refused) {
        if (mine == 0) perAddress_.erase(connection->address);
      } else {
        ++total_;
        ++mine;
      }
    }
    if (refused) {
      const std::string answer = Answer(503, "Service Unavailable", "too many connections");
      [[maybe_unused]] ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      char scratch[GATE_READ_CHUNK];  // what already came, so that the close is no reset
      n = ::recv(fd, scratch, sizeof scratch, 0);
      ::close(fd);
      continue;
    }
    // Neither started nor closing: the head deadline counts from the accept and starts again with
    // the first bytes.
    waiting_.push_back({connection, Clock::now() + limits_.headDeadline, false, false});
  }
}

void CWebGate::ReadHead(Waiting& waiting, bool& done)
{
  WebConnection& connection = *waiting.connection;
  done = false;
  // A few reads at a time: a client sending without end does not hold the other connections up.
  for (int reads = 0; reads < 16; ++reads) {
    char buffer[GATE_READ_CHUNK];
    const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {  // closed by the client, or failed
      Close(connection);
      done = true;
      return;
    }
    if (waiting.closing) continue;
    if (!waiting.started) {
      waiting.started = true;
      waiting.deadline = Clock::now() + limits_.headDeadline;
    }
    // The search starts 3 bytes back so a terminator split across reads is found, as when one read
    // ends in CR LF CR and the next starts with LF.
    const size_t from = connection.pending.size() >= 3 ? connection.pending.size() - 3 : 0;
    connection.pending.append(buffer, static_cast<size_t>(n));
    const size_t end = connection.pending.find("\r\n\r\n", from);
    // A complete head is measured through its terminator, so a body or a next request already read
    // does not count against headMax.
    const size_t headSize = end == std::string::npos ? connection.pending.size() : end + 4;
    if (headSize > limits_.headMax || HeaderLines(connection.pending, headSize) > limits_.headLinesMax) {
      Refuse(waiting, 431, "Request Header Fields Too Large", "request header fields too large");
      continue;
    }
    if (end != std::string::npos) {
      Dispatch(waiting.connection);
      done = true;
      return;
    }
  }
}

void CWebGate::Dispatch(std::shared_ptr<WebConnection> connection)
{
  // The task holds its own copy of the connection, so Run may drop its waiting entry.
  pool_->enqueue([this, connection] {
    ++connection->served;
    // last tells serve_ this is the connection's final request, at requestsPerConnection or while
    // stopping; the connection is kept only when serve_ returns true and it was neither closed nor
    // last.
    bool last = connection->served >= limits_.requestsPerConnection;
    {
      std::lock_guard<std::mutex> guard(lock_);
      last = last || stopping_;
    }
    bool closed = false;
    bool keep = false;
    {
      CWebGateStream stream(*connection, limits_);
      keep = serve_(stream, last, closed) && !closed && !last;
    }
    if (keep) {
      std::lock_guard<std::mutex> guard(lock_);
      // Checked under the same lock as the push, so Stop either finds the connection in returned_
      // or the task closes it.
      if (!stopping_) {
        returned_.push_back(connection);
        keep = true;
      } else {
        keep = false;
      }
    }
    if (keep)
      Wake();
    else
      Close(*connection);
  });
}

void CWebGate::Run()
{
  Clock::time_point acceptPausedUntil{};
  std::vector<pollfd> watch;
  for (;;) {
    std::vector<std::shared_ptr<WebConnection>> back;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_) break;
      back.swap(returned_);
    }
    auto now = Clock::now();
    for (auto& connection : back) {
      if (connection->pending.find("\r\n\r\n") != std::string::npos) {
        Dispatch(connection);  // the next request came with the last one
        continue;
      }
      const bool started = !connection->pending.empty();
      // A partly read next head gets the head deadline; an empty one waits keepIdle for the client
      // to send again.
      waiting_.push_back({connection, now + (started ? limits_.headDeadline : limits_.keepIdle), started, false});
    }

    watch.clear();
    const bool accepting = now >= acceptPausedUntil;
    // While accepting is paused the listener stays with no events, so watch keeps its layout: 0
    // the listener, 1 the eventfd, 2 plus i for waiting_[i].
    watch.push_back({listenFd_, static_cast<short>(accepting ? POLLIN : 0), 0});
    watch.push_back({wakeFd_, POLLIN, 0});
    Clock::time_point next = now + std::chrono::seconds(1);
    if (!accepting) next = std::min(next, acceptPausedUntil);
    for (const Waiting& waiting : waiting_) {
      watch.push_back({waiting.connection->fd, POLLIN, 0});
      next = std::min(next, waiting.deadline);
    }
    const int ready = ::poll(watch.data(), watch.size(), WaitMs(next, now, 1000));
    if (ready < 0 && errno != EINTR) break;
    if (watch[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    const size_t known = waiting_.size();
    now = Clock::now();
    // waiting_ does not grow in this loop and finished entries are only marked, so entry i stays
    // matched with watch[i + 2]; the marked ones are removed together afterwards.
    for (size_t i = 0; i < known; ++i) {
      Waiting& waiting = waiting_[i];
      bool done = false;
      // Any event, hang-up and error included, goes to ReadHead, whose recv finds the end or the
      // failure and closes.
      if (watch[i + 2].revents != 0) ReadHead(waiting, done);
      if (done) {
        waiting.connection.reset();
        continue;
      }
      if (waiting.deadline <= now) {
        // Only a client that began a head hears 408; an idle or silent connection, and a drained
        // refusal, is closed without an answer.
        if (waiting.started && !waiting.closing) {
          const std::string answer = Answer(408, "Request Timeout", "the request head took too long");
          [[maybe_unused]] ssize_t n = ::send(waiting.connection->fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        Close(*waiting.connection);
        waiting.connection.reset();
      }
    }
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return !w.connection; }),
                   waiting_.end());
    if (watch[0].revents & POLLIN) {
      Accept();
      // errno is still that of the accept4 that ended Accept; out of descriptors the listener
      // would stay readable, so accepting pauses for a moment.
      if (errno == EMFILE || errno == ENFILE) acceptPausedUntil = Clock::now() + GATE_ACCEPT_PAUSE;
    }
  }
  for (Waiting& waiting : waiting_) Close(*waiting.connection);
  waiting_.clear();
  ::close(listenFd_);
  listenFd_ = -1;
}
