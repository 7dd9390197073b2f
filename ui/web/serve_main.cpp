#include "ui/web/serve_main.h"

#include "health/engine.h"
#include "health/maintenance.h"
#include "health/report.h"
#include "link/serialapi.h"
#include "network/ports.h"
#include "network/startup.h"
#include "report/html_report.h"
#include "report/network_map.h"
#include "report/report_hooks.h"
#include "services/log_directory.h"
#include "services/logging.h"
#include "sim/simulator.h"
#include "store/store_commands.h"
#include "ui/console/headless_main.h"
#include "ui/console/stop_signals.h"
#include "ui/web/web_commands.h"
#include "ui/web/web_events.h"
#include "ui/web/web_server.h"
#include "ui/web/web_token.h"
#include "ui/web/web_window.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

bool ParseListenAddress(const std::string& text, std::string& host, int& port)
{
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size() || text.size() - colon - 1 > 5) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "0.0.0.0";
  if (host.find_first_of(" /") != std::string::npos) return false;
  port = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    port = port * 10 + (text[i] - '0');
  }
  return port <= 65535;
}

struct CServeProgram::Parts {
  CWebEvents events;
  std::shared_ptr<CWebWindow> window;
  std::unique_ptr<CSimulator> simulator;
  std::shared_ptr<CResultsStore> store;
  std::unique_ptr<CWebCommands> commands;
  std::unique_ptr<CWebServer> server;
  bool linkStarted = false;
  bool finished = false;
};

CServeProgram::CServeProgram(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

CServeProgram::~CServeProgram() { Finish(); }

bool CServeProgram::Start(const CommandLineOptions& options)
{
  std::string host;
  int port = 0;
  if (!ParseListenAddress(options.listen.empty() ? SERVE_DEFAULT_LISTEN : options.listen, host, port)) {
    err_ << "kelvratools: --listen needs ADDR:PORT, not \"" << options.listen << "\"\n";
    return false;
  }
  std::string refusal = PrepareLogDirectory(options.logDir);
  if (!refusal.empty()) {
    err_ << "kelvratools: " << refusal << '\n';
    return false;
  }
  if (!options.logDir.empty()) {
    TheLogging().SetLogDirectory(options.logDir);
    NetworkHealth_SetReportDirectory(options.logDir);
  }
  bool created = false;
  std::string error;
  const std::string token = WebToken_LoadOrCreate(options.logDir, created, error);
  if (token.empty()) {
    err_ << "kelvratools: access token: " << error << '\n';
    return false;
  }

  // A browser that goes away mid-answer is a failed write, not the end of the program.
  ::signal(SIGPIPE, SIG_IGN);
  parts_ = std::make_unique<Parts>();
  Parts& p = *parts_;
  p.window = std::make_shared<CWebWindow>(out_, p.events);
  p.window->SetErrorStream(err_);
  TheLogging().SetStdoutEcho(false);
  SetWindowOperations(p.window);

  std::string storeMessage;
  p.store = Store_OpenProgramStore(options.dbPath, options.noDb, options.logDir, storeMessage);

  std::string portName;
  if (options.simulate) {
    p.simulator = std::make_unique<CSimulator>();
    SimLoadResult loaded = options.simulateFile.empty() ? p.simulator->LoadDemoNetwork()
                                                        : p.simulator->LoadNetworkFile(options.simulateFile);
    if (!loaded.ok) {
      err_ << "Simulator: " << loaded.error << '\n';
      return false;
    }
    portName = p.simulator->StartPty();
    if (portName.empty()) {
      err_ << "Simulator: " << p.simulator->LastError() << '\n';
      return false;
    }
  } else {
    CollectSerialPorts();
    std::vector<SerialPortInfo> ports;
    for (const std::string& name : SerialPortNames) ports.push_back({name, IsUsbSerialName(name), ""});
    portName = DefaultPortName(options.port, ports);
    if (portName.empty()) {
      err_ << "No serial port found: give --port or --simulate\n";
      return false;
    }
  }

  CommandSession session;
  session.window = p.window.get();
  session.simulator = p.simulator.get();
  session.store = p.store.get();
  p.commands = std::make_unique<CWebCommands>(session, *p.window);
  stopTarget_.store(p.commands.get());

  WebServerOptions serverOptions;
  serverOptions.host = host;
  serverOptions.port = port;
  serverOptions.token = token;
  serverOptions.simulating = p.simulator != nullptr;
  p.server = std::make_unique<CWebServer>(serverOptions, *p.window, p.events, *p.commands, p.store.get());
  CWebServer* server = p.server.get();
  CWebEvents* events = &p.events;
  p.commands->SetListener([server, events](const std::string& name, const std::string& state, bool ok) {
    events->Publish("command", nlohmann::json({{"command", name}, {"state", state}, {"ok", ok}}).dump());
    events->Publish("status", server->StatusJson(), "status");
  });
  Report_SetReadyListener([server](const ReportNetwork& network, const std::string& htmlPath) {
    server->SetReport(NetworkHealth_LastReportPath(), htmlPath, NetworkMap_Svg(network));
  });

  NetworkHealth_InstallHooks();
  Report_InstallHooks();
  NetworkHealth_SetMaintenanceAutoConfirm(true);  // nobody sits at the box to confirm
  p.linkStarted = true;
  StartOnPort(portName.c_str());
  LogPrint("%s", storeMessage.c_str());

  if (!p.server->Start(error)) {
    err_ << "kelvratools: " << error << '\n';
    return false;
  }
  const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  out_ << "Serving on http://" << shownHost << ":" << p.server->Port() << "/\n";
  if (created)
    out_ << "Access token (shown once; kept in " << (options.logDir.empty() ? "." : options.logDir) << "/"
         << WEB_TOKEN_FILE << "): " << token << '\n';
  out_.flush();
  return true;
}

int CServeProgram::Port() const { return parts_ && parts_->server ? parts_->server->Port() : -1; }

CSimulator* CServeProgram::Simulator() const { return parts_ ? parts_->simulator.get() : nullptr; }

void CServeProgram::RequestStop()
{
  if (CWebCommands* commands = stopTarget_.load()) commands->Stop();
  std::lock_guard<std::mutex> guard(lock_);
  stopRequested_ = true;
  stopped_.notify_all();
}

void CServeProgram::Wait()
{
  std::unique_lock<std::mutex> guard(lock_);
  stopped_.wait(guard, [&] { return stopRequested_; });
}

int CServeProgram::Finish()
{
  if (!parts_ || parts_->finished) return HEADLESS_EXIT_OK;
  Parts& p = *parts_;
  p.finished = true;
  // The command ends first (a stopped test writes its report), then nobody can start another.
  if (p.commands) p.commands->Shutdown();
  stopTarget_.store(nullptr);
  if (p.server) p.server->Stop();
  Report_SetReadyListener(nullptr);
  if (p.linkStarted) StopLink();
  Store_CloseProgramStore();
  if (p.simulator) p.simulator->Stop();
  TheLogging().Flush();
  SetWindowOperations(nullptr);
  p.commands.reset();
  p.server.reset();
  return HEADLESS_EXIT_OK;
}

namespace {

std::atomic<CServeProgram*> signalProgram{nullptr};

}  // namespace

int RunServe(const CommandLineOptions& options, std::ostream& out, std::ostream& err)
{
  CServeProgram program(out, err);
  CStopSignals signals(
      [](int signo) {
        LogPrint("%s received - stopping: the work in progress ends and what was measured is written",
                 signo == SIGTERM ? "SIGTERM" : "SIGINT");
        if (CServeProgram* running = signalProgram.load()) running->RequestStop();
      },
      [](int signo) {
        LogPrint("%s received again - ending now", signo == SIGTERM ? "SIGTERM" : "SIGINT");
        NetworkHealth_EndTestNow(HEALTH_END_PROGRAM_ENDED);
        TheLogging().Flush();
        std::fflush(stdout);
        ::_exit(HeadlessExitForSignal(signo));
      });
  signalProgram.store(&program);
  struct Release {
    ~Release() { signalProgram.store(nullptr); }
  } release;
  if (!program.Start(options)) {
    program.Finish();
    return HEADLESS_EXIT_START_FAILED;
  }
  if (signals.FirstSignal() == 0) program.Wait();
  program.Finish();
  return signals.FirstSignal() != 0 ? HeadlessExitForSignal(signals.FirstSignal()) : HEADLESS_EXIT_OK;
}
