/*
 * Start builds everything in a fixed order: log folder, server options, port, web face, store,
 * report listener, hooks, link, server, dropped privileges, alert link, serving lines, then the
 * systemd watchdog. RequestStop may come from any thread; it stops the running web command through
 * stopTarget_ and wakes Wait. Finish runs once and tears things down: watchdog, face, report
 * listener, program, then frees the face. RunServe connects these to CStopSignals and turns the
 * first signal into the exit status.
 */
#include "ui/web/serve_main.h"
#include "ui/web/serve_liveness.h"
#include "ui/web/serve_watchdog.h"

#include "health/maintenance.h"
#include "link/serialapi.h"
#include "program/program_start.h"
#include "program/stop_signals.h"
#include "report/html_report.h"
#include "report/network_map.h"
#include "report/report_hooks.h"
#include "services/logging.h"
#include "services/printable.h"
#include "store/store_commands.h"
#include "ui/web/web_commands.h"
#include "ui/web/web_face.h"
#include "ui/web/web_token.h"
#include "ui/web/web_window.h"

#include <nlohmann/json.hpp>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <iostream>

// Members are destroyed in reverse order, so the watchdog, whose callback reads liveness and
// stuck, goes before liveness, and the face goes before program.
struct CServeProgram::Parts {
  explicit Parts(const CommandLineOptions& options) : program(options) {}
  CProgramStart program;
  std::unique_ptr<CWebFace> face;
  std::unique_ptr<CServeLiveness> liveness;
  std::unique_ptr<CServeWatchdog> watchdog;
  std::string stuck;  // watchdog thread only: what the last check named
  bool finished = false;
};

namespace {

// Started as root, serve says so; with --user it becomes that user once the port, the link,
// the log and the store are open (what it opens later, the report files, it opens as NAME).
bool DropPrivileges(const std::string& user, const std::string& logDir, std::string& error)
{
  // Without root nothing can be changed: only an empty --user or the name of the current effective
  // user is accepted.
  if (::geteuid() != 0) {
    if (user.empty()) return true;
    const passwd* entry = ::getpwnam(user.c_str());
    if (entry != nullptr && entry->pw_uid == ::geteuid()) return true;
    error = "--user " + PrintableText(user) + ": only a program started as root can change its user";
    return false;
  }
  if (user.empty()) {
    LogPrint(
        "Running as root: give --user NAME to serve as NAME once the port is open "
        "(the systemd unit runs as a user of its own)");
    return true;
  }
  const passwd* entry = ::getpwnam(user.c_str());
  if (entry == nullptr) {
    error = "--user " + PrintableText(user) + ": no such user";
    return false;
  }
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  // Groups and gid must be set while still root, because after setuid they can no longer change.
  // The last test, a setuid(0) that succeeds, means root could be regained, and that is refused.
  if (::initgroups(user.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::getuid() != uid ||
      ::geteuid() != uid || ::setuid(0) == 0) {
    error = "--user " + PrintableText(user) + ": cannot become that user (" + std::strerror(errno) + ")";
    return false;
  }
  LogPrint("Serving as %s (uid %u) since the port is open", PrintableText(user).c_str(), static_cast<unsigned>(uid));
  // An empty log folder means the current directory; the write test runs as the new user.
  const std::string folder = logDir.empty() ? "." : logDir;
  if (::access(folder.c_str(), W_OK) != 0)
    LogPrint("%s cannot write to %s: report files will fail there", PrintableText(user).c_str(),
             PrintableText(folder).c_str());
  return true;
}

}  // namespace

CServeProgram::CServeProgram(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

CServeProgram::~CServeProgram() { Finish(); }

bool CServeProgram::Start(const CommandLineOptions& options)
{
  // parts_ exists before any step can fail, so a Finish after a failed Start still shuts down what
  // was opened.
  parts_ = std::make_unique<Parts>(options);
  Parts& p = *parts_;
  std::string refusal = p.program.PrepareLogFolder();
  if (!refusal.empty()) {
    err_ << "kelvratools: " << refusal << '\n';
    return false;
  }
  bool created = false;
  std::string error;
  WebServerOptions server;
  if (!WebFace_ServerOptions(options.listen, options.logDir, server, created, error)) {
    err_ << "kelvratools: " << error << '\n';
    return false;
  }
  // Limits from SetGateLimits replace those derived from the options.
  if (gateLimits_) server.limits = *gateLimits_;
  server.hostNames = options.hostNames;

  // A browser that goes away mid-answer is a failed write, not the end of the program.
  ::signal(SIGPIPE, SIG_IGN);
  std::string portName;
  switch (p.program.ChoosePort(portName, error)) {
    case PROGRAM_PORT_CHOSEN: break;
    case PROGRAM_PORT_SIMULATOR_FAILED: err_ << "Simulator: " << error << '\n'; return false;
    case PROGRAM_PORT_NONE_FOUND: err_ << "No serial port found: give --port or --simulate\n"; return false;
  }

  WebFaceSetup setup;
  setup.server = server;
  setup.server.simulating = p.program.Simulator() != nullptr;
  setup.out = &out_;
  setup.err = &err_;
  setup.simulator = p.program.Simulator();
  p.face = std::make_unique<CWebFace>(setup);
  p.program.InstallWindow(p.face->Window());
  std::string storeMessage;
  p.face->SetStore(p.program.OpenStore(storeMessage));
  // Published as soon as the commands exist, so a signal during the rest of start-up can already
  // stop one.
  stopTarget_.store(&p.face->Commands());
  CWebFace* face = p.face.get();
  // The listener holds a raw face pointer; Finish clears it before the face is freed.
  Report_SetReadyListener(
      [face](const ReportNetwork& network, const std::string& htmlPath) { face->ReportReady(network, htmlPath); });

  if (!p.program.InstallHooks(error)) {
    err_ << "kelvratools: " << error << '\n';
    return false;
  }
  NetworkHealth_SetMaintenanceAutoConfirm(true);  // nobody sits at the box to confirm
  p.program.StartLink(portName);
  LogPrint("%s", storeMessage.c_str());

  if (!p.face->Start(error)) {
    err_ << "kelvratools: " << error << '\n';
    return false;
  }
  // Runs after the server is listening and the link, log and store are open, so these keep what
  // root opened.
  if (!DropPrivileges(options.user, options.logDir, error)) {
    err_ << "kelvratools: " << error << '\n';
    return false;
  }
  // Still root here only when no --user was given.
  if (::geteuid() == 0) err_ << "kelvratools: running as root; --user NAME serves as NAME once the port is open\n";
  {
    // The dashboard's address in the alerts: the listening host and the port it got.
    std::string host = options.listen.empty() ? std::string("127.0.0.1") : options.listen;
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos) host.resize(colon);
    if (host.empty() || host == "0.0.0.0" || host == "[::]") host = Store_HostSite();
    Alerts_SetProgramLink("http://" + host + ":" + std::to_string(p.face->Port()) + "/");
  }
  out_ << WebFace_ServingLines(setup.server, p.face->Port(), created, options.logDir);
  out_.flush();
  // Under systemd: ready now; the pings go on while the link's threads and the command
  // thread answer.
  p.liveness = std::make_unique<CServeLiveness>(TheSerialAPI(), &p.face->Commands().Thread());
  // Runs on the watchdog thread, the only user of p.stuck. A stuck set is logged when it changes,
  // so a thread that stays stuck is logged once.
  p.watchdog = std::make_unique<CServeWatchdog>([&p] {
    const bool alive = p.liveness->Check();
    const std::string stuck = p.liveness->Stuck();
    if (stuck != p.stuck && !stuck.empty()) LogPrint("systemd watchdog: no answer from %s", stuck.c_str());
    p.stuck = stuck;
    return alive;
  });
  p.watchdog->Ready();
  return true;
}

int CServeProgram::Port() const { return parts_ && parts_->face ? parts_->face->Port() : -1; }

CSimulator* CServeProgram::Simulator() const { return parts_ ? parts_->program.Simulator() : nullptr; }

void CServeProgram::RequestStop()
{
  // The command is stopped before lock_ is taken; the atomic lets Finish clear stopTarget_
  // concurrently.
  if (CWebCommands* commands = stopTarget_.load()) commands->Stop();
  std::lock_guard<std::mutex> guard(lock_);
  stopRequested_ = true;
  stopped_.notify_all();
}

void CServeProgram::Wait()
{
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate also covers a RequestStop that came before Wait.
  stopped_.wait(guard, [&] { return stopRequested_; });
}

int CServeProgram::Finish()
{
  // The flag makes Finish safe to call twice; RunServe calls it and the destructor calls it again.
  if (!parts_ || parts_->finished) return HEADLESS_EXIT_OK;
  Parts& p = *parts_;
  p.finished = true;
  // The command ends first (a stopped test writes its report), then the server stops.
  stopTarget_.store(nullptr);
  if (p.watchdog) p.watchdog->Stop();
  if (p.face) p.face->Stop();
  Report_SetReadyListener(nullptr);
  p.program.Shutdown();
  p.face.reset();
  return HEADLESS_EXIT_OK;
}

namespace {

// The signal callbacks capture nothing, so they reach the running program through this pointer.
std::atomic<CServeProgram*> signalProgram{nullptr};

}  // namespace

int RunServe(const CommandLineOptions& options, std::ostream& out, std::ostream& err)
{
  CServeProgram program(out, err);
  CStopSignals signals(
      [](int signo) {
        LogPrint("%s received - stopping: the work in progress ends and what was measured is written",
                 ProgramSignalName(signo));
        if (CServeProgram* running = signalProgram.load()) running->RequestStop();
      },
      [](int signo) { Program_EndNow(signo); });
  signalProgram.store(&program);
  // Declared after program, so it is destroyed first and the pointer is cleared while program
  // still exists.
  struct Release {
    ~Release() { signalProgram.store(nullptr); }
  } release;
  if (!program.Start(options)) {
    program.Finish();
    return HEADLESS_EXIT_START_FAILED;
  }
  // A signal that arrived during Start skips the wait.
  if (signals.FirstSignal() == 0) program.Wait();
  program.Finish();
  return signals.FirstSignal() != 0 ? HeadlessExitForSignal(signals.FirstSignal()) : HEADLESS_EXIT_OK;
}
