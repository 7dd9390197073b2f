// Command class identifiers the program sends or decodes.
#pragma once

#include <cstdint>

// These values match the names in CommandClassName, except 0x30, which that table reports as
// unknown.
constexpr uint8_t COMMAND_CLASS_BASIC = 0x20;
constexpr uint8_t COMMAND_CLASS_CONTROLLER_REPLICATION = 0x21;
constexpr uint8_t COMMAND_CLASS_SWITCH_MULTILEVEL = 0x26;
constexpr uint8_t COMMAND_CLASS_SENSOR_BINARY = 0x30;
constexpr uint8_t COMMAND_CLASS_METER = 0x32;
constexpr uint8_t COMMAND_CLASS_POWERLEVEL = 0x73;
constexpr uint8_t COMMAND_CLASS_VERSION = 0x86;
