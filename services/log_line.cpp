#include "services/log_line.h"

#include "services/printable.h"

#include <chrono>
#include <cstdio>
#include <ctime>

LogStampResult ReadLogStamp(LogStamp& stamp)
{
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return LOG_STAMP_CLOCK_FAILED;
  std::tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) return LOG_STAMP_LOCALTIME_FAILED;
  stamp.year = static_cast<unsigned>(local.tm_year + 1900);
  stamp.month = static_cast<unsigned>(local.tm_mon + 1);
  stamp.day = static_cast<unsigned>(local.tm_mday);
  stamp.hour = static_cast<unsigned>(local.tm_hour);
  stamp.minute = static_cast<unsigned>(local.tm_min);
  stamp.second = static_cast<unsigned>(local.tm_sec);
  stamp.millisecond = static_cast<unsigned>(now.tv_nsec / 1000000);
  return LOG_STAMP_OK;
}

const char* LogStampErrorText(LogStampResult result)
{
  switch (result) {
    case LOG_STAMP_CLOCK_FAILED: return "Error _ftime64_s returned None ZERO";
    case LOG_STAMP_LOCALTIME_FAILED: return "Invalid arg to _localtime64_s";
    default: return "";
  }
}

std::string FormatLogLine(const LogStamp& stamp, std::string_view message)
{
  char prefix[80];
  int prefixLength = std::snprintf(prefix, sizeof prefix, "%u%02u%02u-%02u.%02u.%02u.%03u ", stamp.year, stamp.month,
                                   stamp.day, stamp.hour, stamp.minute, stamp.second, stamp.millisecond);
  if (prefixLength < 0) prefixLength = 0;
  size_t stampBytes = static_cast<size_t>(prefixLength);
  if (stampBytes > sizeof prefix - 1) stampBytes = sizeof prefix - 1;
  // Control characters from outside (a field of the line, a file, the store) are shown escaped.
  const std::string printable = PrintableText(message, true);
  message = printable;
  // Room for the message between the stamp and the newline.
  size_t room = LOG_LINE_MAX_BYTES - 1 - stampBytes;
  if (message.size() > room) {
    size_t cut = room;
    // Do not leave half a UTF-8 character at the end.
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    message = message.substr(0, cut);
  }
  std::string line;
  line.reserve(stampBytes + message.size() + 1);
  line.append(prefix, stampBytes);
  line.append(message);
  line.push_back('\n');
  return line;
}
