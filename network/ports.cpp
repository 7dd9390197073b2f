/*
 * Lists serial ports through libserialport and derives names from them. EnumerateSerialPorts skips
 * unnamed or over-long ports, marks a port as USB by its transport or its device name, adds a
 * description and orders USB ports first; DefaultPortName then picks from that list.
 * SafePortFileName turns any port name into a short file-name part, which MainLogFileName wraps.
 */
#include "network/ports.h"

#include <libserialport.h>

#include <algorithm>
#include <cstdio>

namespace {

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string BaseName(const std::string& path)
{
  // With no slash, the whole name is returned.
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DescribePort(sp_port* port)
{
  std::string text;
  if (const char* description = sp_get_port_description(port)) text = description;
  int vid = 0;
  int pid = 0;
  // The IDs are masked to 16 bits and appended after a space, giving for example "<description>
  // 1234:ABCD"; a non-USB port or a failed ID read keeps only the description.
  if (sp_get_port_transport(port) == SP_TRANSPORT_USB && sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04X:%04X", vid & 0xFFFF, pid & 0xFFFF);
    if (!text.empty()) text += ' ';
    text += ids;
  }
  return text;
}

}  // namespace

bool IsUsbSerialName(const std::string& portName)
{
  if (StartsWith(portName, "tcp://")) return false;
  std::string base = BaseName(portName);
  return StartsWith(base, "ttyACM") || StartsWith(base, "ttyUSB");
}

std::vector<SerialPortInfo> OrderPortsUsbFirst(std::vector<SerialPortInfo> ports)
{
  // stable_partition keeps the library's order inside each group.
  std::stable_partition(ports.begin(), ports.end(), [](const SerialPortInfo& port) { return port.usb; });
  return ports;
}

std::vector<SerialPortInfo> EnumerateSerialPorts()
{
  std::vector<SerialPortInfo> ports;
  sp_port** list = nullptr;
  if (sp_list_ports(&list) != SP_OK || list == nullptr) return ports;
  for (size_t i = 0; list[i] != nullptr; ++i) {
    const char* name = sp_get_port_name(list[i]);
    if (name == nullptr || *name == '\0') continue;
    SerialPortInfo info;
    info.name = name;
    // Names over PORTS_MAX_NAME_LENGTH are left out, so a listed name always passes the same
    // length limit that the start-up applies.
    if (info.name.size() > PORTS_MAX_NAME_LENGTH) continue;
    info.usb = sp_get_port_transport(list[i]) == SP_TRANSPORT_USB || IsUsbSerialName(info.name);
    info.description = DescribePort(list[i]);
    ports.push_back(std::move(info));
  }
  // The list is freed only after each name has been copied into its SerialPortInfo.
  sp_free_port_list(list);
  return OrderPortsUsbFirst(std::move(ports));
}

std::string DefaultPortName(const std::string& requested, const std::vector<SerialPortInfo>& ports)
{
  if (!requested.empty()) return requested;
  // A non-USB port is returned only when no port is USB.
  for (const SerialPortInfo& port : ports)
    if (port.usb) return port.name;
  return ports.empty() ? std::string() : ports.front().name;
}

std::string SafePortFileName(const std::string& portName)
{
  std::string name = portName;
  if (StartsWith(name, "/dev/"))
    name.erase(0, 5);
  else if (StartsWith(name, "tcp://"))
    name.replace(0, 6, "tcp_");
  std::string safe;
  safe.reserve(std::min(name.size(), PORTS_MAX_SAFE_NAME_LENGTH));
  for (char c : name) {
    if (safe.size() == PORTS_MAX_SAFE_NAME_LENGTH) break;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                (c == '.' && !safe.empty() && safe.back() != '.');
    safe += keep ? c : '_';
  }
  // An empty result, for example from a bare "/dev/", gives "port".
  return safe.empty() ? std::string("port") : safe;
}

std::string MainLogFileName(const std::string& portName) { return "log_" + SafePortFileName(portName) + ".txt"; }
