/*
 * Holds the program-wide entry points for the user interface. Each free function takes a reference
 * to the installed window under installLock, drops the lock, and calls the window through that
 * reference. With no window installed, each gives a fixed default: nothing happens, OK, cancel, 0,
 * -1 or false, and console text goes to standard output. The same file also keeps a per-thread
 * counter of shown output, a per-thread stack of message captures, and the shared position of the
 * progress animation.
 */
#include "ui/window_ops.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

std::atomic<NodeId> CurrentNodeId{1};
// Gates ScreenPrint: while false its messages are dropped before formatting.
std::atomic<bool> ScreenLogging{false};

namespace {

std::mutex installLock;
std::shared_ptr<CWindowOperations> installedWindow;
std::atomic<int> progressPosition{0};
// Each thread may point at its own counter; MarkShown adds one per MessageList_Add, Progress_Show
// and ConsoleText_Write made on that thread, and null stops counting.
thread_local std::atomic<uint64_t>* shownCounter = nullptr;

void MarkShown()
{
  if (std::atomic<uint64_t>* counter = shownCounter) counter->fetch_add(1, std::memory_order_relaxed);
}

// A reference held for the length of one call keeps the window alive even if it is
// replaced meanwhile.
std::shared_ptr<CWindowOperations> Window()
{
  std::lock_guard<std::mutex> guard(installLock);
  return installedWindow;
}

// printf-style text; false when the format cannot be applied.
bool FormatText(const char* format, va_list args, std::string& text)
{
  va_list measure;
  va_copy(measure, args);
  // The length is measured on a copy because vsnprintf consumes a va_list; "%d" with 42 measures
  // 2.
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return false;
  text.assign(static_cast<size_t>(length), '\0');
  // size()+1 lets vsnprintf write its terminator into the slot std::string keeps after the last
  // character, so all `length` characters survive.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return true;
}

}  // namespace

std::shared_ptr<CWindowOperations> SetWindowOperations(std::shared_ptr<CWindowOperations> window)
{
  std::lock_guard<std::mutex> guard(installLock);
  // The previous window is handed back; calls already holding it finish on it.
  installedWindow.swap(window);
  return window;
}

std::shared_ptr<CWindowOperations> GetWindowOperations() { return Window(); }

const char* HealthIconCategory(int kind)
{
  switch (kind) {
    case HEALTH_ICON_GREEN: return "GREEN";
    case HEALTH_ICON_AMBER: return "YELLOW";
    case HEALTH_ICON_RED: return "RED";
    case HEALTH_ICON_STOP: return "FAILED";
    default: return "";
  }
}

namespace {

thread_local CMessageLineCapture* lineCapture = nullptr;

// "20261217-07.14.20.123 text" -> "text"; a line without the stamp as it is.
std::string WithoutStamp(const char* text)
{
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  constexpr size_t stampLength = 21;  // YYYYMMDD-HH.MM.SS.mmm
  // Only the space after 21 characters, '-' at 8, '.' at 11 and a leading digit are checked; any
  // line matching those loses its first 22 characters.
  if (line.size() > stampLength && line[stampLength] == ' ' && line[8] == '-' && line[11] == '.' &&
      std::isdigit(static_cast<unsigned char>(line[0])) != 0)
    line.erase(0, stampLength + 1);
  return line;
}

}  // namespace

// Each capture becomes the innermost one on its thread and its destructor restores the outer one,
// so captures must end in reverse order of creation.
CMessageLineCapture::CMessageLineCapture() : outer_(lineCapture) { lineCapture = this; }

CMessageLineCapture::~CMessageLineCapture() { lineCapture = outer_; }

void MessageList_Add(const char* text)
{
  MarkShown();
  // A capture gets only non-empty text, without its stamp and line ending, while the window still
  // gets the text as given.
  if (lineCapture != nullptr && text != nullptr && *text != '\0') lineCapture->Note(WithoutStamp(text));
  if (auto w = Window()) w->MessageList_Add(text ? text : "");
}

void MessageList_ScrollLine()
{
  if (auto w = Window()) w->MessageList_ScrollLine();
}

void MessageList_Clear()
{
  if (auto w = Window()) w->MessageList_Clear();
}

void ScreenPrint(const char* format, ...)
{
  if (!ScreenLogging.load() || format == nullptr) return;
  va_list args;
  va_start(args, format);
  std::string text;
  const bool formatted = FormatText(format, args, text);
  va_end(args);
  if (formatted) MessageList_Add(text.c_str());
}

void NodeList_AddRow(NodeId nodeId, const char* typeName, bool listening)
{
  if (auto w = Window()) w->NodeList_AddRow(nodeId, typeName ? typeName : "", listening);
}

void NodeList_RemoveNode(NodeId nodeId)
{
  if (auto w = Window()) w->NodeList_RemoveNode(nodeId);
}

void NodeList_RemoveAllButFirst()
{
  if (auto w = Window()) w->NodeList_RemoveAllButFirst();
}

void NodeList_Clear()
{
  if (auto w = Window()) w->NodeList_Clear();
}

int NodeList_FindRow(NodeId nodeId)
{
  if (auto w = Window()) return w->NodeList_FindRow(nodeId);
  return -1;
}

void NodeList_SetHealthIcon(int kind, NodeId nodeId)
{
  if (auto w = Window()) w->NodeList_SetHealthIcon(kind, nodeId);
}

void EnableCommandButtons(bool enable)
{
  if (auto w = Window()) w->EnableCommandButtons(enable);
}

void PumpMessages()
{
  if (auto w = Window()) w->PumpMessages();
}

void ProgressAnimation_Start(unsigned periodMs)
{
  if (auto w = Window()) w->ProgressAnimation_Start(periodMs);
}

void ProgressAnimation_Stop()
{
  if (auto w = Window()) w->ProgressAnimation_Stop();
}

int ProgressAnimation_Step()
{
  int expected = progressPosition.load();
  int shown;
  // Adds 5 and wraps past 100 to 0; a failed exchange reloads `expected`, so concurrent steps each
  // advance once. From 95 it returns and stores 100; from 100 it returns 105 and stores 0.
  do {
    shown = expected + 5;
  } while (!progressPosition.compare_exchange_weak(expected, shown > 100 ? 0 : shown));
  return shown;
}

void ProgressAnimation_Reset() { progressPosition.store(0); }

void Button_SetText(int controlId, const char* text)
{
  if (auto w = Window()) w->Button_SetText(controlId, text ? text : "");
}

void Button_Enable(int controlId, bool enable)
{
  if (auto w = Window()) w->Button_Enable(controlId, enable);
}

void NoticeLabel_SetText(const char* text)
{
  if (auto w = Window()) w->NoticeLabel_SetText(text ? text : "");
}

void NoticeLabel_Show(bool show)
{
  if (auto w = Window()) w->NoticeLabel_Show(show);
}

void ProgressBar_Show(bool show)
{
  if (auto w = Window()) w->ProgressBar_Show(show);
}

void ProgressBar_SetPos(int position)
{
  if (auto w = Window()) w->ProgressBar_SetPos(position);
}

int ShowMessageBox(const char* text, const char* caption)
{
  if (auto w = Window()) return w->ShowMessageBox(text ? text : "", caption ? caption : "");
  return DIALOG_RESULT_OK;
}

int RunInputDialog(InputDialogRequest& request)
{
  if (auto w = Window()) return w->RunInputDialog(request);
  return DIALOG_RESULT_CANCEL;
}

int WaitForKeyConfirmation(const char* prompt)
{
  if (auto w = Window()) return w->WaitForKeyConfirmation(prompt ? prompt : "");
  return 0;
}

int PollKeyPress()
{
  if (auto w = Window()) return w->PollKeyPress();
  return -1;
}

void Progress_Show(const char* text)
{
  MarkShown();
  if (auto w = Window()) w->Progress_Show(text ? text : "");
}

void CWindowOperations::ConsoleText_Write(const char* text)
{
  // Default for windows that do not override it: print and flush at once.
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void ConsoleText_Write(const char* text)
{
  MarkShown();
  // Empty text is counted by MarkShown above but never reaches the window.
  if (text == nullptr || *text == '\0') return;
  if (auto w = Window()) {
    w->ConsoleText_Write(text);
    return;
  }
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void ConsoleText_Printf(const char* format, ...)
{
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  std::string text;
  const bool formatted = FormatText(format, args, text);
  va_end(args);
  if (formatted && !text.empty()) ConsoleText_Write(text.c_str());
}

bool InputIsScripted()
{
  if (auto w = Window()) return w->InputIsScripted();
  return false;
}

bool ReadInputLine(char* buffer, size_t size)
{
  // A null buffer or zero size returns false without touching memory.
  if (buffer == nullptr || size == 0) return false;
  buffer[0] = '\0';
  if (auto w = Window()) {
    bool got = w->ReadInputLine(buffer, size);
    // The last byte is forced to '\0' whatever the window wrote, and a failed read leaves an empty
    // string.
    buffer[size - 1] = '\0';
    if (!got) buffer[0] = '\0';
    return got;
  }
  return false;
}

// Pass null to stop counting on this thread.
void WindowOps_CountShownOnThisThread(std::atomic<uint64_t>* counter) { shownCounter = counter; }
