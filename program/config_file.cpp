/*
 * Reads the --config file into an ordered list of key/value settings. Each line is checked as it
 * is read, and reading stops at the first bad line with a "FILE:LINE:" message. ConfigFile_Keys is
 * the fixed list of accepted keys. Trim strips blanks from lines, keys and values.
 */
#include "program/config_file.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

std::string Trim(const std::string& text)
{
  // Blanks are spaces, tabs and carriage returns, so a file with CRLF line ends reads like one
  // with LF. All-blank text yields "".
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

const std::vector<std::string>& ConfigFile_Keys()
{
  static const std::vector<std::string> keys = {"alert-url",    "alert-header", "alert-ca",
                                                "alert-format", "alert-link",   "site"};
  return keys;
}

bool ConfigFile_Read(const std::string& path, std::vector<ConfigFileSetting>& settings, std::string& error)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  // Reads at most one byte more than the limit. If that extra byte arrives, the file is too large:
  // a 65536-byte file is accepted, while a 65537-byte one is refused without reading the rest.
  std::string text(CONFIG_FILE_MAX_BYTES + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > CONFIG_FILE_MAX_BYTES) {
    error = path + ": larger than " + std::to_string(CONFIG_FILE_MAX_BYTES / 1024) + " KiB";
    return false;
  }
  std::istringstream lines(text);
  std::string raw;
  int number = 0;
  while (std::getline(lines, raw)) {
    // Counted from 1, including blank and comment lines, so the number matches the line in an
    // editor.
    ++number;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    // Checked before trimming, so blanks and a trailing CR count toward the limit.
    if (raw.size() > CONFIG_FILE_MAX_LINE) {
      error = where + "line longer than " + std::to_string(CONFIG_FILE_MAX_LINE) + " characters";
      return false;
    }
    const std::string line = Trim(raw);
    // Only a '#' at the start of the trimmed line makes a comment; a later '#' is part of the
    // value.
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      error = where + "not \"key = value\"";
      return false;
    }
    ConfigFileSetting setting{number, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
    const std::vector<std::string>& keys = ConfigFile_Keys();
    if (std::find(keys.begin(), keys.end(), setting.key) == keys.end()) {
      // The key is shown only when it is a plain name (never what may be a value pasted there).
      const bool plain = !setting.key.empty() && setting.key.size() <= 40 &&
                         std::all_of(setting.key.begin(), setting.key.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                         });
      error = where + "unknown key" + (plain ? " \"" + setting.key + "\"" : std::string());
      return false;
    }
    if (setting.value.empty()) {
      error = where + setting.key + " needs a value";
      return false;
    }
    // When a later line fails, the settings already appended stay in the vector.
    settings.push_back(std::move(setting));
  }
  return true;
}
