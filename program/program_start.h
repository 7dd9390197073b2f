// The start-up every face shares, step by step, and its teardown. A face calls the steps it
// needs in its own order and hands the result to its window; the object undoes what was
// done, in reverse order, at Shutdown (or when it is destroyed).
//
//   CProgramStart program(options);
//   std::string refusal = program.PrepareLogFolder();        // log files and reports go there
//   std::string port, error;
//   if (program.ChoosePort(port, error) != PROGRAM_PORT_CHOSEN) ...   // simulator or serial port
//   program.InstallWindow(window);                           // the face's window operations
//   if (!program.InstallHooks(error)) ...                    // alerts, health and report hooks
//   program.StartLink(port);
//   CResultsStore* store = program.OpenStore(message);
//   ...
//   program.Shutdown();   // link searches, link, alerts, store, simulator, log lines, window
#pragma once

#include "alerts/alert_program.h"
#include "program/command_line.h"
#include "program/exit_status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

class CResultsStore;
class CSimulator;
class CWindowOperations;

// The alert options of the command line (--alert-url, --alert-header, --alert-format,
// --alert-link, and the store's for the outbox).
AlertProgramOptions HeadlessAlertOptions(const CommandLineOptions& options);

// "--list-ports": one line per port, USB serial ports first.
void PrintSerialPorts(std::ostream& out);

enum ProgramPortChoice {
  PROGRAM_PORT_CHOSEN,
  PROGRAM_PORT_SIMULATOR_FAILED,  // the network file would not load or the pty would not open
  PROGRAM_PORT_NONE_FOUND,        // no --port and no serial port found
};

// "SIGINT" / "SIGTERM".
const char* ProgramSignalName(int signo);
// A second stop signal: the program ends now. A running test ends (the report of the
// completed nodes is written), `silence` (if any) stops the face's output, the log lines are
// flushed and the process exits with 128 + signo without joining its threads.
[[noreturn]] void Program_EndNow(int signo, const std::function<void()>& silence = nullptr);

class CProgramStart {
 public:
  explicit CProgramStart(const CommandLineOptions& options);
  ~CProgramStart();
  CProgramStart(const CProgramStart&) = delete;
  CProgramStart& operator=(const CProgramStart&) = delete;

  // Makes and checks --log-dir; log files and reports go there from now on. "" when it can
  // be used, else the refusal.
  std::string PrepareLogFolder();
  // --simulate: starts the simulator on its network and gives its pty; otherwise the port
  // --port names, else the first USB serial port, else the first one. `error` says why the
  // simulator did not start.
  ProgramPortChoice ChoosePort(std::string& port, std::string& error);
  // The built-in simulator once ChoosePort started it (null otherwise).
  CSimulator* Simulator() const { return simulator_.get(); }
  // The face's window operations: every message-list line goes to it (the logger's own echo
  // on standard output is switched off); removed at Shutdown.
  void InstallWindow(std::shared_ptr<CWindowOperations> window);
  // Starts the alerts and installs the health and report hooks; false with `error` when the
  // alerts cannot start.
  bool InstallHooks(std::string& error);
  // Opens the link on `port` (START_OK or the start's failure); Shutdown closes it.
  uint8_t StartLink(const std::string& port);
  // Opens the results store of the options; `message` says which (or why none).
  CResultsStore* OpenStore(std::string& message);
  CResultsStore* Store() const { return store_.get(); }

  // The link's searches end, the link closes, the alerts stop, the store writes what is
  // queued, the simulator stops, the log lines are flushed and the window operations are
  // removed. Idempotent.
  void Shutdown();

 private:
  const CommandLineOptions options_;
  std::unique_ptr<CSimulator> simulator_;
  std::shared_ptr<CResultsStore> store_;
  bool linkStarted_ = false;
  bool alertsStarted_ = false;
  bool windowInstalled_ = false;
  bool shutDown_ = false;
};
