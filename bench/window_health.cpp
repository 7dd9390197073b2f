// The window front end running one full health test, for bench_health_full to measure
// from the outside (wall, CPU, peak memory). It takes the arguments bench_health_full
// gives the headless program:
//   bench_window_health --headless --port P --log-dir DIR --run health-full
// (--headless and the --run names are ignored: it always clicks "Full Net Work"), draws
// on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise, and exits once the
// report is written and the test has ended: 0, or 1 when start-up or the test failed.
#include <QAbstractButton>
#include <QApplication>
#include <QTableWidget>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "health/context.h"
#include "health/engine.h"
#include "health/report.h"
#include "services/logging.h"
#include "ui/qt/window_session.h"

namespace {

constexpr int BENCH_FULL_NET_WORK_ID = 1019;
constexpr int BENCH_POLL_MS = 100;
constexpr std::chrono::minutes BENCH_WINDOW_LIMIT{30};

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
    const std::string reportBefore = NetworkHealth_LastReportPath();
    const auto deadline = std::chrono::steady_clock::now() + BENCH_WINDOW_LIMIT;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (std::chrono::steady_clock::now() > deadline) {
        app.exit(1);
      } else if (step == Step::Starting && !session.Commands().Busy()) {
        if (session.Dialog().NodeList()->rowCount() == 0) {
          app.exit(1);  // start-up found no module
          return;
        }
        step = Step::Testing;
        session.Dialog().CommandButton(BENCH_FULL_NET_WORK_ID)->click();
      } else if (step == Step::Testing && NetworkHealth_LastReportPath() != reportBefore &&
                 !NetworkHealth_TestActive() && TestBusy.load() == 0) {
        app.exit(0);
      }
    });
    poll.start(BENCH_POLL_MS);
    status = app.exec();
    session.Shutdown();
  }
  TheLogging().Flush();
  return status;
}
