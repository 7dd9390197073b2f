// The window operations of the Qt front end.
//
//   CKelvraToolsDlg dialog;
//   CCommandThread commands;
//   auto window = std::make_shared<CQtWindowOperations>(&dialog, &commands);
//   SetWindowOperations(window);
//   ...
//   window->Shutdown();   // on the GUI thread, before the dialog goes away
//
// Any thread may call the operations; calls take effect in call order. The node list,
// button states and captions live here under one lock, so NodeList_FindRow answers at
// once on any thread, and every change is posted to the GUI thread in the order it was
// made. Message boxes, input dialogs and confirmations run on the GUI thread while the
// calling thread waits for the answer; nothing waits for the GUI thread in any other
// operation, and the GUI thread never waits here. After Shutdown every question is
// answered Cancel at once and nothing more reaches the dialog.
//
// PumpMessages on the command thread runs the commands posted meanwhile; on the GUI
// thread it processes the waiting events; elsewhere it does nothing.
#pragma once

#include "ui/node_list_model.h"
#include "ui/window_ops.h"

#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CCommandThread;
class CKelvraToolsDlg;
class QSocketNotifier;
class QTimer;

class CQtWindowOperations : public CWindowOperations {
 public:
  // Created on the GUI thread.
  CQtWindowOperations(CKelvraToolsDlg* dialog, CCommandThread* commands);
  ~CQtWindowOperations() override;

  // GUI thread: answers the questions still waiting with Cancel and detaches from the
  // dialog.
  void Shutdown();
  // Posts the check mark of the port in use (CurrentPortName) to the "Setting" menu.
  void UpdatePortCheck();

  // State as the window shows it (any thread).
  std::vector<NodeListRow> NodeRows() const;
  bool IsControlEnabled(int controlId) const;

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
  void Progress_Show(const char* text) override;

  // The last progress text of long work ("" after ClearProgress); any thread.
  // GUI thread: draws what is queued now, not at the end of the drain period.
  void DrainQueued() { RunQueued(); }
  std::string LastProgress() const;
  void ClearProgress();

 private:
  struct PendingQuestion;

  // Queues fn for the GUI thread (lock held, so the queue keeps call order) and wakes it.
  void PostLocked(std::function<void(CKelvraToolsDlg&)> fn);
  // GUI thread: runs what is queued, in order.
  void RunQueued();
  void Post(std::function<void(CKelvraToolsDlg&)> fn);
  void PostNodeRowsLocked();
  // GUI thread: the eventfd woke it; drains now or when the period is over.
  void OnWake();
  // Runs ask on the GUI thread and waits for its answer; cancelResult once shut down.
  int Ask(std::function<int(CKelvraToolsDlg&)> ask, int cancelResult);
  bool OnGuiThread() const;

  mutable std::mutex lock_;
  CKelvraToolsDlg* dialog_;  // null after Shutdown
  CCommandThread* commands_;
  CNodeListModel nodes_;
  std::map<int, bool> enabled_;
  std::string lastMessage_;
  std::string progress_;
  std::vector<std::shared_ptr<PendingQuestion>> questions_;
  // The GUI thread's queue and its wake-up: an eventfd watched by a socket notifier, so
  // the hand-over is this class's own lock and no cross-thread object lives in Qt.
  std::deque<std::function<void(CKelvraToolsDlg&)>> queue_;
  int wakeFd_ = -1;
  // The GUI thread was woken and has not drained since: later calls only queue (one
  // wake-up per drain, however many calls arrive).
  bool wakePending_ = false;
  QSocketNotifier* wakeNotifier_ = nullptr;  // child of the dialog
  // Message lines that arrive one after another wait in one batch at the queue's end; the
  // node rows are queued once until the GUI thread has drawn them.
  std::shared_ptr<QStringList> openLines_;
  bool rowsQueued_ = false;
  // The GUI thread drains the queue at most every WINDOW_DRAIN_PERIOD_MS; a wake-up
  // sooner arms the timer (GUI thread only).
  std::chrono::steady_clock::time_point drainedAt_{};
  QTimer* drainTimer_ = nullptr;  // child of the dialog
};
