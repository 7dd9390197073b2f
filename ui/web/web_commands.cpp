#include "ui/web/web_commands.h"

#include "health/engine.h"
#include "health/maintenance.h"
#include "health/context.h"
#include "health/sweeps.h"
#include "network/inclusion.h"
#include "sim/simulator.h"
#include "ui/web/web_window.h"
#include "ui/window_fanout.h"

#include <algorithm>

const std::vector<std::string>& WebCommandNames()
{
  // What makes sense from elsewhere: tests, sweeps, maintenance, power level, repeater and link checks,
  // inclusion and exclusion. Commands that take a file name or reset the module are left out.
  static const std::vector<std::string> names = {"health-full",
                                                 "health-node",
                                                 "stop",
                                                 "ping-all",
                                                 "version-all",
                                                 "rediscover",
                                                 "maintenance",
                                                 "set-maintenance-period",
                                                 "set-maintenance-rounds",
                                                 "power-test",
                                                 "power-manager",
                                                 "check-repeater",
                                                 "link-test",
                                                 "link-survey",
                                                 "set-links",
                                                 "add-node",
                                                 "remove-node",
                                                 "press-button",
                                                 "node"};
  return names;
}

CWebCommands::CWebCommands(const CommandSession& session, std::shared_ptr<CWebWindow> window, CCommandThread* shared,
                           std::shared_ptr<CWindowFanout> fanout)
    : window_(std::move(window)), fanout_(std::move(fanout)), thread_(shared != nullptr ? *shared : ownThread_)
{
  session_.window = session.window;
  session_.simulator = session.simulator;
  session_.store = session.store;
  session_.interrupted = &interrupted_;
  session_.scripted = true;
  session_.confirmAll = true;  // a destructive command reaches the thread only when confirmed
  session_.inputIsTerminal = false;
  session_.input = nullptr;
  if (&thread_ == &ownThread_) ownThread_.Start();
}

CWebCommands::~CWebCommands() { Shutdown(); }

void CWebCommands::SetListener(std::function<void(const std::string&, const std::string&, bool)> listener)
{
  std::lock_guard<std::mutex> guard(lock_);
  listener_ = std::move(listener);
}

WebCommandStart CWebCommands::Start(const std::vector<std::string>& words, bool confirmed)
{
  if (words.empty()) return {400, "no command given"};
  const std::string& name = words[0];
  const auto& names = WebCommandNames();
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    if (FindCommand(name) == nullptr) return {400, "Unknown command: " + name};
    return {400, name + ": not available from the browser"};
  }
  if (name == "stop") {
    if (words.size() != 1) return {400, "stop: takes no arguments"};
    const std::string running = Running();
    return Stop() ? WebCommandStart{200, "stopping " + running} : WebCommandStart{200, "nothing runs"};
  }
  std::vector<long> values;
  std::vector<std::string> answers;
  const std::string refusal = CheckCommandWords(words, session_.simulator != nullptr, true, &values, &answers);
  if (!refusal.empty()) return {400, refusal};
  const CommandRow* row = FindCommand(name);
  if (name == "press-button") {
    // Acts at once: it is how a simulated node joins the inclusion that waits.
    const std::string reply = session_.simulator->PressButton(static_cast<uint8_t>(values[0]));
    if (reply.rfind("error: ", 0) == 0) return {400, reply};
    return {200, reply};
  }
  if (row->confirm != nullptr && !confirmed) return {400, name + ": " + row->confirm + "; confirm it to go on"};
  const std::string disabled = CommandDisabledRefusal(session_, *row);
  if (!disabled.empty()) return {409, disabled, Running()};
  const std::string elsewhere = BusyElsewhere();
  if (!elsewhere.empty()) return {409, elsewhere + " is running", elsewhere};
  std::shared_ptr<void> posted = Posted();
  if (!posted) return {409, "the program is stopping"};
  std::string busyWith;
  if (!thread_.PostIfIdle(
          name, [this, row, words, values, answers, posted] { Run(*row, words, values, answers); }, busyWith))
    return {409, busyWith.empty() ? "the program is stopping" : busyWith + " is running", busyWith};
  return {202, name + " started"};
}

std::string CWebCommands::BusyElsewhere() const
{
  if (&thread_ == &ownThread_) return "";
  const std::string running = thread_.Running();
  if (!running.empty()) return running;
  // A window's button starts a test or an inclusion and returns: the stick stays busy with it.
  if (TestBusy.load() != 0 || NetworkHealth_TestActive() || InclusionActive.load() != 0) {
    const std::string started = thread_.LastStarted();
    return started.empty() ? "a command of the window" : started;
  }
  return "";
}

std::shared_ptr<void> CWebCommands::Posted()
{
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_) return nullptr;
  ++posted_;
  return std::shared_ptr<void>(static_cast<void*>(this), [this](void*) {
    std::lock_guard<std::mutex> guard(lock_);
    --posted_;
    postedChanged_.notify_all();
  });
}

void CWebCommands::Run(const CommandRow& row, const std::vector<std::string>& words, const std::vector<long>& values,
                       const std::vector<std::string>& answers)
{
  std::function<void(const std::string&, const std::string&, bool)> listener;
  {
    std::lock_guard<std::mutex> guard(lock_);
    listener = listener_;
    running_ = row.name;
    inRun_ = true;
  }
  if (listener) listener(row.name, "running", true);
  session_.words = words;
  // Beside another face, what this command asks is answered here (from its words), not there.
  if (fanout_) fanout_->SetQuestionFace(window_);
  const bool ok = RunCommand(session_, row, values, answers);
  if (fanout_) fanout_->SetQuestionFace(nullptr);
  window_->ClearProgress();
  interrupted_.store(false);  // a stop ends the command it was meant for only
  {
    std::lock_guard<std::mutex> guard(lock_);
    running_.clear();
  }
  if (listener) listener(row.name, "done", ok);
  std::lock_guard<std::mutex> guard(lock_);
  inRun_ = false;
}

bool CWebCommands::Stop()
{
  if (!thread_.Busy() && BusyElsewhere().empty()) return false;
  {
    // Only a command of ours reads the flag and clears it at its end: set for another face's
    // command, it would stop our next one at once.
    std::lock_guard<std::mutex> guard(lock_);
    if (&thread_ == &ownThread_ || posted_ > 0) interrupted_.store(true);
  }
  // As the window's Stop: the node in progress ends, what was measured is written.
  if (NetworkHealth_MaintenanceLoopRunning())
    NetworkHealth_MaintenanceRequestStop();
  else if (NetworkHealth_TestActive())
    NetworkHealth_StopTest();
  NetworkHealth_SweepStop();
  NetworkHealth_NotifyProgress();
  return true;
}

std::string CWebCommands::Running() const
{
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (inRun_ || &thread_ == &ownThread_) return running_;
  }
  return BusyElsewhere();
}

void CWebCommands::Shutdown()
{
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    if (&thread_ != &ownThread_ && !inRun_ && posted_ == 0) return;  // another face's command runs on
  }
  Stop();
  if (&thread_ == &ownThread_) {
    ownThread_.Stop();
    return;
  }
  // The shared thread runs on: wait until none of ours is left there (a stopped command ends
  // after its node in progress, as the thread's own Stop waits for it).
  std::unique_lock<std::mutex> guard(lock_);
  postedChanged_.wait(guard, [this] { return posted_ == 0; });
}
