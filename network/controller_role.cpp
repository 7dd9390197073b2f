/*
 * Turns the controller capability byte into one line of text. ControllerRoleText asks the module,
 * stores the byte in ControllerCapabilities and passes it with SucNodeId to FormatControllerRole.
 * That function picks one role word by priority, then appends the network and flag notes through
 * Append, so output is cut off rather than overrun.
 */
#include "network/controller_role.h"

#include <cstdio>
#include <cstring>

#include "link/serialapi.h"
#include "network/node_table.h"

namespace {

constexpr uint8_t CONTROLLER_IS_SECONDARY = 0x01;
constexpr uint8_t CONTROLLER_ON_OTHER_NETWORK = 0x02;
constexpr uint8_t CONTROLLER_NODEID_SERVER_PRESENT = 0x04;
constexpr uint8_t CONTROLLER_IS_REAL_PRIMARY = 0x08;
constexpr uint8_t CONTROLLER_IS_SUC = 0x10;
constexpr uint8_t NO_NODES_INCLUDED = 0x20;

void Append(char* out, size_t size, const char* text)
{
  size_t used = std::strlen(out);
  // Nothing more is added once only the terminator fits; otherwise snprintf truncates the text.
  if (used + 1 >= size) return;
  std::snprintf(out + used, size - used, "%s", text);
}

}  // namespace

void FormatControllerRole(bool answered, uint8_t capabilities, uint8_t sucNodeId, char* out, size_t size)
{
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  if (!answered) {
    Append(out, size, "Controller Could not determine Controller Capabilities");
    return;
  }
  const char* role;
  // Priority: a present ID server comes first (SIS if also SUC, else Inclusion), then SUC, then
  // Secondary, with Primary as the fallback. Example: 0x14 with sucNodeId 1 gives "SIS Controller
  // in a SIS network".
  if (capabilities & CONTROLLER_NODEID_SERVER_PRESENT) {
    role = (capabilities & CONTROLLER_IS_SUC) ? "SIS" : "Inclusion";
  } else if (capabilities & CONTROLLER_IS_SUC) {
    role = "SUC";
  } else if (capabilities & CONTROLLER_IS_SECONDARY) {
    role = "Secondary";
  } else {
    role = "Primary";
  }
  Append(out, size, role);
  Append(out, size, " Controller");
  if (sucNodeId != 0) {
    Append(out, size, (capabilities & CONTROLLER_NODEID_SERVER_PRESENT) ? " in a SIS network" : " in a SUC network");
  }
  if (capabilities & CONTROLLER_IS_REAL_PRIMARY) Append(out, size, ", (Real primary)");
  if (capabilities & CONTROLLER_ON_OTHER_NETWORK) Append(out, size, ", (Other network)");
  if (capabilities & NO_NODES_INCLUDED) Append(out, size, ", (No nodes)");
}

const char* ControllerRoleText()
{
  thread_local char text[CONTROLLER_ROLE_TEXT_SIZE];
  uint8_t capabilities = 0;
  bool answered = TheSerialAPI().ZW_GetControllerCapabilities(&capabilities);
  // Stored even when the module did not answer; the value then stays 0 unless the call wrote it.
  ControllerCapabilities.store(capabilities);
  FormatControllerRole(answered, capabilities, SucNodeId.load(), text, sizeof text);
  return text;
}
