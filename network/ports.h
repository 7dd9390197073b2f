// Serial port discovery and port-name helpers.
//
//   auto ports = EnumerateSerialPorts();           // USB serial ports first
//   std::string port = DefaultPortName(opt, ports); // --port, else first USB, else first
//   std::string log = MainLogFileName(port);        // "log_ttyACM0.txt"
//
// Port names are device paths (/dev/ttyACM0, /dev/serial/by-id/..., pseudo-terminals)
// or "tcp://HOST:PORT". File names derived from them never contain a path separator.
#pragma once

#include <string>
#include <vector>

struct SerialPortInfo {
  std::string name;         // device path as it is opened
  bool usb = false;         // USB serial adapter (ttyACM*, ttyUSB* or USB transport)
  std::string description;  // product text and VID:PID where known, else empty
};

// Longest port name accepted anywhere (device paths and tcp:// names).
constexpr size_t PORTS_MAX_NAME_LENGTH = 255;
// Longest file-name-safe form of a port name (before "log_" and ".txt").
constexpr size_t PORTS_MAX_SAFE_NAME_LENGTH = 64;

// Ports of the machine through libserialport, USB serial ports first, otherwise in the
// order the library lists them. Empty when there are none or enumeration fails.
std::vector<SerialPortInfo> EnumerateSerialPorts();

// Stable reorder: USB ports first, the rest after, each group in its given order.
std::vector<SerialPortInfo> OrderPortsUsbFirst(std::vector<SerialPortInfo> ports);

// True for names that look like USB serial device nodes (ttyACM*, ttyUSB*).
bool IsUsbSerialName(const std::string& portName);

// The port to use: `requested` when not empty, else the first USB port, else the
// first port found, else empty.
std::string DefaultPortName(const std::string& requested, const std::vector<SerialPortInfo>& ports);

// File-name-safe form of a port name: "/dev/" dropped, "tcp://" becomes "tcp_", every
// character other than letters, digits, '.', '-' and '_' becomes '_', a leading dot or
// a dot after a dot becomes '_' (no ".."), cut to
// PORTS_MAX_SAFE_NAME_LENGTH. Never empty ("port" for an empty name).
std::string SafePortFileName(const std::string& portName);

// "log_<safe name>.txt"
std::string MainLogFileName(const std::string& portName);
