#include <cstdarg>
#include <cstdio>

#include "services/logging.h"
#include "ui/window_ops.h"

std::atomic<LogFile*> MainLog{nullptr};
std::atomic<int> PendingIconFlag{0};
std::atomic<int> PendingIconKind{0};
std::atomic<uint16_t> PendingIconNode{0};

namespace {

constexpr size_t LIST_LINE_SIZE = 1024;  // LogPrintAndList's unstamped copy, with its terminator

// Formats into a string of exactly the needed length; a "%" inside an argument is data.
std::string FormatMessage(const char* format, va_list args)
{
  if (format == nullptr) return std::string();
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

void LogPrint(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  std::string message = FormatMessage(format, args);
  va_end(args);

  // One stamp for the file, the echo and the message list.
  std::string screenLine = TheLogging().QueueLine(MainLog.load(), message.c_str(), true);
  if (screenLine.empty()) return;

  int flag = PendingIconFlag.exchange(0);
  int kind = PendingIconKind.exchange(0);
  if (flag == 1 && kind >= HEALTH_ICON_GREEN && kind <= HEALTH_ICON_STOP) {
    NodeList_SetHealthIcon(kind, PendingIconNode.load());
  }
  MessageList_Add(screenLine.c_str());
  MessageList_ScrollLine();
}

void LogPrintAndList(const char* format, ...)
{
  char line[LIST_LINE_SIZE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  LogPrint("%s", line);
  MessageList_Add(line);
}

void LogFilePrintf(LogFile* file, const char* format, ...)
{
  if (file == nullptr) return;
  va_list args;
  va_start(args, format);
  std::string message = FormatMessage(format, args);
  va_end(args);
  TheLogging().QueueLine(file, message.c_str(), false);
}
