// Names printed for library types, generic device classes and command classes.
// Every function returns a static string (never null).
#pragma once

#include <cstdint>

// Library type reported by ZW_Version; empty text for unknown types.
const char* LibraryTypeName(uint8_t libraryType);
// Z-Wave generic device class; 1 and 2 also name controllers by Basic class.
const char* GenericDeviceClassName(uint8_t deviceClass);
const char* CommandClassName(uint8_t commandClass);
