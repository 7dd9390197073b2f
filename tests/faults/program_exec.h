// Runs a program once with arguments and standard input, collects its standard
// output and standard error, and waits for its end within a bound (a program
// still running then is killed and the result says so).
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct ProgramExecResult {
  bool ended = false;      // ended by itself within the bound
  bool signalled = false;  // ended by a signal (a crash)
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// `input` is written to standard input, which is then closed; it must fit a pipe.
// An empty `workDir` keeps the caller's working directory.
ProgramExecResult ExecProgram(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                              std::chrono::milliseconds bound, const std::string& workDir = "");
