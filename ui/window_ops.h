// Window operations: the only way the program logic reaches the screen.
//
// Usage:
//   MessageList_Add("text");                 // one new entry at the end of the message list
//   NodeList_AddRow(12, "Binary Switch", true);
//   NodeList_SetHealthIcon(HEALTH_ICON_RED, 12);
//   if (NodeList_FindRow(7) < 0) { ... }     // -1 = no row
//   Button_SetText(CONTROL_ID_ADD_NODE, "Stop Add");
//
// A front end (console, Qt, a test recorder) derives from CWindowOperations and installs
// itself with SetWindowOperations(std::make_shared<CMyWindow>()). While none is installed
// every operation does nothing (NodeList_FindRow gives -1, dialogs answer Cancel, key and
// line reads give "no input", ShowMessageBox gives DIALOG_RESULT_OK).
//
// Concurrency contract: every free function may be called from any thread; calls made by
// one thread take effect in the order they were made. How an implementation gets there
// (a lock, a queue to its GUI thread) is its own choice; operations that return a value or
// ask the user wait for the answer, the others need not block the caller. An implementation
// being replaced stays alive until the calls already running in it have returned.
//
// Message-list texts may end with "\n" (the stamped LogPrint lines always do): an
// implementation that shows them drops one trailing newline.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/node_id.h"

// Control ids of the main window that the logic drives directly.
enum : int {
  CONTROL_ID_REMOVE_FAIL_NODE = 1002,
  CONTROL_ID_ADD_NODE = 1003,     // "Add Node" / "Stop Add"
  CONTROL_ID_REMOVE_NODE = 1004,  // "Remove Node" / "Stop Remove"
  CONTROL_ID_INCOMING_FRAMES = 1005,
  CONTROL_ID_SCREEN_LOGGING = 1006,
  CONTROL_ID_FULL_NETWORK = 1019,
  CONTROL_ID_CURRENT_NODE = 1020,
  CONTROL_ID_MAINTENANCE = 1021,  // "Maintenance Mode" / "Stop"
  CONTROL_ID_LINKS_BOTH = 1036,   // check box: the health test's link search both ways (set-links)
  CONTROL_ID_LINK_TEST = 1037,    // "Link Test": its dialog, then link-test
  CONTROL_ID_PROGRESS_BAR = 1039,
  CONTROL_ID_NOTICE_LABEL = 1040,
  CONTROL_ID_NODE_LIST = 1041,
  CONTROL_ID_MESSAGE_LIST = 1042,
};

// Images of the node list's health column (index = icon kind).
enum : int {
  HEALTH_ICON_BLANK = 0,
  HEALTH_ICON_GREEN = 1,
  HEALTH_ICON_AMBER = 2,
  HEALTH_ICON_RED = 3,
  HEALTH_ICON_STOP = 4,
};

// The category an icon kind shows: "GREEN", "YELLOW", "RED", "FAILED"; "" for the others.
const char* HealthIconCategory(int kind);

// Results of message boxes and input dialogs.
enum : int {
  DIALOG_RESULT_OK = 1,
  DIALOG_RESULT_CANCEL = 2,
};

// One field of an input dialog: an edit field (choices empty) or a drop-down list.
struct InputDialogField {
  int controlId = 0;                 // 1047, 1048, 1049, 1052 ...
  std::string label;                 // static text shown beside the field
  std::string text;                  // edit field: initial text in, entered text out
  std::vector<std::string> choices;  // drop-down list items, in order
  int selected = 0;                  // drop-down list: selected index in and out
};

// A modal input dialog. templateId names the dialog (141 Inputbox, 142 InputRepeatbox,
// 143 InputPowerManager, 144 InputPowerleveltest) so a toolkit can lay it out as designed.
struct InputDialogRequest {
  int templateId = 0;
  std::string caption;
  std::vector<InputDialogField> fields;
};

class CWindowOperations {
 public:
  virtual ~CWindowOperations() = default;

  virtual void MessageList_Add(const char* text) = 0;
  virtual void MessageList_ScrollLine() = 0;
  virtual void MessageList_Clear() = 0;

  virtual void NodeList_AddRow(NodeId nodeId, const char* typeName, bool listening) = 0;
  virtual void NodeList_RemoveNode(NodeId nodeId) = 0;
  virtual void NodeList_RemoveAllButFirst() = 0;
  virtual void NodeList_Clear() = 0;
  virtual int NodeList_FindRow(NodeId nodeId) = 0;  // -1 = none
  virtual void NodeList_SetHealthIcon(int kind, NodeId nodeId) = 0;

  virtual void EnableCommandButtons(bool enable) = 0;
  virtual void PumpMessages() = 0;
  virtual void ProgressAnimation_Start(unsigned periodMs) = 0;
  virtual void ProgressAnimation_Stop() = 0;

  virtual void Button_SetText(int controlId, const char* text) = 0;
  virtual void Button_Enable(int controlId, bool enable) = 0;
  virtual void NoticeLabel_SetText(const char* text) = 0;
  virtual void NoticeLabel_Show(bool show) = 0;
  virtual void ProgressBar_Show(bool show) = 0;
  virtual void ProgressBar_SetPos(int position) = 0;

  // Blocking: return once the user has answered.
  virtual int ShowMessageBox(const char* text, const char* caption) = 0;
  virtual int RunInputDialog(InputDialogRequest& request) = 0;
  // Waits until the user confirms (a key press or an OK); returns the key, 0 when none applies.
  virtual int WaitForKeyConfirmation(const char* prompt) = 0;
  // Non-blocking: the key waiting on the console, or -1 when none is waiting.
  virtual int PollKeyPress() = 0;
  // Reads one line of user input (no newline) into buffer (size includes the terminator);
  // false and an empty buffer when no input is available. Longer lines are cut.
  virtual bool ReadInputLine(char* buffer, size_t size) = 0;
  // True when every answer comes from a script (headless --run): prompts are not shown.
  virtual bool InputIsScripted() { return false; }
  // Where long work stands ("Health test: node 3 of 10 ..."), offered at every step; a
  // front end shows it as often as it likes. Non-blocking.
  virtual void Progress_Show(const char* /*text*/) {}
  // Text the core prints as a console would (power level manager, repeater check, serial
  // line test): pieces of lines with their own newlines, in order. The default writes it
  // to standard output unchanged.
  virtual void ConsoleText_Write(const char* text);
};

// Installs the window (nullptr uninstalls) and returns the previous one.
std::shared_ptr<CWindowOperations> SetWindowOperations(std::shared_ptr<CWindowOperations> window);
std::shared_ptr<CWindowOperations> GetWindowOperations();

// Shared values owned by the window.
extern std::atomic<NodeId> CurrentNodeId;  // initially 1; classic or Long Range
extern std::atomic<bool> ScreenLogging;    // initially off

void MessageList_Add(const char* text);
void MessageList_ScrollLine();
void MessageList_Clear();
// printf style; appended with MessageList_Add only while ScreenLogging is set.
void ScreenPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

void NodeList_AddRow(NodeId nodeId, const char* typeName, bool listening);
void NodeList_RemoveNode(NodeId nodeId);
void NodeList_RemoveAllButFirst();
void NodeList_Clear();
int NodeList_FindRow(NodeId nodeId);
void NodeList_SetHealthIcon(int kind, NodeId nodeId);

void EnableCommandButtons(bool enable);
void PumpMessages();
void ProgressAnimation_Start(unsigned periodMs);
void ProgressAnimation_Stop();
// The progress step for implementations of the animation timer: advances the one
// program-wide position by 5 and returns the value to show (105 shows as full); once it
// passes 100 the position goes back to 0, so the next step shows 5 again.
int ProgressAnimation_Step();
void ProgressAnimation_Reset();

void Button_SetText(int controlId, const char* text);
void Button_Enable(int controlId, bool enable);
void NoticeLabel_SetText(const char* text);
void NoticeLabel_Show(bool show);
void ProgressBar_Show(bool show);
void ProgressBar_SetPos(int position);

int ShowMessageBox(const char* text, const char* caption);
int RunInputDialog(InputDialogRequest& request);
int WaitForKeyConfirmation(const char* prompt);
int PollKeyPress();
bool ReadInputLine(char* buffer, size_t size);
bool InputIsScripted();
void Progress_Show(const char* text);
// Console text of the core: through the installed window (standard output while none is).
void ConsoleText_Write(const char* text);
void ConsoleText_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Keeps the last message-list line added on the thread that made it, while it lives (what a
// command that failed gave as its reason); the stamp of a LogPrint line is left off. Nests:
// the inner one sees the lines until it ends.
class CMessageLineCapture {
 public:
  CMessageLineCapture();
  ~CMessageLineCapture();
  CMessageLineCapture(const CMessageLineCapture&) = delete;
  CMessageLineCapture& operator=(const CMessageLineCapture&) = delete;
  const std::string& LastLine() const { return last_; }
  void Note(const std::string& line) { last_ = line; }

 private:
  std::string last_;
  CMessageLineCapture* outer_ = nullptr;
};

// Counts what this thread shows (message-list lines, progress, console text) into `counter`
// while it is set (thread-local; nullptr stops): how the command thread sees that a command
// it runs is alive.
void WindowOps_CountShownOnThisThread(std::atomic<uint64_t>* counter);
