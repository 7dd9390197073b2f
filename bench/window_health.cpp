// The window front end running one full health test, for bench_health_full to measure
// from the outside (wall, CPU, peak memory). It takes the arguments bench_health_full
// gives the headless program:
//   bench_window_health --headless --port P --log-dir DIR --run health-full
// (--headless and the --run names are ignored: it always clicks "Full Net Work"), draws
// on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise, and exits once the
// report is written and the test has ended: 0, or 1 when start-up or the test failed.
// Once the window shows the closing summary it prints on standard error the time from the
// report being written (its last file, as the window's report listener is told) to the
// summary's rows entering the message list (goal < 0.5 s), and the GUI thread's CPU per
// 1000 message lines from the start-up to then (goal < 20 ms).
#include <QAbstractButton>
#include <QApplication>
#include <QTableWidget>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <cstdlib>
#include <string>

#include "health/context.h"
#include "health/engine.h"
#include "health/report.h"
#include "services/logging.h"
#include "ui/qt/kelvra_tools_dlg.h"
#include "ui/qt/message_list_model.h"
#include "ui/qt/window_session.h"

namespace {

constexpr int BENCH_FULL_NET_WORK_ID = 1019;
constexpr int BENCH_POLL_MS = 20;
constexpr std::chrono::minutes BENCH_WINDOW_LIMIT{30};

double ThreadCpuSeconds()
{
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Lines in the log files of the folder: every message line the window was given.
long LogLines(const std::string& folder)
{
  long lines = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("log_", 0) != 0) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) ++lines;
  }
  return lines;
}

bool SummaryShown(CKelvraToolsDlg& dialog)
{
  const CMessageListModel* lines = dialog.MessageLines();
  for (int row = lines->Count() - 1; row >= 0 && row >= lines->Count() - 300; --row)
    if (lines->Line(row).contains(" Summary: ")) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv)
{
  std::string port, logDir;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port")
      port = argv[++i];
    else if (a == "--log-dir")
      logDir = argv[++i];
  }
  if (port.empty() || logDir.empty()) {
    std::fprintf(stderr, "usage: bench_window_health --port P --log-dir DIR\n");
    return 2;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TheLogging().SetLogDirectory(logDir);
  NetworkHealth_SetReportDirectory(logDir);

  QApplication app(argc, argv);
  int status = 1;
  {
    CWindowSession session;
    session.SetPorts({port});
    session.Dialog().show();
    session.Start(port);

    enum class Step { Starting, Testing } step = Step::Starting;
    // The report is written when its last file is (the window's report listener is told,
    // on the writing thread); the summary is shown when its rows enter the message list
    // (GUI thread). Both on the steady clock.
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::rep> reportAt{0};
    std::optional<Clock::time_point> summaryAt;
    session.SetReportWatcher([&](const ReportNetwork&, const std::string&) {
      Clock::rep none = 0;
      reportAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    });
    const CMessageListModel* lines = session.Dialog().MessageLines();
    QObject::connect(lines, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
      if (summaryAt || reportAt.load() == 0) return;
      for (int row = first; row <= last; ++row)
        if (lines->Line(row).contains(" Summary: ")) summaryAt = Clock::now();
    });
    const double cpuAtStart = ThreadCpuSeconds();
    const std::string reportBefore = NetworkHealth_LastReportPath();
    const auto deadline = std::chrono::steady_clock::now() + BENCH_WINDOW_LIMIT;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (std::chrono::steady_clock::now() > deadline) {
        app.exit(1);
      } else if (step == Step::Starting && !session.Commands().Busy()) {
        session.Window().DrainQueued();  // the node rows the start-up read
        if (session.Dialog().NodeList()->rowCount() == 0) {
          app.exit(1);  // start-up found no module
          return;
        }
        step = Step::Testing;
        session.Dialog().CommandButton(BENCH_FULL_NET_WORK_ID)->click();
      } else if (step == Step::Testing && NetworkHealth_LastReportPath() != reportBefore) {
        if (!NetworkHealth_TestActive() && TestBusy.load() == 0 && summaryAt && SummaryShown(session.Dialog())) {
          const Clock::time_point written{Clock::duration{reportAt.load()}};
          const double shownS = std::chrono::duration<double>(*summaryAt - written).count();
          const double cpuS = ThreadCpuSeconds() - cpuAtStart;
          TheLogging().Flush();
          const long lines = LogLines(logDir);
          std::fprintf(stderr,
                       "window: report written to summary shown %.3f s (goal < 0.5 s); "
                       "GUI thread CPU %.3f s for %ld lines: %.2f ms per 1000 lines (goal < 20 ms)\n",
                       shownS, cpuS, lines, lines > 0 ? cpuS * 1e6 / static_cast<double>(lines) : 0.0);
          app.exit(0);
        }
      }
    });
    poll.start(BENCH_POLL_MS);
    status = app.exec();
    session.Shutdown();
  }
  TheLogging().Flush();
  return status;
}
