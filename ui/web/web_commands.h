// The command thread of the web front end: the headless commands a browser may start, run
// one at a time on a thread this object owns.
//
//   CWebCommands commands(session, window);
//   WebCommandStart started = commands.Start({"health-node", "5"}, false);  // 202, 400 or 409
//   commands.Stop();        // stops what runs, as the window's Stop does
//   commands.Shutdown();    // stops, waits for the command to end, joins the thread
#pragma once

#include "ui/console/command_table.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CWebWindow;

struct WebCommandStart {
  int status = 0;       // 202 started, 200 done at once (stop, press-button), 400 refused, 409 busy
  std::string message;  // refusal text, or the running command's name for 409
};

// The commands a browser may start (names of the headless commands) and "stop".
const std::vector<std::string>& WebCommandNames();

class CWebCommands {
 public:
  // session: window, simulator and store are used; its flags are set here.
  CWebCommands(const ConsoleSession& session, CWebWindow& window);
  ~CWebCommands();
  CWebCommands(const CWebCommands&) = delete;
  CWebCommands& operator=(const CWebCommands&) = delete;

  // words[0] the command's name, then its arguments; `confirmed`: a destructive command
  // (remove-node) was confirmed by the user. "press-button N" (simulator) acts at once,
  // also while an inclusion waits.
  WebCommandStart Start(const std::vector<std::string>& words, bool confirmed);
  // Stops what runs; false when nothing did.
  bool Stop();
  // The running command's name, "" when none.
  std::string Running() const;
  // Waits (bounded) until no command runs; true when none does.
  bool WaitIdle(std::chrono::milliseconds limit);
  // Called on the command thread when a command starts ("running") and ends ("done").
  void SetListener(std::function<void(const std::string& name, const std::string& state, bool ok)> listener);
  // Stops what runs, waits for it to end and joins the thread. Later starts are refused.
  void Shutdown();

 private:
  void Run();

  ConsoleSession session_;
  CWebWindow& window_;
  std::atomic<bool> interrupted_{false};
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> pending_;  // the accepted command, not yet taken by the thread
  std::string running_;
  bool quit_ = false;
  std::function<void(const std::string&, const std::string&, bool)> listener_;
  std::thread thread_;
};
