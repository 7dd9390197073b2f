// SIGINT and SIGTERM for the headless program. The handlers only write the signal number
// to a pipe; a watcher thread owned by this object reads it and calls the handlers below
// (never from signal context). Installed for the object's life; the previous dispositions
// come back and the thread is joined in the destructor.
//
//   CStopSignals signals([](int signo) { /* first: stop what runs */ },
//                        [](int signo) { /* second: end now */ });
//   CLineReader reader(STDIN_FILENO, signals.WakeFd());  // readable from the first signal on
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class CStopSignals {
 public:
  using Handler = std::function<void(int signo)>;
  CStopSignals(Handler first, Handler second);
  ~CStopSignals();
  CStopSignals(const CStopSignals&) = delete;
  CStopSignals& operator=(const CStopSignals&) = delete;

  // Readable once the first signal has been handled (stays readable).
  int WakeFd() const { return wake_[0]; }
  // The first signal received (0: none yet).
  int FirstSignal() const { return first_.load(); }

 private:
  void Watch();

  Handler onFirst_;
  Handler onSecond_;
  int signalPipe_[2] = {-1, -1};
  int wake_[2] = {-1, -1};
  int quit_[2] = {-1, -1};
  std::atomic<int> first_{0};
  struct sigaction* previous_ = nullptr;  // SIGINT, SIGTERM
  std::thread watcher_;
};
