// A loopback alert receiver for the tests: records every body it took, in order, and on cue
// answers 500, stalls (holds the request until Release), answers with a huge body, redirects
// elsewhere, closes in the middle of its answer's body, or goes away (Down) and comes back on the same port (Up).
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CAlertReceiver {
 public:
  // CUT_*: a 200 / 500 whose body of 1000 bytes ends after 10 (the connection closed).
  enum class Mode { ACCEPT, REFUSE, STALL, HUGE_BODY, REDIRECT, BAD_REQUEST, CUT_OK, CUT_ERROR };

  CAlertReceiver();  // up, on a free port
  ~CAlertReceiver();

  bool Up();  // on the port it had
  void Down();
  int Port() const { return port_; }
  std::string Url(const std::string& path = "/hook") const;
  void SetMode(Mode mode);
  void Release();  // ends a stall

  // Bodies taken (2xx), in order; requests seen in all (any answer).
  std::vector<std::string> Taken();
  int Requests();
  std::vector<std::string> Headers(const std::string& name);
  // Waits (bounded) until at least `count` bodies were taken / requests seen.
  bool WaitTaken(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool WaitRequests(int count, std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  void Serve();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  Mode mode_ = Mode::ACCEPT;
  bool released_ = false;
  std::vector<std::string> taken_;
  std::vector<std::string> headers_;  // "name: value" of every request
  int requests_ = 0;
};
