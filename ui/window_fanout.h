// Window operations that reach several faces watching the same stick: the primary face
// (the window or console the user works in) and watchers (a web server's event stream).
//
//   auto fanout = std::make_shared<CWindowFanout>(consoleWindow);
//   SetWindowOperations(fanout);
//   fanout->AddWatcher(eventStream);      // any time, from any thread
//   ...
//   fanout->RemoveWatcher(eventStream);   // any time, from any thread
//
// Every operation that only shows something goes to the primary, then to each watcher,
// in the order they were added. What returns a value or asks the user (node-list
// lookups, message boxes, input dialogs, key and line reads, InputIsScripted) and
// PumpMessages (which runs the primary's waiting commands) go to the primary alone; with
// no primary they answer as if no window were installed. While a watcher runs a command of
// its own (a browser started it), SetQuestionFace sends the questions to that watcher
// instead, so they are answered where the command came from.
//
// Threads: the core calls in from its threads (command thread, transport, timers) as
// with any window; each call runs the sinks on the calling thread, so a watcher must not
// block (queue and return) and must override ConsoleText_Write if the default (standard
// output) is not what it wants. AddWatcher and RemoveWatcher may be called from any thread
// while calls run: a call reaches the watchers present when it began. A watcher removed
// while a call runs in it stays alive (shared ownership) until that call returns.
#pragma once

#include "ui/window_ops.h"

#include <memory>
#include <mutex>
#include <vector>

class CWindowFanout : public CWindowOperations {
 public:
  explicit CWindowFanout(std::shared_ptr<CWindowOperations> primary);

  void AddWatcher(std::shared_ptr<CWindowOperations> watcher);
  // Does nothing for a watcher that is not there.
  void RemoveWatcher(const std::shared_ptr<CWindowOperations>& watcher);
  size_t WatcherCount() const;
  const std::shared_ptr<CWindowOperations>& Primary() const { return primary_; }
  // Questions go to `face` from now on; null: to the primary again.
  void SetQuestionFace(std::shared_ptr<CWindowOperations> face);

  void MessageList_Add(const char* text) override;
  void MessageList_ScrollLine() override;
  void MessageList_Clear() override;

  void NodeList_AddRow(NodeId nodeId, const char* typeName, bool listening) override;
  void NodeList_RemoveNode(NodeId nodeId) override;
  void NodeList_RemoveAllButFirst() override;
  void NodeList_Clear() override;
  int NodeList_FindRow(NodeId nodeId) override;
  void NodeList_SetHealthIcon(int kind, NodeId nodeId) override;

  void EnableCommandButtons(bool enable) override;
  void PumpMessages() override;
  void ProgressAnimation_Start(unsigned periodMs) override;
  void ProgressAnimation_Stop() override;

  void Button_SetText(int controlId, const char* text) override;
  void Button_Enable(int controlId, bool enable) override;
  void NoticeLabel_SetText(const char* text) override;
  void NoticeLabel_Show(bool show) override;
  void ProgressBar_Show(bool show) override;
  void ProgressBar_SetPos(int position) override;

  int ShowMessageBox(const char* text, const char* caption) override;
  int RunInputDialog(InputDialogRequest& request) override;
  int WaitForKeyConfirmation(const char* prompt) override;
  int PollKeyPress() override;
  bool ReadInputLine(char* buffer, size_t size) override;
  bool InputIsScripted() override;
  void Progress_Show(const char* text) override;
  void ConsoleText_Write(const char* text) override;

 private:
  using Watchers = std::vector<std::shared_ptr<CWindowOperations>>;

  // The watchers as they are now; replaced whole (never changed) when one is added or
  // removed, so a call walks its own copy without holding the lock.
  std::shared_ptr<const Watchers> Current() const;
  template <typename Call>
  void ToAll(Call call);
  // The face that answers questions now (null when there is none).
  std::shared_ptr<CWindowOperations> Asked() const;

  const std::shared_ptr<CWindowOperations> primary_;
  mutable std::mutex lock_;
  std::shared_ptr<const Watchers> watchers_;
  std::shared_ptr<CWindowOperations> questionFace_;  // under lock_
};
