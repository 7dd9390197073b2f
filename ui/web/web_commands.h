// The commands a browser may start: rows of the shared command table, run one at a time on
// the shared command thread (ui/command_thread.h) that this object owns.
//
//   CWebCommands commands(session, window);
//   WebCommandStart started = commands.Start({"health-node", "5"}, false);  // 202, 400 or 409
//   commands.Stop();        // stops what runs, as the window's Stop does
//   commands.Shutdown();    // stops, waits for the command to end, joins the thread
#pragma once

#include "ui/command_table.h"
#include "ui/command_thread.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CWebWindow;

struct WebCommandStart {
  WebCommandStart(int status_, std::string message_, std::string running_ = "")
      : status(status_), message(std::move(message_)), running(std::move(running_))
  {
  }
  int status = 0;       // 202 started, 200 done at once (stop, press-button), 400 refused, 409 busy
  std::string message;  // what happened, or the refusal
  std::string running;  // 409: the command that runs (or waits to)
};

// The commands a browser may start (names of the headless commands) and "stop".
const std::vector<std::string>& WebCommandNames();

class CWebCommands {
 public:
  // session: window, simulator and store are used; its flags are set here.
  CWebCommands(const CommandSession& session, CWebWindow& window);
  ~CWebCommands();
  CWebCommands(const CWebCommands&) = delete;
  CWebCommands& operator=(const CWebCommands&) = delete;

  // words[0] the command's name, then its arguments; `confirmed`: a destructive command
  // (remove-node) was confirmed by the user. "press-button N" (simulator) acts at once,
  // also while an inclusion waits; "stop" stops what runs.
  WebCommandStart Start(const std::vector<std::string>& words, bool confirmed);
  // Stops what runs; false when nothing did.
  bool Stop();
  // The running command's name, "" when none.
  std::string Running() const;
  // Called on the command thread when a command starts ("running") and ends ("done").
  void SetListener(std::function<void(const std::string& name, const std::string& state, bool ok)> listener);
  // Stops what runs, waits for it to end and joins the thread. Later starts are refused.
  void Shutdown();

 private:
  void Run(const CommandRow& row, const std::vector<std::string>& words, const std::vector<long>& values,
           const std::vector<std::string>& answers);

  CommandSession session_;  // command thread only, once started
  CWebWindow& window_;
  std::atomic<bool> interrupted_{false};
  mutable std::mutex lock_;  // listener_, running_
  std::string running_;      // the command between its start and its end on the thread
  std::function<void(const std::string&, const std::string&, bool)> listener_;
  CCommandThread thread_;
};
