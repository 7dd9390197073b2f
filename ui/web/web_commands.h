// The commands a browser may start: rows of the shared command table, run one at a time on
// the command thread (commands/command_thread.h): this object's own (serve), or the window's when
// the browser watches the window's stick (then a window's command makes a browser's wait, 409,
// and the other way round).
//
//   CWebCommands commands(session, window);               // its own command thread
//   CWebCommands shared(session, window, &windowThread, fanout);
//   WebCommandStart started = commands.Start({"health-node", "5"}, false);  // 202, 400 or 409
//   commands.Stop();        // stops what runs, as the window's Stop does
//   commands.Shutdown();    // stops, waits for the command to end, joins the thread
#pragma once

#include "commands/command_table.h"
#include "commands/command_thread.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CWebWindow;
class CWindowFanout;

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
  // session: window, simulator and store are used; its flags are set here. `shared`: run on
  // that command thread (owned elsewhere) instead of an own one. `fanout`: the browser watches
  // through it; while a browser's command runs, its questions are answered by `window`.
  CWebCommands(const CommandSession& session, std::shared_ptr<CWebWindow> window, CCommandThread* shared = nullptr,
               std::shared_ptr<CWindowFanout> fanout = nullptr);
  ~CWebCommands();
  CWebCommands(const CWebCommands&) = delete;
  CWebCommands& operator=(const CWebCommands&) = delete;

  // words[0] the command's name, then its arguments; `confirmed`: a destructive command
  // (remove-node) was confirmed by the user. "press-button N" (simulator) acts at once,
  // also while an inclusion waits; "stop" stops what runs.
  WebCommandStart Start(const std::vector<std::string>& words, bool confirmed);
  // Before the first Start: the results store the commands use.
  void SetStore(CResultsStore* store) { session_.store = store; }
  // Stops what runs (beside the window: also a test its button started); false when nothing did.
  bool Stop();
  // The running command's name (also one another face started on a shared thread), "" when none.
  std::string Running() const;
  // Called on the command thread when a command starts ("running") and ends ("done").
  void SetListener(std::function<void(const std::string& name, const std::string& state, bool ok)> listener);
  // Stops what runs, waits for it to end and joins the thread (a shared thread: waits until
  // no command of this object runs or waits there). Later starts are refused.
  void Shutdown();
  // The command thread the commands run on (for the watchdog's probe).
  CCommandThread& Thread() { return thread_; }

 private:
  void Run(const CommandRow& row, const std::vector<std::string>& words, const std::vector<long>& values,
           const std::vector<std::string>& answers);

  // On a shared thread: what another face runs (its command, or the test or inclusion its
  // button started), "" when the stick is free. Always "" on the own thread.
  std::string BusyElsewhere() const;
  // Held by every command posted: the last copy going (run or dropped) counts it out.
  std::shared_ptr<void> Posted();

  CommandSession session_;  // command thread only, once started
  const std::shared_ptr<CWebWindow> window_;
  const std::shared_ptr<CWindowFanout> fanout_;
  std::atomic<bool> interrupted_{false};
  mutable std::mutex lock_;  // listener_, running_, inRun_, posted_, closed_
  std::condition_variable postedChanged_;
  std::string running_;  // the command between its start and its end on the thread
  bool inRun_ = false;   // one of ours runs (up to its "done")
  int posted_ = 0;       // ours posted and not yet run or dropped
  bool closed_ = false;
  std::function<void(const std::string&, const std::string&, bool)> listener_;
  CCommandThread ownThread_;
  CCommandThread& thread_;
};
