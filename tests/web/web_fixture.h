// The web front end run in-process against the built-in simulator, and a live-stream reader.
#pragma once

#include "ui/web/serve_main.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// A three-node network (controller, two switches) and node 4 waiting to be included: a full
// test takes about a second.
std::string WriteSmallNetwork(const std::filesystem::path& directory);

class CServedTool {
 public:
  // words: the options after "serve" (--log-dir is added: a fresh folder per tool; without a
  // --listen, a free port of 127.0.0.1). "@small" simulates the small network.
  explicit CServedTool(std::vector<std::string> words, const std::string& logDirName = "",
                       const WebGateLimits* limits = nullptr);
  ~CServedTool();

  bool Started() const { return started_; }
  int Port() const { return program_.Port(); }
  CServeProgram& Program() { return program_; }
  const std::filesystem::path& LogDir() const { return logDir_; }
  std::string Output() const { return out_.str(); }
  std::string Errors() const { return err_.str(); }
  std::unique_ptr<httplib::Client> Client() const;
  std::string Token() const;

 private:
  std::filesystem::path logDir_;
  std::ostringstream out_, err_;
  CServeProgram program_;
  bool started_ = false;
};

// POST /api/commands with the bearer token.
httplib::Result PostCommand(httplib::Client& client, const std::string& token, const std::string& body);

// Raw connections, for what a client library would not send or would hide.
// A TCP connection to 127.0.0.1:port from the loopback address `from`; -1 on failure.
int RawConnect(int port, const std::string& from = "127.0.0.1");
// Writes `request` on a fresh connection and reads the answer until the server closes it or
// `limit` passes.
std::string RawExchange(int port, const std::string& request,
                        std::chrono::milliseconds limit = std::chrono::seconds(10),
                        const std::string& from = "127.0.0.1");
// The status of a raw answer (0: none) and one of its headers ("" when absent).
int RawStatus(const std::string& answer);
std::string RawHeader(const std::string& answer, const std::string& name);

// Reads the live stream (`path`) on a thread it owns; Stop (or the destructor) closes and joins it.
class CEventReader {
 public:
  explicit CEventReader(int port, const std::string& bearer = "", const std::string& path = "/api/events");
  ~CEventReader();
  void Stop();
  // Waits (bounded) until `times` events of `type` whose data contains `text` came.
  bool WaitFor(const std::string& type, const std::string& text, std::chrono::milliseconds limit, size_t times = 1);
  bool Ended() const;
  size_t Count(const std::string& type) const;
  // Every event so far: type, data.
  std::vector<std::pair<std::string, std::string>> Events() const;
  // Waits (bounded) until the stream has ended.
  bool WaitEnded(std::chrono::milliseconds limit);

 private:
  void Take(const char* data, size_t size);
  size_t CountLocked(const std::string& type, const std::string& text) const;

  httplib::Client client_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::string pending_;
  std::vector<std::pair<std::string, std::string>> events_;  // type, data
  bool ended_ = false;
  bool stopping_ = false;
  std::thread thread_;
};
