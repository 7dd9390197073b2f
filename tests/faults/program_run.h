// Runs the kelvratools program as a child process on a port, feeds it commands
// on standard input, reads its output line by line and waits for its end, with
// every wait bounded: a program that does not end in time is killed and the
// run says so.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Longest a whole run may take (start-up, a full health test and a ping sweep
// on the demo house, with faults); a run that takes longer counts as a hang.
constexpr std::chrono::seconds FAULT_RUN_BOUND{150};

struct ProgramRunResult {
  bool ended = false;      // ended by itself within the bound
  bool signalled = false;  // ended by a signal (a crash)
  int exitStatus = -1;
  std::vector<std::string> output;  // lines of standard output
  std::chrono::milliseconds duration{0};
};

// Called for every output line; may inject a fault (the line is already stored).
using OutputLineHook = std::function<void(const std::string& line)>;

class CProgramRun {
 public:
  // A fresh working folder under /tmp, removed by the destructor.
  CProgramRun();
  ~CProgramRun();
  CProgramRun(const CProgramRun&) = delete;
  CProgramRun& operator=(const CProgramRun&) = delete;

  const std::string& WorkDir() const { return workDir_; }
  // kelvratools --headless --port PORT --log-dir WORKDIR [extra...], in WORKDIR;
  // `commands` are written to its standard input, which is then closed.
  ProgramRunResult Run(const std::string& port, const std::string& commands, const OutputLineHook& hook,
                       std::chrono::milliseconds bound = FAULT_RUN_BOUND, const std::vector<std::string>& extra = {});
  // Sends a signal to the running program (from an output hook); false when none runs.
  bool Signal(int signo) const;
  // Files of the working folder whose names start with `prefix`.
  std::vector<std::string> FilesStartingWith(const std::string& prefix) const;
  // Every line of the files starting with `prefix`.
  std::vector<std::string> LinesOfFiles(const std::string& prefix) const;

 private:
  std::string workDir_;
  pid_t pid_ = -1;  // while Run runs
};
