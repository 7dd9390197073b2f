#include "ui/qt/window_main.h"

#include "network/ports.h"
#include "network/startup.h"
#include "program/program_start.h"
#include "sim/simulator.h"
#include "ui/qt/window_session.h"
#include "ui/web/web_face.h"
#include "ui/window_ops.h"

#include <QApplication>
#include <QPalette>
#include <QProxyStyle>
#include <QToolTip>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

constexpr int WINDOW_TOOLTIP_DELAY_MS = 200;
constexpr int WINDOW_EXIT_START_FAILED = 2;

class CToolTipStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override
  {
    if (hint == QStyle::SH_ToolTip_WakeUpDelay) return WINDOW_TOOLTIP_DELAY_MS;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

std::unique_ptr<CWebFace> StartWebBeside(CWindowSession& session, const WebServerOptions& server, bool tokenCreated,
                                         const std::string& logDir, CSimulator* simulator, CResultsStore* store)
{
  // A browser that goes away mid-answer is a failed write, not the end of the program.
  ::signal(SIGPIPE, SIG_IGN);
  WebFaceSetup setup;
  setup.server = server;
  setup.server.simulating = simulator != nullptr;
  setup.simulator = simulator;
  setup.store = store;
  setup.commands = &session.Commands();
  setup.fanout = session.Fanout();
  auto web = std::make_unique<CWebFace>(setup);
  std::string error;
  if (!web->Start(error)) {
    std::cerr << "kelvratools: " << error << '\n';
    return nullptr;
  }
  CWebFace* face = web.get();
  session.SetReportWatcher(
      [face](const ReportNetwork& network, const std::string& htmlPath) { face->ReportReady(network, htmlPath); });
  // The token goes to the terminal only (the message list is also the log file).
  const std::string lines = WebFace_ServingLines(setup.server, web->Port(), tokenCreated, logDir);
  std::cout << lines << std::flush;
  MessageList_Add(lines.substr(0, lines.find('\n') + 1).c_str());
  return web;
}

void InstallWindowToolTipStyle()
{
  QApplication::setStyle(new CToolTipStyle);
  QPalette palette = QToolTip::palette();
  palette.setColor(QPalette::ToolTipText, Qt::blue);
  palette.setColor(QPalette::ToolTipBase, Qt::white);
  QToolTip::setPalette(palette);
}

int RunWindow(const CommandLineOptions& options, int& argc, char** argv)
{
  CProgramStart program(options);
  std::string logProblem = program.PrepareLogFolder();
  if (!logProblem.empty()) {
    std::cerr << "kelvratools: " << logProblem << '\n';
    return WINDOW_EXIT_START_FAILED;
  }

  WebServerOptions webOptions;
  bool webTokenCreated = false;
  if (!options.listen.empty()) {
    std::string error;
    if (!WebFace_ServerOptions(options.listen, options.logDir, webOptions, webTokenCreated, error)) {
      std::cerr << "kelvratools: " << error << '\n';
      return WINDOW_EXIT_START_FAILED;
    }
  }

  QApplication app(argc, argv);
  InstallWindowToolTipStyle();
  std::string storeMessage;
  CResultsStore* store = program.OpenStore(storeMessage);

  std::string port;
  std::string error;
  if (program.ChoosePort(port, error) == PROGRAM_PORT_SIMULATOR_FAILED) {
    std::cerr << "kelvratools: simulator: " << error << '\n';
    return WINDOW_EXIT_START_FAILED;
  }
  CSimulator* simulator = program.Simulator();
  // The "Setting" menu lists the serial ports also beside the simulator.
  if (simulator) CollectSerialPorts();
  // The port in use is always an item of the "Setting" menu, also a simulator's or one
  // given with --port that the enumeration does not list.
  if (!port.empty() && std::find(SerialPortNames.begin(), SerialPortNames.end(), port) == SerialPortNames.end())
    SerialPortNames.push_back(port);

  int status = 0;
  {
    CWindowSession session;
    session.SetPorts(SerialPortNames);
    if (simulator) {
      session.Dialog().AddSimulatorMenu([simulator](const std::string& line) { return simulator->Control(line); });
    }
    MessageList_Add(storeMessage.c_str());
    std::unique_ptr<CWebFace> web;
    if (!options.listen.empty()) {
      web = StartWebBeside(session, webOptions, webTokenCreated, options.logDir, simulator, store);
      if (!web) status = WINDOW_EXIT_START_FAILED;
    }
    QObject::connect(&session.Dialog(), &QDialog::finished, &app, &QApplication::quit);
    if (status == 0) {  // else the dashboard could not listen: nothing starts
      if (port.empty()) {
        MessageList_Add("No serial port found: give --port or --simulate");
        EnableCommandButtons(false);
      } else {
        session.Start(port);
      }
      session.Dialog().show();
      status = app.exec();
    }
    session.Shutdown();
    if (web) web->Stop();  // after the command thread: a browser's command ended with the window's
  }
  program.Shutdown();
  return status;
}
