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
  explicit CServedTool(std::vector<std::string> words, const std::string& logDirName = "");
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
