#include "ui/console/headless_main.h"

#include "commands/command_table.h"
#include "health/context.h"
#include "health/engine.h"
#include "health/health_links.h"
#include "health/maintenance.h"
#include "health/report.h"
#include "health/results.h"
#include "health/sweeps.h"
#include "link/serialapi.h"
#include "network/long_range.h"
#include "network/startup.h"
#include "program/program_start.h"
#include "program/stop_signals.h"
#include "services/logging.h"
#include "ui/console/console_window.h"
#include "ui/console/headless_runner.h"
#include "ui/window_ops.h"

#include <unistd.h>

#include <atomic>
#include <memory>

namespace {

std::atomic<bool> interruptFlag{false};

// First SIGINT or SIGTERM (watcher thread): said at once, then what runs is asked to stop as
// the window's stop would; the command in progress ends, writes what it measured and the run
// ends after it.
void OnFirstStopSignal(int signo)
{
  interruptFlag.store(true);
  LogPrint(
      "%s received - stopping: the work in progress ends and what was measured is written "
      "(Ctrl-C again ends at once)",
      ProgramSignalName(signo));
  if (NetworkHealth_MaintenanceLoopRunning())
    NetworkHealth_MaintenanceRequestStop();  // its own health test ends with it
  else if (NetworkHealth_TestActive())
    NetworkHealth_StopTest();
  NetworkHealth_SweepStop();
  // Waits of the command thread look at the flag when they wake.
  NetworkHealth_NotifyProgress();
}

std::atomic<CConsoleWindow*> stopWindow{nullptr};

// A second signal: the program ends now; nothing is shown after the log lines are flushed.
void OnSecondStopSignal(int signo)
{
  Program_EndNow(signo, [] {
    if (CConsoleWindow* window = stopWindow.load()) window->StopOutput();
  });
}

// True when every command given with --run works on the results store alone.
bool OnlyOfflineCommands(const std::vector<std::vector<std::string>>& runs)
{
  for (const std::vector<std::string>& run : runs) {
    const CommandRow* command = run.empty() ? nullptr : FindCommand(run[0]);
    if (command == nullptr || !command->offline) return false;
  }
  return !runs.empty();
}

bool OnlyHelp(const std::vector<std::vector<std::string>>& runs)
{
  for (const std::vector<std::string>& run : runs)
    if (run.empty() || run[0] != "help") return false;
  return true;
}

}  // namespace

int RunHeadless(const CommandLineOptions& options, std::ostream& out, int inputFd, std::ostream& err)
{
  if (!options.error.empty()) {
    err << "kelvratools: " << options.error << '\n' << CommandLineUsage();
    return HEADLESS_EXIT_START_FAILED;
  }
  if (options.version) {
    out << "kelvratools " << KT_VERSION << '\n';
    return HEADLESS_EXIT_OK;
  }
  if (options.help) {
    out << CommandLineUsage();
    return HEADLESS_EXIT_OK;
  }
  if (options.listPorts) {
    PrintSerialPorts(out);
    if (options.runs.empty() && !options.simulate && options.port.empty()) return HEADLESS_EXIT_OK;
  }
  CProgramStart program(options);
  // Refusals that need nothing started: a wrong --run list, a log folder that cannot be used.
  std::string refusal = CheckRunList(options.runs, options.simulate, options.yes);
  if (refusal.empty()) refusal = program.PrepareLogFolder();
  if (!refusal.empty()) {
    err << "kelvratools: " << refusal << '\n';
    err.flush();
    return HEADLESS_EXIT_START_FAILED;
  }

  interruptFlag.store(false);
  CStopSignals signals(OnFirstStopSignal, OnSecondStopSignal);
  CLineReader reader(inputFd, signals.WakeFd());
  auto window = std::make_shared<CConsoleWindow>(out, &reader, ::isatty(inputFd) == 1);
  window->SetErrorStream(err, &err == &std::cerr && ::isatty(STDERR_FILENO) == 1);
  window->SetScripted(!options.runs.empty());
  stopWindow.store(window.get());
  struct WindowRelease {
    ~WindowRelease() { stopWindow.store(nullptr); }
  } windowRelease;
  program.InstallWindow(window);
  // Everything started from here on is undone before the window, the input and the signal
  // watcher go away.
  struct ProgramShutdown {
    CProgramStart& program;
    ~ProgramShutdown() { program.Shutdown(); }
  } programShutdown{program};

  std::string storeMessage;
  ConsoleSession session;
  session.window = window.get();
  session.simulator = nullptr;
  session.interrupted = &interruptFlag;
  session.scripted = !options.runs.empty();
  session.confirmAll = options.yes;
  session.inputIsTerminal = ::isatty(inputFd) == 1;
  session.input = options.runs.empty() ? &reader : nullptr;
  if (OnlyOfflineCommands(options.runs) && !options.simulate && options.port.empty()) {
    // History commands need no stick: no start-up ("help" needs no store either).
    if (!OnlyHelp(options.runs)) {
      session.store = program.OpenStore(storeMessage);
      window->PrintLine(storeMessage);
    }
    CHeadlessRunner runner(session);
    bool ok = runner.RunList(options.runs);
    return ok ? HEADLESS_EXIT_OK : HEADLESS_EXIT_COMMAND_FAILED;
  }

  // The port (or the simulator) first: a start that cannot happen opens nothing.
  std::string port;
  std::string error;
  switch (program.ChoosePort(port, error)) {
    case PROGRAM_PORT_CHOSEN: break;
    case PROGRAM_PORT_SIMULATOR_FAILED: window->PrintError("Simulator: " + error); return HEADLESS_EXIT_START_FAILED;
    case PROGRAM_PORT_NONE_FOUND:
      window->PrintError("No serial port found: give --port or --simulate");
      return HEADLESS_EXIT_START_FAILED;
  }

  if (!program.InstallHooks(error)) {
    window->PrintError("kelvratools: " + error);
    return HEADLESS_EXIT_START_FAILED;
  }
  if (options.noHtml) NetworkHealth_SetReportWrittenHook(nullptr);
  NetworkHealth_SetLinksBoth(options.linksBoth);
  NetworkHealth_SetMaintenanceAutoConfirm(options.yes);
  NodeIdChoice nodeIds = NodeIdChoice::Auto;
  ParseNodeIdChoice(options.nodeIds.c_str(), nodeIds);
  NetworkManagement_SetNodeIdChoice(nodeIds);
  uint8_t started = program.StartLink(port);
  if (started != START_OK) {
    // The port's own failure is on standard error already; nothing runs after a failed start.
    if (started == START_NO_MODULE)
      window->PrintError("kelvratools: no Serial API module answered on " + port + " - check the connection");
    if (TheSerialAPI().PortLost()) return HEADLESS_EXIT_PORT_LOST;
    return HEADLESS_EXIT_START_FAILED;
  }
  // The store once the start has worked; it is given the node list the start read.
  session.store = program.OpenStore(storeMessage);
  if (const NetworkHealthContext* context = NetworkHealth_Context()) Results_NodeListRead(*context);
  LogPrint("%s", storeMessage.c_str());

  session.simulator = program.Simulator();
  CHeadlessRunner runner(session);
  bool ok = false;
  if (!interruptFlag.load()) ok = options.runs.empty() ? runner.RunInput(reader) : runner.RunList(options.runs);
  if (interruptFlag.load()) window->PrintError("Interrupted");

  if (signals.FirstSignal() != 0) return HeadlessExitForSignal(signals.FirstSignal());
  if (TheSerialAPI().PortLost()) return HEADLESS_EXIT_PORT_LOST;
  if (!ok) return HEADLESS_EXIT_COMMAND_FAILED;
  return options.strict && session.nodeProblems ? HEADLESS_EXIT_NODE_PROBLEMS : HEADLESS_EXIT_OK;
}
