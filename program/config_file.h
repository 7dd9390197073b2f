// The program's settings file (--config FILE): one "key = value" a line; blank lines and lines
// starting with '#' are skipped. The keys are the long options' names without "--":
// alert-url (repeatable), alert-header, alert-ca, alert-format, alert-link, site. Secrets do not go here:
// request headers stay in the alert-header file, which is named, not copied.
//
//   std::vector<ConfigFileSetting> settings;
//   if (!ConfigFile_Read("/etc/kelvratools.conf", settings, error)) ...;  // "FILE:3: unknown key ..."
#pragma once

#include <string>
#include <vector>

constexpr size_t CONFIG_FILE_MAX_BYTES = 64 * 1024;
constexpr size_t CONFIG_FILE_MAX_LINE = 4096;

struct ConfigFileSetting {
  int line = 0;
  std::string key;
  std::string value;
};

// The keys the file may hold.
const std::vector<std::string>& ConfigFile_Keys();

// Reads the file's settings in order; false with "FILE:LINE: what" (or a message about the file)
// on the first line that is not "key = value" with a known key and a value.
bool ConfigFile_Read(const std::string& path, std::vector<ConfigFileSetting>& settings, std::string& error);
