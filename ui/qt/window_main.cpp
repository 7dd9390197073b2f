#include "ui/qt/window_main.h"

#include "health/report.h"
#include "store/store_commands.h"

#include "network/ports.h"
#include "network/startup.h"
#include "services/log_directory.h"
#include "services/logging.h"
#include "sim/simulator.h"
#include "ui/qt/window_session.h"
#include "ui/window_ops.h"

#include <QApplication>
#include <QPalette>
#include <QProxyStyle>
#include <QToolTip>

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

bool HasEnv(const char* name)
{
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool WindowDisplayAvailable() { return HasEnv("DISPLAY") || HasEnv("WAYLAND_DISPLAY") || HasEnv("QT_QPA_PLATFORM"); }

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
  std::string logProblem = PrepareLogDirectory(options.logDir);
  if (!logProblem.empty()) {
    std::cerr << "kelvratools: " << logProblem << '\n';
    return WINDOW_EXIT_START_FAILED;
  }
  if (!options.logDir.empty()) {
    TheLogging().SetLogDirectory(options.logDir);
    NetworkHealth_SetReportDirectory(options.logDir);
  }

  QApplication app(argc, argv);
  InstallWindowToolTipStyle();
  std::string storeMessage;
  Store_OpenProgramStore(options.dbPath, options.noDb, options.logDir, storeMessage, options.site);

  std::unique_ptr<CSimulator> simulator;
  std::string port = options.port;
  if (options.simulate) {
    simulator = std::make_unique<CSimulator>();
    SimLoadResult loaded = options.simulateFile.empty() ? simulator->LoadDemoNetwork()
                                                        : simulator->LoadNetworkFile(options.simulateFile);
    if (loaded.ok) port = simulator->StartPty();
    if (!loaded.ok || port.empty()) {
      std::cerr << "kelvratools: simulator: " << (loaded.ok ? simulator->LastError() : loaded.error) << '\n';
      return WINDOW_EXIT_START_FAILED;
    }
  }

  CollectSerialPorts();
  std::vector<SerialPortInfo> ports;
  for (const std::string& name : SerialPortNames) ports.push_back({name, IsUsbSerialName(name), ""});
  port = DefaultPortName(port, ports);
  // The port in use is always an item of the "Setting" menu, also a simulator's or one
  // given with --port that the enumeration does not list.
  if (!port.empty() && std::find(SerialPortNames.begin(), SerialPortNames.end(), port) == SerialPortNames.end())
    SerialPortNames.push_back(port);

  int status = 0;
  {
    CWindowSession session;
    session.SetPorts(SerialPortNames);
    if (simulator) {
      CSimulator* sim = simulator.get();
      session.Dialog().AddSimulatorMenu([sim](const std::string& line) { return sim->Control(line); });
    }
    MessageList_Add(storeMessage.c_str());
    QObject::connect(&session.Dialog(), &QDialog::finished, &app, &QApplication::quit);
    if (port.empty()) {
      MessageList_Add("No serial port found: give --port or --simulate");
      EnableCommandButtons(false);
    } else {
      session.Start(port);
    }
    session.Dialog().show();
    status = app.exec();
    session.Shutdown();
  }
  Store_CloseProgramStore();
  if (simulator) simulator->Stop();
  TheLogging().Flush();
  return status;
}
