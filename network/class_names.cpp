/*
 * Maps raw bytes reported by the Serial API module to printable names through three independent
 * switch tables that share no state. Each function returns a string literal, so the pointer stays
 * valid for the whole run and callers never copy or free it. A value with no case falls to the
 * default: empty text for library types, and a fixed "Unknown" text for device classes and command
 * classes.
 */
#include "network/class_names.h"

const char* LibraryTypeName(uint8_t libraryType)
{
  switch (libraryType) {
    case 1: return "Controller Static";
    case 2: return "Controller Portable";
    case 3: return "Slave Enhanced";
    case 4: return "Slave";
    case 5: return "Controller Installer";
    case 6: return "Slave Routing";
    case 7: return "Controller Bridge";
    // An unknown type such as 0 or 8 gives empty text, not an "Unknown" word, so
    // GetVersionCommand's "Z-Wave %s protocol" line then shows two spaces in a row.
    default: return "";
  }
}

const char* GenericDeviceClassName(uint8_t deviceClass)
{
  // The table is sparse: gaps such as 0x0A..0x0E, 0x14 or 0x19..0x1F, and any other unlisted byte,
  // fall to the default text.
  switch (deviceClass) {
    case 0x00: return "No device";
    case 0x01: return "Generic Controller";
    case 0x02: return "Static Controller";
    case 0x03: return "AV Control Point";
    case 0x04: return "Display";
    case 0x05: return "Network Extender";
    case 0x06: return "Appliance";
    case 0x07: return "Sensor Notification";
    case 0x08: return "Thermostat";
    case 0x09: return "Window Covering";
    case 0x0F: return "Repeater Slave";
    case 0x10: return "Binary Switch";
    case 0x11: return "Multilevel Switch";
    case 0x12: return "Remote Switch";
    case 0x13: return "Toggle Switch";
    case 0x15: return "Zip Node";
    case 0x16: return "Ventilation";
    case 0x17: return "Security Panel";
    case 0x18: return "Wall Controller";
    case 0x20: return "Binary Sensor";
    case 0x21: return "Sensor Multilevel";
    case 0x30: return "Pulse Meter";
    case 0x31: return "Meter";
    case 0x40: return "Entry Control";
    case 0x50: return "Semi Interoperable";
    case 0xA1: return "Sensor Alarm";
    case 0xFF: return "Non Interoperable";
    default: return "Unknown Device type";
  }
}

const char* CommandClassName(uint8_t commandClass)
{
  // Only the listed classes have names; 0x30, defined in command_classes.h as
  // COMMAND_CLASS_SENSOR_BINARY, has no case here and prints as "Unknown Command Class".
  switch (commandClass) {
    case 0x20: return "COMMAND_CLASS_BASIC";
    case 0x21: return "COMMAND_CLASS_CONTROLLER_REPLICATION";
    case 0x23: return "COMMAND_CLASS_ZIP";
    case 0x25: return "COMMAND_CLASS_SWITCH_BINARY";
    case 0x26: return "COMMAND_CLASS_SWITCH_MULTILEVEL";
    case 0x27: return "COMMAND_CLASS_SWITCH_ALL";
    case 0x32: return "COMMAND_CLASS_METER";
    case 0x4F: return "COMMAND_CLASS_ZIP_6LOWPAN";
    case 0x56: return "COMMAND_CLASS_CRC_16_ENCAP";
    // One byte carries both names, so both are returned joined by a slash.
    case 0x60: return "COMMAND_CLASS_MULTI_CHANNEL/COMMAND_CLASS_MULTI_INSTANCE";
    case 0x62: return "COMMAND_CLASS_DOOR_LOCK";
    case 0x70: return "COMMAND_CLASS_CONFIGURATION";
    case 0x71: return "COMMAND_CLASS_ALARM";
    case 0x72: return "COMMAND_CLASS_MANUFACTURER_SPECIFIC";
    case 0x73: return "COMMAND_CLASS_POWERLEVEL";
    case 0x75: return "COMMAND_CLASS_PROTECTION";
    case 0x76: return "COMMAND_CLASS_LOCK";
    case 0x82: return "COMMAND_CLASS_HAIL";
    case 0x84: return "COMMAND_CLASS_WAKE_UP";
    case 0x85: return "COMMAND_CLASS_ASSOCIATION";
    case 0x86: return "COMMAND_CLASS_VERSION";
    case 0x94: return "COMMAND_CLASS_SIMPLE_AV_CONTROL";
    default: return "Unknown Command Class";
  }
}
