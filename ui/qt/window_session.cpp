#include "ui/qt/window_session.h"

#include "commands/command_table.h"
#include "health/health_links.h"

#include "health/engine.h"
#include "health/maintenance.h"
#include "health/report.h"
#include "network/inclusion.h"
#include "network/startup.h"
#include "report/html_report.h"
#include "report/network_map.h"
#include "report/report_hooks.h"
#include "commands/command_table.h"
#include "ui/qt/network_map_view.h"
#include "ui/qt/window_commands.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QUrl>
#include <QMetaObject>
#include <QString>

#include <chrono>

namespace {

// Closing the window waits for the node in progress while it makes progress.
constexpr std::chrono::milliseconds WINDOW_CLOSE_TEST_IDLE_LIMIT{std::chrono::seconds(30)};

}  // namespace

CWindowSession::CWindowSession()
    : window_(std::make_shared<CQtWindowOperations>(&dialog_, &commands_)),
      fanout_(std::make_shared<CWindowFanout>(window_))
{
  previous_ = SetWindowOperations(fanout_);
  // A report written before this window opened is not its test's: no summary owed for it.
  shownReport_ = NetworkHealth_LastReportPath();
  dialog_.onCommand = [this](int controlId) {
    const WindowCommand* command = FindWindowCommand(controlId);
    if (command != nullptr && command->checked != nullptr) {
      // The setting follows the box (also when set elsewhere meanwhile): its state goes with the press.
      const QAbstractButton* box = dialog_.CommandButton(controlId);
      const bool on = box != nullptr && box->isChecked();
      commands_.Post(command->name, [set = command->checked, on] { set(on); });
      return;
    }
    if (command == nullptr || command->action == nullptr) return;
    commands_.Post(command->name, command->action);
    RefreshStatus();  // busy from the click
  };
  // The box starts as the setting is (--links both on the command line).
  dialog_.SetCommandChecked(CONTROL_ID_LINKS_BOTH, NetworkHealth_LinksBoth());
  dialog_.onPortCommand = [this](unsigned menuCommand) {
    commands_.Post([this, menuCommand] {
      if (SelectPort(menuCommand)) window_->UpdatePortCheck();
    });
  };
  dialog_.onOpenFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
  // The window shows what runs and the last report; read on the GUI thread, a few
  // times a second, from state the command thread and the engine publish.
  statusTimer_.setInterval(WINDOW_STATUS_PERIOD_MS);
  QObject::connect(&statusTimer_, &QTimer::timeout, &dialog_, [this] { RefreshStatus(); });
  statusTimer_.start();
  endTimer_.setSingleShot(true);
  endTimer_.setInterval(WINDOW_TEST_END_PERIOD_MS);
  QObject::connect(&endTimer_, &QTimer::timeout, &dialog_, [this] { RefreshStatus(); });
  // When a test's report is written: its path at once, and the map tab redrawn (laid out
  // on the map thread, drawn on the GUI thread).
  mapThread_ = std::thread([this] { MapLayoutLoop(); });
  Report_SetReadyListener([this](const ReportNetwork& network, const std::string& htmlPath) {
    {
      std::lock_guard<std::mutex> guard(reportWatcherLock_);
      if (reportWatcher_) reportWatcher_(network, htmlPath);
    }
    {
      std::lock_guard<std::mutex> guard(mapLock_);
      mapPending_ = PendingMap{network, htmlPath};
    }
    mapWake_.notify_one();
    QMetaObject::invokeMethod(
        &dialog_,
        [this] {
          endCheckUntil_ = std::chrono::steady_clock::now() + WINDOW_TEST_END_WATCH;  // the test ends next
          RefreshStatus();
        },
        Qt::QueuedConnection);
  });
  commands_.Start();
}

void CWindowSession::MapLayoutLoop()
{
  for (;;) {
    PendingMap job;
    {
      std::unique_lock<std::mutex> guard(mapLock_);
      mapWake_.wait(guard, [this] { return mapStop_ || mapPending_.has_value(); });
      if (mapStop_) return;
      job = std::move(*mapPending_);
      mapPending_.reset();
    }
    MapLayout layout = NetworkMap_Layout(job.network);
    QMetaObject::invokeMethod(
        &dialog_,
        [this, network = std::move(job.network), layout = std::move(layout),
         path = QString::fromStdString(job.htmlPath)] {
          dialog_.MapView()->ShowMap(network, layout);
          if (!path.isEmpty()) dialog_.MapView()->SetReportPath(path);
        },
        Qt::QueuedConnection);
  }
}

void CWindowSession::SetReportWatcher(ReportReadyListener watcher)
{
  std::lock_guard<std::mutex> guard(reportWatcherLock_);
  reportWatcher_ = std::move(watcher);
}

void CWindowSession::RefreshStatus()
{
  if (shutDown_) return;
  const bool busy =
      commands_.Busy() || TestBusy.load() != 0 || NetworkHealth_TestActive() || InclusionActive.load() != 0;
  if (!busy) window_->ClearProgress();
  dialog_.SetBusy(busy, QString::fromStdString(window_->LastProgress()));
  const std::string report = NetworkHealth_LastReportPath();
  if (report != shownReport_) {
    shownReport_ = report;
    if (!report.empty()) dialog_.ShowReportPath(QString::fromStdString(report));
    summaryOwed_ = !report.empty();
    endCheckUntil_ = std::chrono::steady_clock::now() + WINDOW_TEST_END_WATCH;
  }
  // A test started from the window ends with its closing summary in the message list.
  if (summaryOwed_ && !NetworkHealth_TestActive() && TestBusy.load() == 0) {
    summaryOwed_ = false;
    if (CommandTable_TakeClickedTestSummary()) {
      CommandTable_LogTestSummary();
      window_->DrainQueued();  // shown now, not at the next drain period
    }
  }
  if (summaryOwed_ && !endTimer_.isActive() && std::chrono::steady_clock::now() < endCheckUntil_) endTimer_.start();
}

CWindowSession::~CWindowSession() { Shutdown(); }

void CWindowSession::SetPorts(const std::vector<std::string>& portNames) { dialog_.SetPorts(portNames); }

void CWindowSession::Start(const std::string& portName)
{
  commands_.Post([this, portName] {
    NetworkHealth_InstallHooks();
    Report_InstallHooks();
    StartOnPort(portName.c_str());
    window_->UpdatePortCheck();
  });
}

void CWindowSession::Post(std::function<void()> work) { commands_.Post(std::move(work)); }

void CWindowSession::Shutdown()
{
  if (shutDown_) return;
  shutDown_ = true;
  Report_SetReadyListener(nullptr);
  {
    std::lock_guard<std::mutex> guard(mapLock_);
    mapStop_ = true;
  }
  mapWake_.notify_one();
  if (mapThread_.joinable()) mapThread_.join();
  // Long commands end on their own once asked: the maintenance loop at its next step,
  // a health test after the node in progress; a question to the user ends as Cancel.
  NetworkHealth_MaintenanceRequestStop();
  if (NetworkHealth_TestActive()) {
    // As the stop button: the node in progress finishes and the report is written.
    NetworkHealth_StopTest();
    NetworkHealth_WaitTestEnd(WINDOW_CLOSE_TEST_IDLE_LIMIT);
  }
  statusTimer_.stop();
  endTimer_.stop();
  window_->Shutdown();
  commands_.Stop();
  NetworkHealth_ShutdownLinkMargins();
  StopLink();
  SetWindowOperations(previous_);
  previous_.reset();
}
