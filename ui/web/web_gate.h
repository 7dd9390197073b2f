// The web server's connections before the HTTP library reads them. The library (Debian 12's
// cpp-httplib 0.11) gives each connection a pool thread from accept on and reads the request
// head there with a timeout per read only, an unbounded number of header lines and no cap on
// connections: slow or endless heads take every thread and the memory. Here one thread
// accepts and reads every head without blocking, within a deadline, a size and a line count;
// a complete head goes to a pool thread, which the library's request processing runs on.
//
//   CWebGate gate(limits, [](httplib::Stream& s, bool last, bool& closed) { return Serve(...); });
//   if (!gate.Start(host, port, error)) ...;
//   gate.Stop();  // closes the listening socket and every waiting connection, joins the pool
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct WebGateLimits {
  size_t headMax = 16 * 1024;                     // request line and headers; 431 beyond
  size_t headLinesMax = 64;                       // header lines; 431 beyond
  std::chrono::milliseconds headDeadline{10000};  // the whole head, from its first byte; 408 after
  std::chrono::milliseconds keepIdle{2000};       // a kept connection waiting for its next request
  std::chrono::milliseconds bodyDeadline{10000};  // the body of a request, once its head came
  std::chrono::milliseconds writeTimeout{2000};   // one write that cannot go on ends the connection
  size_t perAddressMax = 64;                      // open connections of one address (streams included)
  size_t totalMax = 512;                          // open connections in all
  size_t requestsPerConnection = 100;
  size_t threads = 96;
};

// One accepted connection: its socket, the peer and what was read beyond the last request.
struct WebConnection {
  int fd = -1;
  std::string address, localAddress;
  int port = 0, localPort = 0;
  std::string pending;
  size_t served = 0;
};

// The library's stream over a connection: first what the gate read, then the socket, reads
// bounded by the body deadline, writes by the write timeout.
class CWebGateStream : public httplib::Stream {
 public:
  CWebGateStream(WebConnection& connection, const WebGateLimits& limits);
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return connection_.fd; }

 private:
  WebConnection& connection_;
  std::chrono::milliseconds writeTimeout_;
  std::chrono::steady_clock::time_point readEnd_;
};

class CWebGate {
 public:
  // Runs one request on a pool thread; true keeps the connection for the next one. `last`: the
  // answer closes the connection; `closed` set when the client asked for that.
  using Serve = std::function<bool(httplib::Stream& stream, bool last, bool& closed)>;

  CWebGate(const WebGateLimits& limits, Serve serve);
  ~CWebGate();
  CWebGate(const CWebGate&) = delete;
  CWebGate& operator=(const CWebGate&) = delete;

  bool Start(const std::string& host, int port, std::string& error);
  int Port() const { return port_; }
  int ListeningSocket() const { return listenFd_; }
  void Stop();
  // Open connections of `address` (tests, the live stream's cap).
  size_t Connections(const std::string& address) const;

 private:
  struct Waiting {
    std::shared_ptr<WebConnection> connection;
    std::chrono::steady_clock::time_point deadline;
    bool started = false;  // some of the head came
    bool closing = false;  // answered with a refusal; reading what is left before closing
  };
  void Run();
  void Accept();
  void ReadHead(Waiting& waiting, bool& done);
  void Dispatch(std::shared_ptr<WebConnection> connection);
  void Refuse(Waiting& waiting, int status, const char* reason, const char* message);
  void Close(WebConnection& connection);
  void Wake();

  WebGateLimits limits_;
  Serve serve_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::unique_ptr<httplib::ThreadPool> pool_;

  mutable std::mutex lock_;  // the fields below
  bool stopping_ = false;
  std::map<std::string, size_t> perAddress_;
  size_t total_ = 0;
  std::vector<std::shared_ptr<WebConnection>> returned_;  // kept connections back from the pool

  std::vector<Waiting> waiting_;  // the gate thread's own
};
