/*
 * Holds the start-up steps every face shares and their teardown, plus helpers for the alert
 * options, the port listing and signal exits. CProgramStart sets a flag for each of the link,
 * alert and window steps once it has begun it. Shutdown undoes those three only when they are
 * flagged, and it always ends the link searches, closes the store, stops any simulator and flushes
 * the log. Program_EndNow handles a second stop signal and bypasses this teardown entirely.
 */
#include "program/program_start.h"

#include "health/health_links.h"
#include "health/engine.h"
#include "health/report.h"
#include "link/serialapi.h"
#include "network/ports.h"
#include "network/startup.h"
#include "report/report_hooks.h"
#include "services/log_directory.h"
#include "services/logging.h"
#include "services/printable.h"
#include "sim/simulator.h"
#include "store/store_commands.h"
#include "ui/window_ops.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

// Carries the store path, the no-db flag, the site and the log directory along with the --alert-*
// values.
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

void PrintSerialPorts(std::ostream& out)
{
  auto ports = EnumerateSerialPorts();
  // When no port is found, only this line is written. A port without a description prints only its
  // name.
  if (ports.empty()) out << "No serial ports found\n";
  for (const SerialPortInfo& port : ports) {
    out << port.name;
    if (!port.description.empty()) out << "  " << port.description;
    out << '\n';
  }
  out.flush();
}

int HeadlessExitForSignal(int signo) { return HEADLESS_EXIT_SIGNAL_BASE + signo; }

// Any signal other than SIGTERM is named "SIGINT".
const char* ProgramSignalName(int signo) { return signo == SIGTERM ? "SIGTERM" : "SIGINT"; }

void Program_EndNow(int signo, const std::function<void()>& silence)
{
  LogPrint("%s received again - ending now", ProgramSignalName(signo));
  NetworkHealth_EndTestNow(HEALTH_END_PROGRAM_ENDED);
  if (silence) silence();
  TheLogging().Flush();
  // _exit runs no atexit handlers or static destructors and flushes no stdio buffers, so the log
  // and standard output are flushed by hand first.
  std::fflush(stdout);
  ::_exit(HeadlessExitForSignal(signo));
}

CProgramStart::CProgramStart(const CommandLineOptions& options) : options_(options) {}

CProgramStart::~CProgramStart() { Shutdown(); }

std::string CProgramStart::PrepareLogFolder()
{
  // Called even when --log-dir is empty. The logger and the report directory are moved only for a
  // non-empty --log-dir.
  std::string refusal = PrepareLogDirectory(options_.logDir);
  if (!refusal.empty()) return refusal;
  if (!options_.logDir.empty()) {
    TheLogging().SetLogDirectory(options_.logDir);
    NetworkHealth_SetReportDirectory(options_.logDir);
  }
  return "";
}

ProgramPortChoice CProgramStart::ChoosePort(std::string& port, std::string& error)
{
  port.clear();
  error.clear();
  if (options_.simulate) {
    simulator_ = std::make_unique<CSimulator>();
    SimLoadResult loaded = options_.simulateFile.empty() ? simulator_->LoadDemoNetwork()
                                                         : simulator_->LoadNetworkFile(options_.simulateFile);
    // A load error passes through PrintableText before it is shown; a pty failure's text comes
    // from the simulator's LastError.
    if (!loaded.ok) {
      error = PrintableText(loaded.error);
      return PROGRAM_PORT_SIMULATOR_FAILED;
    }
    port = simulator_->StartPty();
    if (port.empty()) {
      error = simulator_->LastError();
      return PROGRAM_PORT_SIMULATOR_FAILED;
    }
    return PROGRAM_PORT_CHOSEN;
  }
  // CollectSerialPorts refreshes SerialPortNames. Each name is wrapped with its USB flag and no
  // description, so that DefaultPortName can choose by --port, then USB, then order. An empty
  // choice means no port at all.
  CollectSerialPorts();
  std::vector<SerialPortInfo> ports;
  for (const std::string& name : SerialPortNames) ports.push_back({name, IsUsbSerialName(name), ""});
  port = DefaultPortName(options_.port, ports);
  return port.empty() ? PROGRAM_PORT_NONE_FOUND : PROGRAM_PORT_CHOSEN;
}

void CProgramStart::InstallWindow(std::shared_ptr<CWindowOperations> window)
{
  // The window shows every message-list line; the logger's own echo would print each
  // stamped line a second time.
  TheLogging().SetStdoutEcho(false);
  SetWindowOperations(std::move(window));
  windowInstalled_ = true;
}

bool CProgramStart::InstallHooks(std::string& error)
{
  // Set before the attempt, so Shutdown calls Alerts_StopProgram even after a failed start. On
  // failure, the health and report hooks are not installed.
  alertsStarted_ = true;
  if (!Alerts_StartProgram(HeadlessAlertOptions(options_), error)) return false;
  NetworkHealth_InstallHooks();
  Report_InstallHooks();
  return true;
}

uint8_t CProgramStart::StartLink(const std::string& port)
{
  // Likewise set before StartOnPort, so a failed start still gets StopLink at Shutdown.
  linkStarted_ = true;
  return StartOnPort(port.c_str());
}

CResultsStore* CProgramStart::OpenStore(std::string& message)
{
  store_ = Store_OpenProgramStore(options_.dbPath, options_.noDb, options_.logDir, message, options_.site);
  return store_.get();
}

void CProgramStart::Shutdown()
{
  // The guard makes any second call, including the destructor's call after an explicit Shutdown,
  // do nothing.
  if (shutDown_) return;
  shutDown_ = true;
  // The health test's link search waits on the link: it ends first.
  NetworkHealth_ShutdownLinkMargins();
  if (linkStarted_) StopLink();
  if (alertsStarted_) Alerts_StopProgram();
  // After the link: nothing publishes results any more; what is queued is written.
  Store_CloseProgramStore();
  // The simulator stops only after the link, which is open on its pty, has closed.
  if (simulator_) simulator_->Stop();
  TheLogging().Flush();
  // Removed last, so lines logged during teardown still reach the window.
  if (windowInstalled_) SetWindowOperations(nullptr);
}
