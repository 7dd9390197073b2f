// systemd's notification protocol for serve (sd_notify): READY=1 once the server answers and,
// while the unit asks for a watchdog (WATCHDOG_USEC), WATCHDOG=1 every half period from a
// thread of its own, each only while `alive` says the program still works. Outside systemd
// (no NOTIFY_SOCKET) nothing is sent and no thread runs.
//
//   CServeWatchdog watchdog([&] { return ...; });
//   watchdog.Ready();     // after start-up: READY=1, and the pings start when asked for
//   ...
//   watchdog.Stop();      // STOPPING=1; stops and joins the thread (also the destructor)
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CServeWatchdog {
 public:
  explicit CServeWatchdog(std::function<bool()> alive);
  ~CServeWatchdog();
  CServeWatchdog(const CServeWatchdog&) = delete;
  CServeWatchdog& operator=(const CServeWatchdog&) = delete;

  void Ready();
  void Stop();
  // The ping period (half the unit's WatchdogSec); zero while no pings are sent.
  std::chrono::microseconds Period() const { return period_; }

 private:
  void Loop();

  std::function<bool()> alive_;
  std::chrono::microseconds period_{0};
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool ready_ = false;
  std::thread thread_;
};
