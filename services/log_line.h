// The stamped message line: "YYYYMMDD-HH.MM.SS.mmm message\n", local time.
//
// Usage:
//   LogStamp stamp;
//   if (ReadLogStamp(stamp) == LOG_STAMP_OK) line = FormatLogLine(stamp, "text");
//
// A line never exceeds LOG_LINE_MAX_BYTES (1023 bytes, newline included): a longer message
// is cut (at a UTF-8 character boundary) and keeps its newline.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum : size_t {
  LOG_LINE_MAX_BYTES = 1023,     // one line with its newline, without the terminator
  LOG_MESSAGE_MAX_CHARS = 1000,  // what fits after a four-digit-year stamp
};

struct LogStamp {
  unsigned year = 0;   // four digits
  unsigned month = 0;  // 1..12
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned millisecond = 0;  // 0..999, from the same clock reading as the seconds
};

enum LogStampResult {
  LOG_STAMP_OK = 0,
  LOG_STAMP_CLOCK_FAILED,      // the time could not be read
  LOG_STAMP_LOCALTIME_FAILED,  // it could not be converted to local time
};

// Reads the current local time.
LogStampResult ReadLogStamp(LogStamp& stamp);

// The text printed on standard output when stamping fails (followed by the message).
const char* LogStampErrorText(LogStampResult result);

// The stamped line, cut to LOG_LINE_MAX_BYTES.
std::string FormatLogLine(const LogStamp& stamp, std::string_view message);
