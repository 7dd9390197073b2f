// Helpers for the network tests: the stamped LogPrint lines a recording window
// received, without their stamp and newline.
#pragma once

#include <string>
#include <vector>

#include "tests/fixtures/recording_window.h"

inline bool IsStampedLine(const std::string& line)
{
  return line.size() >= 22 && line[8] == '-' && line[11] == '.' && line[21] == ' ';
}

inline std::string StripNewline(std::string line)
{
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Messages logged through LogPrint, in order, as their bare text.
inline std::vector<std::string> LoggedLines(const CRecordingWindow& window)
{
  std::vector<std::string> lines;
  for (const std::string& message : window.Messages()) {
    if (IsStampedLine(message)) lines.push_back(StripNewline(message.substr(22)));
  }
  return lines;
}

// Messages added unstamped with MessageList_Add.
inline std::vector<std::string> PlainLines(const CRecordingWindow& window)
{
  std::vector<std::string> lines;
  for (const std::string& message : window.Messages()) {
    if (!IsStampedLine(message)) lines.push_back(message);
  }
  return lines;
}
