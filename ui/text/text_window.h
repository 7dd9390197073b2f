// Window operations that write text on streams: what the console and the web face share
// (the web face keeps more for its browsers).
//
//   auto window = std::make_shared<CTextWindow>(std::cout, &reader, isatty(0));
//   SetWindowOperations(window);
//
// Message-list lines are written to the output stream once each, under one lock, in call
// order (so LogPrint's own standard-output echo must be switched off). The node list is
// kept in memory (PrintNodeList). Dialogs and key confirmations read lines from the line
// reader; answers queued with QueueAnswers (a command's arguments) are used first.
// Message boxes print their caption and text. Button states are kept so the command runner
// can refuse what the window would show disabled.
#pragma once

#include "commands/command_table.h"
#include "ui/line_input.h"
#include "ui/node_list_model.h"
#include "ui/window_ops.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

class CTextWindow : public CWindowOperations, public ICommandFace {
 public:
  // input may be null (no user input: dialogs are cancelled). keysFromInput: PollKeyPress
  // reads pending lines from the input (only sensible when it is a terminal).
  CTextWindow(std::ostream& out, ILineInput* input, bool keysFromInput = false);

  // Writes one line (a newline is added) under the output lock, outside the message list.
  void PrintLine(const std::string& text) override;
  // The same on the error stream (refusals, failures); the output stream until one is set.
  void PrintError(const std::string& text) override;
  // errIsTerminal: progress is one line updated in place; otherwise one line per node.
  void SetErrorStream(std::ostream& err, bool errIsTerminal = false);
  void Progress_Show(const char* text) override;
  // Nothing more is written from now on (the program is about to end at once).
  void StopOutput();
  void PrintNodeList() override;
  std::vector<NodeListRow> NodeRows() const;

  // Enabled state of a command control as the window would show it.
  bool IsControlEnabled(int controlId) const override;
  std::string ButtonText(int controlId) const;

  void QueueAnswers(const std::vector<std::string>& answers) override;
  void ClearAnswers() override;

  // How often the progress bar has been shown so far (an inclusion or exclusion shows it
  // once the module is ready for a node's button), and a bounded wait for the next time.
  unsigned ProgressBarShowCount() const override;
  bool WaitProgressBarShown(unsigned countBefore, std::chrono::milliseconds timeout) override;

  // Called by PumpMessages on the calling thread (the runner checks for Ctrl-C there).
  void SetPumpHook(std::function<void()> hook);

  void MessageList_Add(const char* text) override;
  void MessageList_ScrollLine() override {}
  void MessageList_Clear() override {}

  void NodeList_AddRow(NodeId nodeId, const char* typeName, bool listening) override;
  void NodeList_RemoveNode(NodeId nodeId) override;
  void NodeList_RemoveAllButFirst() override;
  void NodeList_Clear() override;
  int NodeList_FindRow(NodeId nodeId) override;
  void NodeList_SetHealthIcon(int kind, NodeId nodeId) override;

  void EnableCommandButtons(bool enable) override;
  void PumpMessages() override;
  void ProgressAnimation_Start(unsigned) override {}
  void ProgressAnimation_Stop() override {}

  void Button_SetText(int controlId, const char* text) override;
  void Button_Enable(int controlId, bool enable) override;
  void NoticeLabel_SetText(const char*) override {}
  void NoticeLabel_Show(bool) override {}
  void ProgressBar_Show(bool show) override;
  void ProgressBar_SetPos(int) override {}

  int ShowMessageBox(const char* text, const char* caption) override;
  int RunInputDialog(InputDialogRequest& request) override;
  int WaitForKeyConfirmation(const char* prompt) override;
  int PollKeyPress() override;
  bool ReadInputLine(char* buffer, size_t size) override;
  bool InputIsScripted() override;

  // --run: answers come only from the command's words; no prompt is printed and the
  // input is never read for them.
  void SetScripted(bool scripted);
  // The core's console text, unchanged on the output stream, ordered with the lines.
  void ConsoleText_Write(const char* text) override;

 private:
  bool NextAnswer(std::string& answer);
  void WriteLocked(const std::string& text);

  std::ostream& out_;
  std::ostream* err_;
  bool errIsTerminal_ = false;
  bool progressLineOpen_ = false;  // an updating line is shown on err (a terminal)
  // Wipes the progress line before other output (lock_ held).
  void ClearProgressLocked();
  std::string progressShownPrefix_;  // "Health test: node k of n" last printed
  std::chrono::steady_clock::time_point progressShownAt_{};
  ILineInput* input_;
  bool keysFromInput_;
  bool scripted_ = false;
  bool outputStopped_ = false;  // under lock_

  mutable std::mutex lock_;  // output, node list, button states, answers
  CNodeListModel nodes_;
  std::map<int, bool> enabled_;
  std::map<int, std::string> buttonText_;
  std::deque<std::string> answers_;
  std::function<void()> pumpHook_;
  unsigned progressShows_ = 0;
  std::condition_variable progressShown_;
};
