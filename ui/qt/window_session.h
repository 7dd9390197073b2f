// One run of the window: the main window, its command thread and its window operations,
// wired together and installed for the program logic.
//
//   CWindowSession session;               // needs a QApplication; installs the window
//   session.SetPorts(SerialPortNames);    // the "Setting" menu
//   session.Start("/dev/ttyACM0");        // start-up on the command thread
//   session.Dialog().show();
//   app.exec();
//   session.Shutdown();                   // stops what runs, joins the command thread
//
// A click posts the command's action to the command thread; a port item posts SelectPort.
// The window is the primary face of a fan-out (Fanout()): another face (a web dashboard)
// can watch the same stick and post to the same command thread.
#pragma once

#include "report/html_report.h"
#include "commands/command_thread.h"
#include "ui/qt/kelvra_tools_dlg.h"
#include "ui/qt/qt_window_operations.h"
#include "ui/window_fanout.h"

#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

constexpr int WINDOW_STATUS_PERIOD_MS = 250;
constexpr int WINDOW_TEST_END_PERIOD_MS = 20;
constexpr std::chrono::seconds WINDOW_TEST_END_WATCH{3};

class CWindowSession {
 public:
  CWindowSession();
  ~CWindowSession();
  CWindowSession(const CWindowSession&) = delete;
  CWindowSession& operator=(const CWindowSession&) = delete;

  void SetPorts(const std::vector<std::string>& portNames);
  // Installs the network health hooks and runs StartOnPort on the command thread, then
  // moves the port check mark.
  void Start(const std::string& portName);
  // Posts any work to the command thread (as a click does).
  void Post(std::function<void()> work);
  // Asks running loops and tests to stop, answers open questions with Cancel, joins the
  // command thread and closes the link. Safe to call twice.
  void Shutdown();

  CKelvraToolsDlg& Dialog() { return dialog_; }
  CQtWindowOperations& Window() { return *window_; }
  CCommandThread& Commands() { return commands_; }
  const std::shared_ptr<CWindowFanout>& Fanout() const { return fanout_; }
  // Also told when a test's HTML report is written (another face's copy of the map and report).
  void SetReportWatcher(ReportReadyListener watcher);
  // Busy indicator and report path from the current state (the status timer calls it).
  void RefreshStatus();

 private:
  // Lays out the map of each written report for the map tab, off the test's thread (the
  // test ends without waiting for it); started with the session, joined by Shutdown.
  void MapLayoutLoop();

  CKelvraToolsDlg dialog_;
  CCommandThread commands_;
  std::shared_ptr<CQtWindowOperations> window_;
  std::shared_ptr<CWindowFanout> fanout_;
  std::mutex reportWatcherLock_;
  ReportReadyListener reportWatcher_;
  std::shared_ptr<CWindowOperations> previous_;
  bool shutDown_ = false;
  QTimer statusTimer_;  // GUI thread: busy indicator, progress, report path
  // For a while after a report is written, while its summary is owed: looks again sooner
  // than the status period, so the summary follows the test's end closely.
  QTimer endTimer_;
  std::chrono::steady_clock::time_point endCheckUntil_{};
  std::string shownReport_;
  bool summaryOwed_ = false;  // a report was written; its test's summary may be owed
  struct PendingMap {
    ReportNetwork network;
    std::string htmlPath;
  };
  std::mutex mapLock_;
  std::condition_variable mapWake_;
  std::optional<PendingMap> mapPending_;  // the newest report not laid out yet
  bool mapStop_ = false;
  std::thread mapThread_;
};
