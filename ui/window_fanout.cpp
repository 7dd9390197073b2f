/*
 * Sends each window operation to several faces. Display calls go through ToAll, first to the
 * primary and then to each watcher in a snapshot of the watcher list taken when the call began.
 * Adding or removing a watcher builds a new list under lock_ and swaps it in, so running calls
 * keep their old snapshot. Questions and other calls that return a value go to one face: the
 * question face set by SetQuestionFace, else the primary. NodeList_FindRow and PumpMessages go to
 * the primary alone.
 */
#include "ui/window_fanout.h"

#include <algorithm>
#include <cstdio>

CWindowFanout::CWindowFanout(std::shared_ptr<CWindowOperations> primary)
    : primary_(std::move(primary)), watchers_(std::make_shared<const Watchers>())
{
}

void CWindowFanout::AddWatcher(std::shared_ptr<CWindowOperations> watcher)
{
  // A null watcher is ignored.
  if (!watcher) return;
  std::lock_guard<std::mutex> guard(lock_);
  // The old list is copied, never changed in place, so a snapshot held by a running call stays
  // valid.
  auto next = std::make_shared<Watchers>(*watchers_);
  next->push_back(std::move(watcher));
  watchers_ = std::move(next);
}

void CWindowFanout::RemoveWatcher(const std::shared_ptr<CWindowOperations>& watcher)
{
  std::lock_guard<std::mutex> guard(lock_);
  auto next = std::make_shared<Watchers>(*watchers_);
  // Removes every entry equal to the pointer; with no match the copy is swapped in unchanged.
  next->erase(std::remove(next->begin(), next->end(), watcher), next->end());
  watchers_ = std::move(next);
}

// Size of the current snapshot; it may change as soon as the lock is released.
size_t CWindowFanout::WatcherCount() const { return Current()->size(); }

std::shared_ptr<const CWindowFanout::Watchers> CWindowFanout::Current() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return watchers_;
}

void CWindowFanout::SetQuestionFace(std::shared_ptr<CWindowOperations> face)
{
  std::lock_guard<std::mutex> guard(lock_);
  questionFace_ = std::move(face);
}

std::shared_ptr<CWindowOperations> CWindowFanout::Asked() const
{
  std::lock_guard<std::mutex> guard(lock_);
  // With neither a question face nor a primary this is null, and callers fall back to fixed
  // answers.
  return questionFace_ ? questionFace_ : primary_;
}

template <typename Call>
void CWindowFanout::ToAll(Call call)
{
  // primary_ is const and read without the lock; the watcher snapshot is taken once and lock_ is
  // free while sinks run, so a sink may add or remove watchers.
  if (primary_) call(*primary_);
  const std::shared_ptr<const Watchers> watchers = Current();
  for (const std::shared_ptr<CWindowOperations>& watcher : *watchers) call(*watcher);
}

void CWindowFanout::MessageList_Add(const char* text)
{
  ToAll([text](CWindowOperations& w) { w.MessageList_Add(text); });
}

void CWindowFanout::MessageList_ScrollLine()
{
  ToAll([](CWindowOperations& w) { w.MessageList_ScrollLine(); });
}

void CWindowFanout::MessageList_Clear()
{
  ToAll([](CWindowOperations& w) { w.MessageList_Clear(); });
}

void CWindowFanout::NodeList_AddRow(NodeId nodeId, const char* typeName, bool listening)
{
  // Capture by reference is enough because each sink runs before ToAll returns.
  ToAll([&](CWindowOperations& w) { w.NodeList_AddRow(nodeId, typeName, listening); });
}

void CWindowFanout::NodeList_RemoveNode(NodeId nodeId)
{
  ToAll([nodeId](CWindowOperations& w) { w.NodeList_RemoveNode(nodeId); });
}

void CWindowFanout::NodeList_RemoveAllButFirst()
{
  ToAll([](CWindowOperations& w) { w.NodeList_RemoveAllButFirst(); });
}

void CWindowFanout::NodeList_Clear()
{
  ToAll([](CWindowOperations& w) { w.NodeList_Clear(); });
}

// Asks only the primary, answering -1 without one, the same answer the free NodeList_FindRow gives
// with no window installed.
int CWindowFanout::NodeList_FindRow(NodeId nodeId) { return primary_ ? primary_->NodeList_FindRow(nodeId) : -1; }

void CWindowFanout::NodeList_SetHealthIcon(int kind, NodeId nodeId)
{
  ToAll([=](CWindowOperations& w) { w.NodeList_SetHealthIcon(kind, nodeId); });
}

void CWindowFanout::EnableCommandButtons(bool enable)
{
  ToAll([enable](CWindowOperations& w) { w.EnableCommandButtons(enable); });
}

void CWindowFanout::PumpMessages()
{
  if (primary_) primary_->PumpMessages();
}

void CWindowFanout::ProgressAnimation_Start(unsigned periodMs)
{
  ToAll([periodMs](CWindowOperations& w) { w.ProgressAnimation_Start(periodMs); });
}

void CWindowFanout::ProgressAnimation_Stop()
{
  ToAll([](CWindowOperations& w) { w.ProgressAnimation_Stop(); });
}

void CWindowFanout::Button_SetText(int controlId, const char* text)
{
  ToAll([&](CWindowOperations& w) { w.Button_SetText(controlId, text); });
}

void CWindowFanout::Button_Enable(int controlId, bool enable)
{
  ToAll([=](CWindowOperations& w) { w.Button_Enable(controlId, enable); });
}

void CWindowFanout::NoticeLabel_SetText(const char* text)
{
  ToAll([text](CWindowOperations& w) { w.NoticeLabel_SetText(text); });
}

void CWindowFanout::NoticeLabel_Show(bool show)
{
  ToAll([show](CWindowOperations& w) { w.NoticeLabel_Show(show); });
}

void CWindowFanout::ProgressBar_Show(bool show)
{
  ToAll([show](CWindowOperations& w) { w.ProgressBar_Show(show); });
}

void CWindowFanout::ProgressBar_SetPos(int position)
{
  ToAll([position](CWindowOperations& w) { w.ProgressBar_SetPos(position); });
}

int CWindowFanout::ShowMessageBox(const char* text, const char* caption)
{
  const std::shared_ptr<CWindowOperations> asked = Asked();
  // With no face, this and the next question calls answer OK, CANCEL, 0, -1 or false, as the free
  // functions do with no window installed.
  return asked ? asked->ShowMessageBox(text, caption) : DIALOG_RESULT_OK;
}

int CWindowFanout::RunInputDialog(InputDialogRequest& request)
{
  const std::shared_ptr<CWindowOperations> asked = Asked();
  return asked ? asked->RunInputDialog(request) : DIALOG_RESULT_CANCEL;
}

int CWindowFanout::WaitForKeyConfirmation(const char* prompt)
{
  const std::shared_ptr<CWindowOperations> asked = Asked();
  return asked ? asked->WaitForKeyConfirmation(prompt) : 0;
}

int CWindowFanout::PollKeyPress()
{
  const std::shared_ptr<CWindowOperations> asked = Asked();
  return asked ? asked->PollKeyPress() : -1;
}

bool CWindowFanout::ReadInputLine(char* buffer, size_t size)
{
  if (const std::shared_ptr<CWindowOperations> asked = Asked()) return asked->ReadInputLine(buffer, size);
  // An empty string is left in the caller's buffer so it never reads stale text.
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return false;
}

bool CWindowFanout::InputIsScripted()
{
  const std::shared_ptr<CWindowOperations> asked = Asked();
  return asked ? asked->InputIsScripted() : false;
}

void CWindowFanout::Progress_Show(const char* text)
{
  ToAll([text](CWindowOperations& w) { w.Progress_Show(text); });
}

void CWindowFanout::ConsoleText_Write(const char* text)
{
  // With no primary, the text is printed here before the watchers get it, so standard output still
  // shows console text.
  if (!primary_) {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
  ToAll([text](CWindowOperations& w) { w.ConsoleText_Write(text); });
}
