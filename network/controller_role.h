// Text describing the controller's role, from its capability byte.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t CONTROLLER_ROLE_TEXT_SIZE = 1024;

// Builds the role text into `out` (size bytes, always terminated): the
// "could not determine" text when the module did not answer, otherwise the
// role word, " Controller", the SUC/SIS network note when sucNodeId is not 0,
// then the flag notes.
void FormatControllerRole(bool answered, uint8_t capabilities, uint8_t sucNodeId, char* out, size_t size);

// Asks the module (ZW_GetControllerCapabilities, stored in
// ControllerCapabilities) and formats with SucNodeId. The text lives in a
// per-thread 1024-byte buffer, valid until the next call on the same thread.
const char* ControllerRoleText();
