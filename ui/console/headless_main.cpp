#include "ui/console/headless_main.h"

#include "network/long_range.h"

#include "health/context.h"
#include "health/engine.h"
#include "health/health_links.h"
#include "health/maintenance.h"
#include "health/report.h"
#include "health/results.h"
#include "health/sweeps.h"
#include "link/serialapi.h"
#include "network/ports.h"
#include "network/startup.h"
#include "report/report_hooks.h"
#include "services/log_directory.h"
#include "services/logging.h"
#include "services/printable.h"
#include "sim/simulator.h"
#include "store/store_commands.h"
#include "commands/command_table.h"
#include "ui/console/console_window.h"
#include "ui/console/headless_runner.h"
#include "program/stop_signals.h"
#include "ui/window_ops.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

std::atomic<bool> interruptFlag{false};

const char* SignalName(int signo) { return signo == SIGTERM ? "SIGTERM" : "SIGINT"; }

// First SIGINT or SIGTERM (watcher thread): said at once, then what runs is asked to stop as
// the window's stop would; the command in progress ends, writes what it measured and the run
// ends after it.
void OnFirstStopSignal(int signo)
{
  interruptFlag.store(true);
  LogPrint(
      "%s received - stopping: the work in progress ends and what was measured is written "
      "(Ctrl-C again ends at once)",
      SignalName(signo));
  if (NetworkHealth_MaintenanceLoopRunning())
    NetworkHealth_MaintenanceRequestStop();  // its own health test ends with it
  else if (NetworkHealth_TestActive())
    NetworkHealth_StopTest();
  NetworkHealth_SweepStop();
  // Waits of the command thread look at the flag when they wake.
  NetworkHealth_NotifyProgress();
}

std::atomic<CConsoleWindow*> stopWindow{nullptr};

// A second signal: the program ends now. The report of the completed nodes is written, every
// line shown so far reaches its log file, and nothing is shown after that.
void OnSecondStopSignal(int signo)
{
  LogPrint("%s received again - ending now", SignalName(signo));
  NetworkHealth_EndTestNow(HEALTH_END_PROGRAM_ENDED);
  if (CConsoleWindow* window = stopWindow.load()) window->StopOutput();
  TheLogging().Flush();
  std::fflush(stdout);
  ::_exit(HeadlessExitForSignal(signo));
}

// Everything a run sets up, torn down in reverse order whatever way the run ends.
struct HeadlessTeardown {
  CSimulator* simulator = nullptr;
  bool linkStarted = false;
  ~HeadlessTeardown()
  {
    // The health test's link search waits on the link: it ends first.
    NetworkHealth_ShutdownLinkMargins();
    if (linkStarted) StopLink();
    Alerts_StopProgram();
    // After the link: nothing publishes results any more; what is queued is written.
    Store_CloseProgramStore();
    if (simulator) simulator->Stop();
    TheLogging().Flush();
    SetWindowOperations(nullptr);
  }
};

}  // namespace

AlertProgramOptions HeadlessAlertOptions(const CommandLineOptions& options)
{
  AlertProgramOptions alerts;
  alerts.urls = options.alertUrls;
  alerts.headerFile = options.alertHeaderFile;
  alerts.caFile = options.alertCaFile;
  alerts.format = options.alertFormat;
  alerts.link = options.alertLink;
  alerts.site = options.site;
  alerts.dbPath = options.dbPath;
  alerts.noDb = options.noDb;
  alerts.logDir = options.logDir;
  return alerts;
}

namespace {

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

void PrintSerialPorts(std::ostream& out)
{
  auto ports = EnumerateSerialPorts();
  if (ports.empty()) out << "No serial ports found\n";
  for (const SerialPortInfo& port : ports) {
    out << port.name;
    if (!port.description.empty()) out << "  " << port.description;
    out << '\n';
  }
  out.flush();
}

int HeadlessExitForSignal(int signo) { return HEADLESS_EXIT_SIGNAL_BASE + signo; }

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
  // Refusals that need nothing started: a wrong --run list, a log folder that cannot be used.
  std::string refusal = CheckRunList(options.runs, options.simulate, options.yes);
  if (refusal.empty()) refusal = PrepareLogDirectory(options.logDir);
  if (!refusal.empty()) {
    err << "kelvratools: " << refusal << '\n';
    err.flush();
    return HEADLESS_EXIT_START_FAILED;
  }
  if (!options.logDir.empty()) {
    TheLogging().SetLogDirectory(options.logDir);
    NetworkHealth_SetReportDirectory(options.logDir);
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
  // The console window prints every message-list line; the logger's own echo would
  // print each stamped line a second time.
  TheLogging().SetStdoutEcho(false);
  SetWindowOperations(window);

  std::unique_ptr<CSimulator> simulator;
  HeadlessTeardown teardown;
  std::string storeMessage;
  std::shared_ptr<CResultsStore> store;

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
      store = Store_OpenProgramStore(options.dbPath, options.noDb, options.logDir, storeMessage, options.site);
      session.store = store.get();
      window->PrintLine(storeMessage);
    }
    CHeadlessRunner runner(session);
    bool ok = runner.RunList(options.runs);
    return ok ? HEADLESS_EXIT_OK : HEADLESS_EXIT_COMMAND_FAILED;
  }

  // The port (or the simulator) first: a start that cannot happen opens nothing.
  std::string port;
  if (options.simulate) {
    simulator = std::make_unique<CSimulator>();
    teardown.simulator = simulator.get();
    SimLoadResult loaded = options.simulateFile.empty() ? simulator->LoadDemoNetwork()
                                                        : simulator->LoadNetworkFile(options.simulateFile);
    if (!loaded.ok) {
      window->PrintError("Simulator: " + PrintableText(loaded.error));
      return HEADLESS_EXIT_START_FAILED;
    }
    port = simulator->StartPty();
    if (port.empty()) {
      window->PrintError("Simulator: " + simulator->LastError());
      return HEADLESS_EXIT_START_FAILED;
    }
  } else {
    CollectSerialPorts();
    std::vector<SerialPortInfo> ports;
    for (const std::string& name : SerialPortNames) ports.push_back({name, IsUsbSerialName(name), ""});
    port = DefaultPortName(options.port, ports);
    if (port.empty()) {
      window->PrintError("No serial port found: give --port or --simulate");
      return HEADLESS_EXIT_START_FAILED;
    }
  }

  std::string alertError;
  if (!Alerts_StartProgram(HeadlessAlertOptions(options), alertError)) {
    window->PrintError("kelvratools: " + alertError);
    return HEADLESS_EXIT_START_FAILED;
  }
  NetworkHealth_InstallHooks();
  Report_InstallHooks();
  if (options.noHtml) NetworkHealth_SetReportWrittenHook(nullptr);
  NetworkHealth_SetLinksBoth(options.linksBoth);
  NetworkHealth_SetMaintenanceAutoConfirm(options.yes);
  NodeIdChoice nodeIds = NodeIdChoice::Auto;
  ParseNodeIdChoice(options.nodeIds.c_str(), nodeIds);
  NetworkManagement_SetNodeIdChoice(nodeIds);
  teardown.linkStarted = true;
  uint8_t started = StartOnPort(port.c_str());
  if (started != START_OK) {
    // The port's own failure is on standard error already; nothing runs after a failed start.
    if (started == START_NO_MODULE)
      window->PrintError("kelvratools: no Serial API module answered on " + port + " - check the connection");
    if (TheSerialAPI().PortLost()) return HEADLESS_EXIT_PORT_LOST;
    return HEADLESS_EXIT_START_FAILED;
  }
  // The store once the start has worked; it is given the node list the start read.
  store = Store_OpenProgramStore(options.dbPath, options.noDb, options.logDir, storeMessage, options.site);
  session.store = store.get();
  if (const NetworkHealthContext* context = NetworkHealth_Context()) Results_NodeListRead(*context);
  LogPrint("%s", storeMessage.c_str());

  session.simulator = simulator.get();
  CHeadlessRunner runner(session);
  bool ok = false;
  if (!interruptFlag.load()) ok = options.runs.empty() ? runner.RunInput(reader) : runner.RunList(options.runs);
  if (interruptFlag.load()) window->PrintError("Interrupted");

  if (signals.FirstSignal() != 0) return HeadlessExitForSignal(signals.FirstSignal());
  if (TheSerialAPI().PortLost()) return HEADLESS_EXIT_PORT_LOST;
  if (!ok) return HEADLESS_EXIT_COMMAND_FAILED;
  return options.strict && session.nodeProblems ? HEADLESS_EXIT_NODE_PROBLEMS : HEADLESS_EXIT_OK;
}
