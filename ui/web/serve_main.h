// kelvratools serve: the headless core on the chosen port (or the built-in simulator),
// watched and driven from browsers over HTTP.
//
//   CServeProgram program(std::cout, std::cerr);
//   if (program.Start(options)) { ... program.Port() ...; program.RequestStop(); }
//   int status = program.Finish();     // stops the command, the server, the link; joins
//
//   int status = RunServe(options, std::cout, std::cerr);   // the same until SIGINT/SIGTERM
//
// SIGTERM/SIGINT: the running command is stopped as the Stop button does (a health test
// writes the report of what it measured), the server stops, the link closes, the store
// writes what is queued and the log lines are flushed; exit 128 + signal. A second signal
// ends at once as the headless program does.
#pragma once

#include "program/command_line.h"
#include "ui/web/web_face.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

class CServeProgram {
 public:
  CServeProgram(std::ostream& out, std::ostream& err);
  ~CServeProgram();
  CServeProgram(const CServeProgram&) = delete;
  CServeProgram& operator=(const CServeProgram&) = delete;

  // Start-up, then the server; false (and a line on err) when anything would not start.
  bool Start(const CommandLineOptions& options);
  // Before Start: other bounds of connections and request heads (tests).
  void SetGateLimits(const WebGateLimits& limits) { gateLimits_ = std::make_unique<WebGateLimits>(limits); }
  int Port() const;
  // The built-in simulator (null without --simulate): its fault controls in tests.
  class CSimulator* Simulator() const;
  // Any thread (the signal watcher): stops what runs and lets Wait return.
  void RequestStop();
  // Waits until RequestStop.
  void Wait();
  // Stops the command thread (waits for it), the server, the link and the store. Returns the
  // exit status (HEADLESS_EXIT_*).
  int Finish();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<WebGateLimits> gateLimits_;
  std::atomic<class CWebCommands*> stopTarget_{nullptr};  // what RequestStop stops, while it runs
  std::ostream& out_;
  std::ostream& err_;
  std::mutex lock_;
  std::condition_variable stopped_;
  bool stopRequested_ = false;
};

int RunServe(const CommandLineOptions& options, std::ostream& out, std::ostream& err);
