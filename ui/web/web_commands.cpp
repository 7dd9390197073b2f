#include "ui/web/web_commands.h"

#include "health/engine.h"
#include "health/maintenance.h"
#include "health/sweeps.h"
#include "sim/simulator.h"
#include "ui/console/headless_runner.h"
#include "ui/web/web_window.h"

#include <algorithm>

const std::vector<std::string>& WebCommandNames()
{
  // What makes sense from elsewhere: tests, sweeps, maintenance, power level, repeater check,
  // inclusion and exclusion. Commands that take a file name or reset the module are left out.
  static const std::vector<std::string> names = {
      "health-full", "health-node", "stop", "ping-all", "version-all", "rediscover", "maintenance",
      "set-maintenance-period", "set-maintenance-rounds", "power-test", "power-manager", "check-repeater",
      "add-node", "remove-node", "press-button", "node"};
  return names;
}

CWebCommands::CWebCommands(const ConsoleSession& session, CWebWindow& window) : window_(window)
{
  session_.window = session.window;
  session_.simulator = session.simulator;
  session_.store = session.store;
  session_.interrupted = &interrupted_;
  session_.scripted = true;
  session_.confirmAll = true;  // a destructive command reaches the thread only when confirmed
  session_.inputIsTerminal = false;
  session_.input = nullptr;
  thread_ = std::thread([this] { Run(); });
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
    if (FindConsoleCommand(name) == nullptr) return {400, "Unknown command: " + name};
    return {400, name + ": not available from the browser"};
  }
  if (name == "stop") {
    if (words.size() != 1) return {400, "stop: takes no arguments"};
    const std::string running = Running();
    return Stop() ? WebCommandStart{200, "stopping " + running} : WebCommandStart{200, "nothing runs"};
  }
  const std::string refusal = CheckConsoleCommand(words, session_.simulator != nullptr, true, nullptr, nullptr);
  if (!refusal.empty()) return {400, refusal};
  const ConsoleCommand* command = FindConsoleCommand(name);
  if (name == "press-button") {
    // Acts at once: it is how a simulated node joins the inclusion that waits.
    long node = 0;
    ParseConsoleNumber(words[1], node);  // checked above
    const std::string reply = session_.simulator->PressButton(static_cast<uint8_t>(node));
    if (reply.rfind("error: ", 0) == 0) return {400, reply};
    return {200, reply};
  }
  if (command->confirm != nullptr && !confirmed)
    return {400, name + ": " + command->confirm + "; confirm it to go on"};

  std::lock_guard<std::mutex> guard(lock_);
  if (quit_) return {409, "the program is stopping"};
  if (!running_.empty()) return {409, running_ + " is running"};
  if (command->controlId != 0 && !session_.window->IsControlEnabled(command->controlId))
    return {409, name + ": refused, the command is disabled"};
  interrupted_.store(false);
  pending_ = words;
  running_ = name;
  changed_.notify_all();
  return {202, name + " started"};
}

bool CWebCommands::Stop()
{
  if (Running().empty()) return false;
  interrupted_.store(true);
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
  std::lock_guard<std::mutex> guard(lock_);
  return running_;
}

bool CWebCommands::WaitIdle(std::chrono::milliseconds limit)
{
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, limit, [&] { return running_.empty(); });
}

void CWebCommands::Run()
{
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [&] { return quit_ || !pending_.empty(); });
    if (quit_) return;  // a command accepted but not begun is dropped
    const std::vector<std::string> words = std::move(pending_);
    pending_.clear();
    auto listener = listener_;
    guard.unlock();
    if (listener) listener(words[0], "running", true);
    CHeadlessRunner runner(session_);
    const bool ok = runner.RunCommand(words);
    window_.ClearProgress();
    guard.lock();
    running_.clear();
    listener = listener_;
    changed_.notify_all();
    guard.unlock();
    if (listener) listener(words[0], "done", ok);
    guard.lock();
  }
}

void CWebCommands::Shutdown()
{
  Stop();
  {
    std::lock_guard<std::mutex> guard(lock_);
    quit_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}
