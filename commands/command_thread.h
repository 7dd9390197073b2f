// The command thread: commands run here, one at a time, in the order they were posted,
// so no face's own thread (the GUI thread, a web server's request threads) waits for the
// serial link. Toolkit-free; the object owns its thread and Stop (or the destructor)
// joins it.
//
//   CCommandThread commands;
//   commands.Start();
//   commands.Post("health-full", [] { ... });          // queued behind what waits
//   std::string running;
//   if (!commands.PostIfIdle("ping-all", work, running))
//       Refuse(running + " is running");              // one command at a time
//   ...
//   commands.RunPending();   // on the command thread (PumpMessages): runs what is waiting
//   commands.Stop();         // lets the running command end, drops the rest, joins
//
// A long command that calls PumpMessages runs the commands posted meanwhile from inside
// its loop; that is how a second press of "Maintenance Mode" reaches the running loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CCommandThread {
 public:
  CCommandThread() = default;
  ~CCommandThread();
  CCommandThread(const CCommandThread&) = delete;
  CCommandThread& operator=(const CCommandThread&) = delete;

  void Start();
  // Any thread. Ignored once Stop has begun. `name` is what Running() reports for it.
  void Post(std::function<void()> command);
  void Post(const std::string& name, std::function<void()> command);
  // Any thread: posts only when nothing runs or waits. Otherwise false, with the name
  // of the command that runs (or, when none has started yet, the first one waiting) in
  // `busyWith`. Also false once Stop has begun (`busyWith` empty).
  bool PostIfIdle(const std::string& name, std::function<void()> command, std::string& busyWith);
  // Command thread only: runs every command waiting now (and those they post), then
  // returns. Does nothing on other threads.
  void RunPending();
  // Waits for the running command to return, drops the commands still waiting, joins.
  void Stop();

  // Liveness (any thread): Probe asks the thread for a sign of life and returns its ticket.
  // The thread answers when it waits for work, when it takes a command and when a running
  // command pumps messages; a command that shows something (MarkProgress) counts as an
  // answer to the newest probe. A thread stuck in a command that shows nothing does not.
  uint64_t Probe();
  bool Answered(uint64_t ticket) const;
  // Counts as progress when called on a command thread. Cheap (a thread-local pointer and
  // an atomic). What the window operations show on the thread counts the same way.
  static void MarkProgress();

  bool OnCommandThread() const;
  // True while a command runs or waits.
  bool Busy() const;
  // Waits (at most `limit`) until no command runs or waits; false when the limit came first.
  bool WaitIdle(std::chrono::milliseconds limit);
  // The name of the command that runs (the outermost when one runs inside another's
  // PumpMessages); "" when none runs.
  std::string Running() const;
  // The name of the last named command that started (outermost), kept after it returned:
  // what a window's button started that goes on without the thread (a health test).
  std::string LastStarted() const;

 private:
  struct Entry {
    std::string name;
    std::function<void()> run;
  };

  void Loop();
  bool TakeNext(Entry& command, bool wait);
  // Runs commands as TakeNext hands them out (waiting for more when `wait`).
  void RunQueued(bool wait);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;  // no command runs or waits any more
  std::deque<Entry> queue_;
  bool stopping_ = false;
  std::vector<std::string> running_;  // the names of the commands running, outermost first
  std::string lastStarted_;
  std::thread thread_;
  std::thread::id threadId_;
  std::atomic<uint64_t> probeAsked_{0};
  std::atomic<uint64_t> probeAnswered_{0};
  std::atomic<uint64_t> progress_{0};
  uint64_t progressAtProbe_ = 0;  // under lock_
};
