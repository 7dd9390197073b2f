#include "link/serial_failure.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "link/serial.h"

namespace {

constexpr const char* SERIAL_HINT_LIST = "kelvratools --list-ports shows the serial ports found";

std::string SystemText(int code) { return std::strerror(code); }

std::string OpenText(const SerialFailure& f)
{
  const std::string head = f.port + ": " + SystemText(f.code) + " - ";
  switch (f.code) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return head + "is the stick plugged in? " + SERIAL_HINT_LIST;
    case EACCES:
    case EPERM: return head + "add your user to the dialout group: sudo usermod -aG dialout $USER, then log in again";
    case EISDIR:
    case ENOTDIR: return head + "give the stick's device, e.g. /dev/ttyACM0 (" + SERIAL_HINT_LIST + ")";
    case EBUSY: return head + "another program holds it: close that program (fuser -v " + f.port + " names it)";
    default: return head + "check the device and its connection";
  }
}

std::string ConnectText(const SerialFailure& f)
{
  const std::string head = f.port + ": " + SystemText(f.code) + " - ";
  if (f.code == ECONNREFUSED)
    return head +
           "nothing listens on that port: start the serial server (ser2net, kelvra-sim --listen) or check the port";
  return head + "the host cannot be reached: check its address and the network";
}

}  // namespace

std::string SerialFailureText(const SerialFailure& f)
{
  switch (f.kind) {
    case SERIAL_FAILURE_NONE: return "";
    case SERIAL_FAILURE_NAME:
      return f.port.empty() ? std::string("no port name given - ") + SERIAL_HINT_LIST
                            : "port name longer than " + std::to_string(SERIAL_PORT_NAME_MAX) + " characters";
    case SERIAL_FAILURE_OPEN: return OpenText(f);
    case SERIAL_FAILURE_BUSY:
      return f.port + " is busy: another program has it open - close that program (fuser -v " + f.port + " names it)";
    case SERIAL_FAILURE_NOT_SERIAL:
      return f.port + ": not a serial port (" + SystemText(f.code) +
             ") - give the stick's device, e.g. /dev/ttyACM0 (" + SERIAL_HINT_LIST + ")";
    case SERIAL_FAILURE_SETTINGS:
      return f.port + ": the port refused 115200 baud 8N1 (" + SystemText(f.code) +
             ") - check that it is the Z-Wave stick";
    case SERIAL_FAILURE_TCP_ADDRESS:
      return f.port + ": not tcp://HOST:PORT with a port 1..65535 - e.g. tcp://192.168.1.20:4000";
    case SERIAL_FAILURE_TCP_HOST:
      return f.port + ": host not found (" + gai_strerror(f.code) + ") - check the host name";
    case SERIAL_FAILURE_TCP_CONNECT: return ConnectText(f);
  }
  return f.port + ": cannot be opened";
}
