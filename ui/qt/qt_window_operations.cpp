/*
 * Lets any thread drive the Qt dialog: each operation updates state kept under lock_ or queues a
 * closure, and the GUI thread runs the queue in call order. A write to an eventfd wakes the GUI
 * thread through a socket notifier; OnWake drains at once or arms a single-shot timer, so a burst
 * of calls costs at most one drain per period. Consecutive message lines share one queued batch,
 * and node-row redraws collapse into one queued call. Questions go through Ask, which blocks the
 * caller until the GUI thread answers or Shutdown cancels a question not yet shown.
 */
#include "ui/qt/qt_window_operations.h"

#include "network/startup.h"
#include "commands/command_thread.h"
#include "ui/qt/input_dialogs.h"
#include "ui/qt/kelvra_tools_dlg.h"
#include "ui/qt/window_commands.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int FIRST_COMMAND_BUTTON = 1002;
constexpr int LAST_COMMAND_BUTTON = 1035;
constexpr size_t LOG_STAMP_LENGTH = 22;  // "20261216-07.38.26.918 "
constexpr int INPUT_LINE_FIELD = 1047;
// At most this many draws of what was queued per second (however many lines arrive).
constexpr int WINDOW_DRAIN_PERIOD_MS = 250;

// Null becomes an empty string, and only one trailing newline is dropped: "a\n\n" gives "a\n".
QString MessageText(const char* text)
{
  std::string line = text ? text : "";
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

// The last message-list line without its time stamp: the question a line of input answers.
std::string PromptOf(const std::string& line)
{
  // The stamp is only cut when the line is longer than the stamp and has '-' at index 8 and a
  // space at index 21; a 30-character line that matches gives its last 8 characters, and a
  // 22-character line is kept whole.
  if (line.size() > LOG_STAMP_LENGTH && line[8] == '-' && line[LOG_STAMP_LENGTH - 1] == ' ')
    return line.substr(LOG_STAMP_LENGTH);
  return line;
}

}  // namespace

// A question is WAITING until the GUI thread claims it, CLAIMED while its dialog is open, then
// DONE with result; Shutdown moves only WAITING questions to CANCELLED.
struct CQtWindowOperations::PendingQuestion {
  enum State {
    WAITING,
    CLAIMED,
    DONE,
    CANCELLED,
  };
  std::mutex lock;
  std::condition_variable changed;
  State state = WAITING;
  int result = 0;
};

CQtWindowOperations::CQtWindowOperations(CKelvraToolsDlg* dialog, CCommandThread* commands)
    : dialog_(dialog), commands_(commands)
{
  // If the eventfd cannot be made or there is no dialog, neither notifier nor timer exists and
  // PostLocked drops every later call.
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ >= 0 && dialog_ != nullptr) {
    wakeNotifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, dialog_);
    QObject::connect(wakeNotifier_, &QSocketNotifier::activated, dialog_, [this] { OnWake(); });
    drainTimer_ = new QTimer(dialog_);
    drainTimer_->setSingleShot(true);
    QObject::connect(drainTimer_, &QTimer::timeout, dialog_, [this] { RunQueued(); });
  }
}

void CQtWindowOperations::OnWake()
{
  uint64_t count = 0;
  // Reading resets the eventfd counter to zero, so the notifier stops reporting it until the next
  // write.
  [[maybe_unused]] ssize_t got = ::read(wakeFd_, &count, sizeof count);
  const auto since = std::chrono::steady_clock::now() - drainedAt_;
  const auto period = std::chrono::milliseconds(WINDOW_DRAIN_PERIOD_MS);
  // Example: a drain 100 ms ago arms the timer for the remaining 150 ms; wakePending_ stays true
  // until then, so calls arriving meanwhile only queue.
  if (since >= period) {
    RunQueued();
  } else if (drainTimer_ != nullptr && !drainTimer_->isActive()) {
    drainTimer_->start(
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(period - since).count()));
  }
}

CQtWindowOperations::~CQtWindowOperations()
{
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void CQtWindowOperations::RunQueued()
{
  // Stamped before running anything, so the period counts from the start of this drain.
  drainedAt_ = std::chrono::steady_clock::now();
  // One call at a time: a call that opens a modal dialog runs the calls queued meanwhile
  // from inside its event loop, and those still come after the ones queued before them.
  for (;;) {
    std::function<void(CKelvraToolsDlg&)> fn;
    CKelvraToolsDlg* dialog = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Cleared each pass so a call posted while fn runs writes the eventfd again and is not left
      // waiting.
      wakePending_ = false;
      if (queue_.empty() || dialog_ == nullptr) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
      // The open batch of lines is the one just taken when nothing follows it.
      if (queue_.empty()) openLines_.reset();
      // The lock is released before fn runs: the node-row closure takes lock_ itself, and other
      // threads must be able to post while a modal dialog is open.
      dialog = dialog_;
    }
    fn(*dialog);
  }
}

void CQtWindowOperations::Shutdown()
{
  std::vector<std::shared_ptr<PendingQuestion>> questions;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // With dialog_ null, PostLocked drops new calls and Ask returns its cancel result at once.
    dialog_ = nullptr;
    questions.swap(questions_);
    queue_.clear();
    openLines_.reset();
    rowsQueued_ = false;
  }
  delete wakeNotifier_;
  wakeNotifier_ = nullptr;
  delete drainTimer_;
  drainTimer_ = nullptr;
  // The notifier and timer are gone and the lock is released before the waiting callers are woken.
  for (const auto& question : questions) {
    std::lock_guard<std::mutex> guard(question->lock);
    // A question already on screen is answered by its dialog.
    if (question->state == PendingQuestion::WAITING) question->state = PendingQuestion::CANCELLED;
    question->changed.notify_all();
  }
}

bool CQtWindowOperations::OnGuiThread() const
{
  QCoreApplication* app = QCoreApplication::instance();
  // False when no QCoreApplication exists, so PumpMessages and Ask then act as on a worker thread.
  return app != nullptr && QThread::currentThread() == app->thread();
}

void CQtWindowOperations::PostLocked(std::function<void(CKelvraToolsDlg&)> fn)
{
  if (dialog_ == nullptr || wakeFd_ < 0) return;
  // Any non-line call closes the open batch, so lines that follow it are drawn after it, not
  // before.
  openLines_.reset();  // lines after this call go in a new batch behind it
  queue_.push_back(std::move(fn));
  // Only the first post since the last drain writes the eventfd; the rest ride on the same
  // wake-up.
  if (wakePending_) return;
  wakePending_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void CQtWindowOperations::Post(std::function<void(CKelvraToolsDlg&)> fn)
{
  std::lock_guard<std::mutex> guard(lock_);
  PostLocked(std::move(fn));
}

void CQtWindowOperations::PostNodeRowsLocked()
{
  // Queued once: it draws the rows as they are when it runs, every change made till then.
  if (rowsQueued_) return;
  rowsQueued_ = true;
  // The closure captures this, so it relies on this object outliving the queue; it copies the rows
  // under lock_ and draws them outside it.
  PostLocked([this](CKelvraToolsDlg& dialog) {
    std::vector<NodeListRow> rows;
    {
      std::lock_guard<std::mutex> guard(lock_);
      rowsQueued_ = false;
      rows = nodes_.Rows();
    }
    dialog.ShowNodeRows(rows);
  });
}

void CQtWindowOperations::UpdatePortCheck()
{
  std::string port = CurrentPortName();
  Post([port](CKelvraToolsDlg& dialog) { dialog.CheckPort(port); });
}

std::vector<NodeListRow> CQtWindowOperations::NodeRows() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return nodes_.Rows();
}

bool CQtWindowOperations::IsControlEnabled(int controlId) const
{
  std::lock_guard<std::mutex> guard(lock_);
  auto found = enabled_.find(controlId);
  // An id never set through Button_Enable or EnableCommandButtons counts as enabled.
  return found == enabled_.end() || found->second;
}

void CQtWindowOperations::MessageList_Add(const char* text)
{
  QString line = MessageText(text);
  std::lock_guard<std::mutex> guard(lock_);
  // Kept as the prompt ReadInputLine shows.
  lastMessage_ = line.toStdString();
  // Example: three lines in a row give one AppendMessages with three lines; a Button_Enable
  // between the first and second gives two batches with the button change between them.
  if (openLines_) {
    openLines_->push_back(line);  // the batch at the queue's end, not drawn yet
    return;
  }
  auto lines = std::make_shared<QStringList>(QStringList{line});
  PostLocked([lines](CKelvraToolsDlg& dialog) { dialog.AppendMessages(*lines); });
  openLines_ = lines;
}

void CQtWindowOperations::MessageList_ScrollLine()
{
  Post([](CKelvraToolsDlg& dialog) { dialog.ScrollMessageLine(); });
}

void CQtWindowOperations::MessageList_Clear()
{
  Post([](CKelvraToolsDlg& dialog) { dialog.ClearMessages(); });
}

void CQtWindowOperations::NodeList_AddRow(NodeId nodeId, const char* typeName, bool listening)
{
  std::lock_guard<std::mutex> guard(lock_);
  nodes_.AddRow(nodeId, typeName, listening);
  PostNodeRowsLocked();
}

void CQtWindowOperations::NodeList_RemoveNode(NodeId nodeId)
{
  std::lock_guard<std::mutex> guard(lock_);
  // The redraw is only queued when the model reports a non-negative row, so an unknown node
  // changes nothing on screen.
  if (nodes_.RemoveNode(nodeId) >= 0) PostNodeRowsLocked();
}

void CQtWindowOperations::NodeList_RemoveAllButFirst()
{
  std::lock_guard<std::mutex> guard(lock_);
  nodes_.RemoveAllButFirst();
  PostNodeRowsLocked();
}

void CQtWindowOperations::NodeList_Clear()
{
  std::lock_guard<std::mutex> guard(lock_);
  nodes_.Clear();
  PostNodeRowsLocked();
}

int CQtWindowOperations::NodeList_FindRow(NodeId nodeId)
{
  std::lock_guard<std::mutex> guard(lock_);
  return nodes_.FindRow(nodeId);
}

void CQtWindowOperations::NodeList_SetHealthIcon(int kind, NodeId nodeId)
{
  std::lock_guard<std::mutex> guard(lock_);
  if (nodes_.SetHealthIcon(kind, nodeId) >= 0) PostNodeRowsLocked();
}

void CQtWindowOperations::EnableCommandButtons(bool enable)
{
  std::lock_guard<std::mutex> guard(lock_);
  // The stored state is updated at once, so IsControlEnabled answers correctly before the GUI
  // thread has drawn the change.
  for (int id = FIRST_COMMAND_BUTTON; id <= LAST_COMMAND_BUTTON; ++id)
    if (IsCommandButton(id)) enabled_[id] = enable;
  PostLocked([enable](CKelvraToolsDlg& dialog) {
    for (int id = FIRST_COMMAND_BUTTON; id <= LAST_COMMAND_BUTTON; ++id)
      if (IsCommandButton(id)) dialog.SetCommandEnabled(id, enable);
  });
}

void CQtWindowOperations::PumpMessages()
{
  // On the command thread this runs its pending commands rather than Qt events; a thread that is
  // neither does nothing.
  if (commands_ != nullptr && commands_->OnCommandThread())
    commands_->RunPending();
  else if (OnGuiThread())
    QCoreApplication::processEvents();
}

void CQtWindowOperations::ProgressAnimation_Start(unsigned periodMs)
{
  Post([periodMs](CKelvraToolsDlg& dialog) { dialog.StartAnimation(periodMs); });
}

void CQtWindowOperations::ProgressAnimation_Stop()
{
  Post([](CKelvraToolsDlg& dialog) { dialog.StopAnimation(); });
}

void CQtWindowOperations::Button_SetText(int controlId, const char* text)
{
  QString caption = QString::fromUtf8(text ? text : "");
  Post([controlId, caption](CKelvraToolsDlg& dialog) { dialog.SetCommandText(controlId, caption); });
}

void CQtWindowOperations::Button_Enable(int controlId, bool enable)
{
  std::lock_guard<std::mutex> guard(lock_);
  enabled_[controlId] = enable;
  PostLocked([controlId, enable](CKelvraToolsDlg& dialog) { dialog.SetCommandEnabled(controlId, enable); });
}

void CQtWindowOperations::NoticeLabel_SetText(const char* text)
{
  QString notice = QString::fromUtf8(text ? text : "");
  Post([notice](CKelvraToolsDlg& dialog) { dialog.SetNoticeText(notice); });
}

void CQtWindowOperations::NoticeLabel_Show(bool show)
{
  Post([show](CKelvraToolsDlg& dialog) { dialog.ShowNotice(show); });
}

void CQtWindowOperations::ProgressBar_Show(bool show)
{
  Post([show](CKelvraToolsDlg& dialog) { dialog.ShowProgress(show); });
}

void CQtWindowOperations::ProgressBar_SetPos(int position)
{
  Post([position](CKelvraToolsDlg& dialog) { dialog.SetProgressPos(position); });
}

int CQtWindowOperations::Ask(std::function<int(CKelvraToolsDlg&)> ask, int cancelResult)
{
  // On the GUI thread the question runs directly, since queuing it and waiting would block the
  // thread that has to drain the queue.
  if (OnGuiThread()) {
    CKelvraToolsDlg* dialog = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      dialog = dialog_;
    }
    return dialog != nullptr ? ask(*dialog) : cancelResult;
  }
  auto question = std::make_shared<PendingQuestion>();
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (dialog_ == nullptr) return cancelResult;
    questions_.push_back(question);
    // ask is captured by reference; this holds because once the closure claims the question, the
    // caller waits until DONE and does not return earlier.
    PostLocked([question, &ask](CKelvraToolsDlg& dialog) {
      {
        std::lock_guard<std::mutex> guard(question->lock);
        // A question cancelled by Shutdown before it was drawn is skipped without opening its
        // dialog.
        if (question->state != PendingQuestion::WAITING) return;
        question->state = PendingQuestion::CLAIMED;
      }
      int result = ask(dialog);
      std::lock_guard<std::mutex> guard(question->lock);
      question->result = result;
      question->state = PendingQuestion::DONE;
      question->changed.notify_all();
    });
  }
  // Waits for the user; Shutdown ends the wait of a question not yet on screen, and a
  // question on screen ends with its dialog (which closes with the application).
  int result = cancelResult;
  {
    std::unique_lock<std::mutex> guard(question->lock);
    question->changed.wait(guard, [&] {
      return question->state == PendingQuestion::DONE || question->state == PendingQuestion::CANCELLED;
    });
    // A cancelled question keeps cancelResult.
    if (question->state == PendingQuestion::DONE) result = question->result;
  }
  std::lock_guard<std::mutex> guard(lock_);
  questions_.erase(std::remove(questions_.begin(), questions_.end(), question), questions_.end());
  return result;
}

int CQtWindowOperations::ShowMessageBox(const char* text, const char* caption)
{
  QString body = QString::fromUtf8(text ? text : "");
  QString title = QString::fromUtf8(caption ? caption : "");
  return Ask(
      [&](CKelvraToolsDlg& dialog) {
        QMessageBox box(QMessageBox::Warning, title, body, QMessageBox::Ok, &dialog);
        box.exec();
        // Closing the box any way gives OK, the same value as when there is no dialog to show it.
        return DIALOG_RESULT_OK;
      },
      DIALOG_RESULT_OK);
}

int CQtWindowOperations::RunInputDialog(InputDialogRequest& request)
{
  return Ask([&](CKelvraToolsDlg& dialog) { return RunInputDialogOnGui(request, &dialog); }, DIALOG_RESULT_CANCEL);
}

int CQtWindowOperations::WaitForKeyConfirmation(const char* prompt)
{
  QString text = MessageText(prompt);
  return Ask(
      [&](CKelvraToolsDlg& dialog) {
        QMessageBox box(QMessageBox::Information, dialog.windowTitle(), text, QMessageBox::Ok | QMessageBox::Cancel,
                        &dialog);
        // 1 for OK; Cancel, closing the box or a shut-down window give 0.
        return box.exec() == QMessageBox::Ok ? 1 : 0;
      },
      0);
}

// Key polling is not offered here: it always reports no key.
int CQtWindowOperations::PollKeyPress() { return -1; }

bool CQtWindowOperations::ReadInputLine(char* buffer, size_t size)
{
  if (buffer == nullptr || size == 0) return false;
  // The buffer is emptied first, so on Cancel the caller gets false and an empty string.
  buffer[0] = '\0';
  InputDialogRequest request;
  request.caption = "Inputbox";
  InputDialogField field;
  field.controlId = INPUT_LINE_FIELD;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The label is the last message line without its stamp.
    field.label = PromptOf(lastMessage_);
  }
  request.fields.push_back(field);
  if (RunInputDialog(request) != DIALOG_RESULT_OK) return false;
  const std::string& text = request.fields[0].text;
  // At most size - 1 bytes are copied and the end is always terminated: with size 4, "hello"
  // becomes "hel".
  const size_t length = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return true;
}

void CQtWindowOperations::Progress_Show(const char* text)
{
  std::lock_guard<std::mutex> guard(lock_);
  // Only stored, nothing is posted to the dialog; LastProgress reads it back.
  progress_ = text ? text : "";
}

std::string CQtWindowOperations::LastProgress() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return progress_;
}

void CQtWindowOperations::ClearProgress()
{
  std::lock_guard<std::mutex> guard(lock_);
  progress_.clear();
}
