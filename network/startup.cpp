#include "network/startup.h"

#include "link/serial.h"
#include "link/serialapi.h"
#include "network/class_names.h"
#include "network/health_hooks.h"
#include "network/incoming.h"
#include "network/long_range.h"
#include "network/network_init.h"
#include "network/node_table.h"
#include "network/ports.h"
#include "network/signal_setup.h"
#include "services/alert_sink.h"
#include "services/printable.h"
#include "services/logging.h"
#include "ui/window_ops.h"


#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

std::vector<std::string> SerialPortNames;

namespace {

std::atomic<bool> stickLost{false};  // the port went away; the next start that reaches a module says it is back

constexpr unsigned STARTUP_VERSION_MAJOR = 0;
constexpr unsigned STARTUP_VERSION_MINOR = 0;
constexpr unsigned STARTUP_VERSION_BUILD = 6;
constexpr unsigned STARTUP_VERSION_REVISION = 0;
constexpr const char* STARTUP_VERSION_SUFFIX = "a";
constexpr auto STARTUP_REOPEN_DELAY = std::chrono::milliseconds(200);

std::mutex portLock;
std::string currentPort;

void SetCurrentPort(const std::string& name)
{
  std::lock_guard<std::mutex> guard(portLock);
  currentPort = name;
}

// The line after "Com Port Error!": why the port did not open and what to try. In the log
// and on screen, and on standard error, where a script or service manager looks.
void ReportPortFailure(const std::string& port)
{
  SerialFailure failure = CSerial::LastFailure();
  if (port.empty() || port.size() > PORTS_MAX_NAME_LENGTH) failure = SerialFailure{SERIAL_FAILURE_NAME, 0, port};
  std::string text = failure.port == port ? SerialFailureText(failure) : port + ": cannot be opened";
  LogPrint("%s", text.c_str());
  std::fprintf(stderr, "kelvratools: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

void LinkEventHandler(uint8_t event)
{
  if (event == LINK_EVENT_SEND_DATA_NO_COMPLETION) {
    LogPrint("No transmit completion from the module within %u s - the frame counts as failed",
             unsigned(LINK_SEND_DATA_COMPLETION_TIMEOUT.count() / 1000));
    return;
  }
  if (event == LINK_EVENT_MALFORMED_FRAME) {
    LogPrint("A frame from the module does not fit its %s node-ID mode - dropped",
             TheSerialAPI().WideNodeIds() ? "16-bit" : "8-bit");
    return;
  }
  if (event == LINK_EVENT_MODULE_RESTARTED) {
    NetworkManagement_ModuleRestarted();
    return;
  }
  if (event != LINK_EVENT_PORT_LOST) return;
  LogPrint("Serial port %s lost - check the connection and select the port again", CurrentPortName().c_str());
  stickLost.store(true);
  AlertEvent gone;
  gone.kind = ALERT_STICK_GONE;
  gone.rule = "port";
  gone.newValue = "gone";
  gone.text = "The stick on " + PrintableText(CurrentPortName()) + " went away";
  Alerts_Publish(std::move(gone));
  EnableCommandButtons(false);
  NetworkHealthHooks hooks = GetNetworkHealthHooks();
  if (hooks.portLost != nullptr) hooks.portLost();
}

void CollectSerialPorts()
{
  SerialPortNames.clear();
  for (const SerialPortInfo& port : EnumerateSerialPorts()) SerialPortNames.push_back(port.name);
}

std::string CurrentPortName()
{
  std::lock_guard<std::mutex> guard(portLock);
  return currentPort;
}

uint8_t StartOnPort(const char* portName)
{
  std::string port = portName ? portName : "";
  SetCurrentPort(port);
  NetworkManagement_ResetLongRange();  // nothing of an earlier module's Long Range nodes stays

  MainLog = TheLogging().AddLogFile(MainLogFileName(port).c_str());

  char line[64 + PORTS_MAX_NAME_LENGTH];
  std::snprintf(line, sizeof line, "Kelvratoolbox Ver. %u.%u.%u.%u%s - System started", STARTUP_VERSION_MAJOR,
                STARTUP_VERSION_MINOR, STARTUP_VERSION_BUILD, STARTUP_VERSION_REVISION, STARTUP_VERSION_SUFFIX);
  MessageList_Add(line);
  // A name too long for any device is shown cut and refused by the open below.
  std::snprintf(line, sizeof line, "Using serial port %.*s", static_cast<int>(PORTS_MAX_NAME_LENGTH), port.c_str());
  MessageList_Add(line);

  bool opened =
      port.size() <= PORTS_MAX_NAME_LENGTH &&
      TheSerialAPI().Open(port, 0, ApplicationCommandHandler, ApplicationCommandHandler_Bridge, LinkEventHandler);
  if (!opened) {
    MessageList_Add("Com Port Error!");
    ReportPortFailure(port);
    EnableCommandButtons(false);
    return START_PORT_ERROR;
  }

  char uCversion[100] = {};
  uint8_t libraryType = TheSerialAPI().ZW_Version(uCversion);
  uCversion[sizeof uCversion - 1] = '\0';
  const char* libraryName = LibraryTypeName(libraryType);
  if (libraryName != nullptr && *libraryName != '\0') {
    // The module's text is shown with its control characters escaped.
    const std::string versionLine = PrintableText(uCversion) + " - " + libraryName;
    MessageList_Add(versionLine.c_str());
  } else {
    LogPrint(
        "No Serial API module detected, [libtype %u]- check serial connections.\n"
        "This application requires a Serial API\n"
        "on a Z-Wave module connected via a serialport.\n"
        "Download the correct Serial API code to the Z-Wave Module and restart the application.",
        libraryType);
    return START_NO_MODULE;
  }

  if (stickLost.exchange(false)) {
    AlertEvent back;
    back.kind = ALERT_STICK_BACK;
    back.rule = "port";
    back.oldValue = "gone";
    back.newValue = "back";
    back.text = "The stick on " + PrintableText(port) + " answers again";
    Alerts_Publish(std::move(back));
  }
  NodeTable.Clear();
  TheSerialAPI().SetApplicationControllerUpdate(ApplicationControllerUpdate);
  NetworkManagement_Init(true);
  NetworkManagement_SignalSetup();
  if (NetworkManagement_NodeIdModeSwitched()) {
    // The node IDs read before the switch were in the old mode's form.
    LogPrint("Reading the nodes again in the new node-ID mode");
    NodeList_Clear();
    NodeTable.ClearClassic();  // the Long Range nodes were read in the new mode
    NetworkManagement_Init(true);
  }
  // The controller itself cannot be the node under test; move to the next node ID,
  // staying inside 1..232.
  uint8_t ownNode = OwnNodeId.load();
  if (CurrentNodeId.load() == ownNode)
    CurrentNodeId.store(ownNode >= NODE_TABLE_SIZE ? 1 : static_cast<uint8_t>(ownNode + 1));
  return START_OK;
}

bool SelectPort(unsigned command)
{
  if (command < PORT_MENU_FIRST_COMMAND || command - PORT_MENU_FIRST_COMMAND >= SerialPortNames.size()) return false;
  std::string chosen = SerialPortNames[command - PORT_MENU_FIRST_COMMAND];
  StopLink();
  std::this_thread::sleep_for(STARTUP_REOPEN_DELAY);
  NodeList_Clear();
  StartOnPort(chosen.c_str());
  return true;
}

void StopLink() { TheSerialAPI().Close(); }
