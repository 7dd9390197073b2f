// Start-up on a serial port and port selection.
//
//   CollectSerialPorts();                       // fills SerialPortNames, USB ports first
//   std::string port = DefaultPortName(option, EnumerateSerialPorts());
//   uint8_t result = StartOnPort(port.c_str()); // banner, open, version, node table
//   ...
//   SelectPort(PORT_MENU_FIRST_COMMAND + 1);    // switch to SerialPortNames[1]
//   StopLink();                                 // at exit: closes the link, joins its threads
//
// Runs on the command thread (the window's thread or the headless runner's main thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Command of the first port item of the "Setting" menu; item i carries this + i.
constexpr unsigned PORT_MENU_FIRST_COMMAND = 32784;

enum : uint8_t {
  START_OK = 0,          // a Serial API module answered; the node table was read
  START_PORT_ERROR = 1,  // "Com Port Error!": the port could not be opened
  START_NO_MODULE = 2,   // the link is open but no Serial API module answered
};

// Names of the machine's serial ports, USB serial ports first (CollectSerialPorts).
extern std::vector<std::string> SerialPortNames;

void CollectSerialPorts();

// The whole start-up on one port: main log file "log_<safe port name>.txt", banner, link
// open, module version, node table and network initialisation. Returns START_*.
uint8_t StartOnPort(const char* portName);

// Reacts to a port item of the "Setting" menu: closes the link, waits 200 ms, clears the
// node list and starts on the chosen port. False (nothing done) for a command outside
// PORT_MENU_FIRST_COMMAND .. PORT_MENU_FIRST_COMMAND + SerialPortNames.size() - 1.
bool SelectPort(unsigned command);

// Name of the port of the last start-up ("" before the first): the item that carries the
// check mark in the "Setting" menu.
std::string CurrentPortName();

// Closes the link (joins its threads). Safe when it is not open.
void StopLink();

// The link-event handler given to CSerialAPI::Open: the event byte is ignored.
void LinkEventHandler(uint8_t event);
