/*
 * Carries out the window operations as text: messages and lines go to the output stream, errors
 * and progress to the error stream (the output stream until SetErrorStream), all under one mutex.
 * The node list, button states and button texts are kept in memory to be read back, not drawn.
 * Every answer a dialog, key confirmation, key poll or line read needs comes first from the queue
 * filled by QueueAnswers, then from the line input unless scripted. StopOutput silences every
 * later write, and a progress line on a terminal is rewritten in place and wiped before any other
 * text.
 */
#include "ui/text/text_window.h"

#include <cstdio>
#include <cstring>

namespace {

// Push buttons of the command table that EnableCommandButtons switches; the two
// check boxes (1005, 1006) are not touched.
bool IsCommandButton(int controlId)
{
  return (controlId >= 1002 && controlId <= 1004) || (controlId >= 1007 && controlId <= 1035);
}

}  // namespace

// err_ starts as the output stream itself, so errors and progress interleave with ordinary lines
// until SetErrorStream redirects them.
CTextWindow::CTextWindow(std::ostream& out, ILineInput* input, bool keysFromInput)
    : out_(out), err_(&out), input_(input), keysFromInput_(keysFromInput)
{
}

void CTextWindow::SetErrorStream(std::ostream& err, bool errIsTerminal)
{
  std::lock_guard<std::mutex> guard(lock_);
  err_ = &err;
  // Chooses Progress_Show's mode: one line rewritten in place on a terminal, otherwise separate
  // logged lines.
  errIsTerminal_ = errIsTerminal;
}

void CTextWindow::PrintError(const std::string& text)
{
  std::lock_guard<std::mutex> guard(lock_);
  if (outputStopped_) return;
  // Flushing the output first keeps earlier lines ahead of the error when both streams reach the
  // same terminal.
  out_.flush();
  ClearProgressLocked();
  *err_ << text << '\n';
  err_->flush();
}

// The caller holds lock_; wiping the open progress line here keeps later text from being appended
// onto it.
void CTextWindow::ClearProgressLocked()
{
  if (!progressLineOpen_) return;
  progressLineOpen_ = false;
  // The line updated in place (a terminal) is wiped; the next progress draws it again.
  *err_ << "\r\033[K";
  err_->flush();
}

void CTextWindow::Progress_Show(const char* text)
{
  constexpr auto terminalPeriod = std::chrono::milliseconds(500);
  const std::string line = text ? text : "";
  // Text up to ", round" names the step: "Node 5, round 3" gives "Node 5", so a log records one
  // line per node, while a link survey line, having no ", round", is its own prefix and is logged
  // once per distinct link.
  const std::string prefix = line.substr(0, line.find(", round"));
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> guard(lock_);
  if (outputStopped_) return;
  if (errIsTerminal_) {
    // While a line is open it is redrawn at most every 500 ms; after any other write has wiped it,
    // the next update draws at once.
    if (progressLineOpen_ && now - progressShownAt_ < terminalPeriod) return;
    *err_ << '\r' << line << "\033[K";
    progressLineOpen_ = true;
  } else {
    // A log of the nodes' rounds and of a link survey's links: the steps before the rounds
    // (asking for node information) are shown on a terminal only.
    const bool logged = line.find(", round") != std::string::npos || line.rfind("Link survey: link ", 0) == 0;
    if (prefix == progressShownPrefix_ || !logged) return;
    *err_ << line << '\n';
  }
  // Recorded in both modes: the time drives the terminal throttle, the prefix the logged-line
  // dedupe.
  progressShownPrefix_ = prefix;
  progressShownAt_ = now;
  err_->flush();
}

void CTextWindow::StopOutput()
{
  std::lock_guard<std::mutex> guard(lock_);
  out_.flush();
  // From here every write, error and progress is dropped; the node list and button state still
  // change.
  outputStopped_ = true;
}

void CTextWindow::WriteLocked(const std::string& text)
{
  if (outputStopped_) return;
  ClearProgressLocked();
  out_ << text << '\n';
  out_.flush();
}

void CTextWindow::PrintLine(const std::string& text)
{
  std::lock_guard<std::mutex> guard(lock_);
  WriteLocked(text);
}

void CTextWindow::MessageList_Add(const char* text)
{
  std::string line = text ? text : "";
  // Only one trailing newline is removed, because WriteLocked adds its own.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  std::lock_guard<std::mutex> guard(lock_);
  WriteLocked(line);
}

void CTextWindow::ConsoleText_Write(const char* text)
{
  std::lock_guard<std::mutex> guard(lock_);
  if (outputStopped_ || text == nullptr) return;
  ClearProgressLocked();
  out_ << text;
  out_.flush();
}

void CTextWindow::PrintNodeList()
{
  std::lock_guard<std::mutex> guard(lock_);
  char text[160];
  // The buffer holds 160 bytes and snprintf truncates longer rows; the type column is cut to 32
  // characters.
  std::snprintf(text, sizeof text, "%-4s %-32s %-10s %s", "ID", "Type", "Listenning", "Health");
  WriteLocked(text);
  for (const NodeListRow& row : nodes_.Rows()) {
    // A Long Range node is marked "LR" where a classic node shows its health.
    std::snprintf(text, sizeof text, "%-4s %-32.32s %-10s %s", row.id.c_str(), NodeListRowType(row).c_str(),
                  row.listening.c_str(), row.longRange ? "LR" : HealthIconCategory(row.icon));
    WriteLocked(text);
  }
}

std::vector<NodeListRow> CTextWindow::NodeRows() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return nodes_.Rows();
}

void CTextWindow::NodeList_AddRow(NodeId nodeId, const char* typeName, bool listening)
{
  std::lock_guard<std::mutex> guard(lock_);
  nodes_.AddRow(nodeId, typeName ? typeName : "", listening);
}

void CTextWindow::NodeList_RemoveNode(NodeId nodeId)
{
  std::lock_guard<std::mutex> guard(lock_);
  nodes_.RemoveNode(nodeId);
}

void CTextWindow::NodeList_RemoveAllButFirst()
{
  std::lock_guard<std::mutex> guard(lock_);
  nodes_.RemoveAllButFirst();
}

void CTextWindow::NodeList_Clear()
{
  std::lock_guard<std::mutex> guard(lock_);
  nodes_.Clear();
}

int CTextWindow::NodeList_FindRow(NodeId nodeId)
{
  std::lock_guard<std::mutex> guard(lock_);
  return nodes_.FindRow(nodeId);
}

void CTextWindow::NodeList_SetHealthIcon(int kind, NodeId nodeId)
{
  std::lock_guard<std::mutex> guard(lock_);
  nodes_.SetHealthIcon(kind, nodeId);
}

void CTextWindow::EnableCommandButtons(bool enable)
{
  std::lock_guard<std::mutex> guard(lock_);
  // Only ids up to 1035 are visited, so ids above it keep their state here.
  for (int id = 1002; id <= 1035; ++id)
    if (IsCommandButton(id)) enabled_[id] = enable;
}

void CTextWindow::Button_Enable(int controlId, bool enable)
{
  std::lock_guard<std::mutex> guard(lock_);
  enabled_[controlId] = enable;
}

bool CTextWindow::IsControlEnabled(int controlId) const
{
  std::lock_guard<std::mutex> guard(lock_);
  auto it = enabled_.find(controlId);
  // A control never switched counts as enabled.
  return it == enabled_.end() || it->second;
}

void CTextWindow::Button_SetText(int controlId, const char* text)
{
  std::lock_guard<std::mutex> guard(lock_);
  buttonText_[controlId] = text ? text : "";
}

std::string CTextWindow::ButtonText(int controlId) const
{
  std::lock_guard<std::mutex> guard(lock_);
  auto it = buttonText_.find(controlId);
  return it == buttonText_.end() ? std::string() : it->second;
}

void CTextWindow::ProgressBar_Show(bool show)
{
  // Hiding is ignored; only shows are counted. Read ProgressBarShowCount before starting work,
  // then WaitProgressBarShown with that count returns true once any show has happened since, false
  // on timeout.
  if (!show) return;
  std::lock_guard<std::mutex> guard(lock_);
  ++progressShows_;
  progressShown_.notify_all();
}

unsigned CTextWindow::ProgressBarShowCount() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return progressShows_;
}

bool CTextWindow::WaitProgressBarShown(unsigned countBefore, std::chrono::milliseconds timeout)
{
  std::unique_lock<std::mutex> guard(lock_);
  return progressShown_.wait_for(guard, timeout, [&] { return progressShows_ != countBefore; });
}

void CTextWindow::SetPumpHook(std::function<void()> hook)
{
  std::lock_guard<std::mutex> guard(lock_);
  pumpHook_ = std::move(hook);
}

void CTextWindow::PumpMessages()
{
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The hook is copied under the lock and run outside it, so it can call back into this window
    // without blocking on lock_.
    hook = pumpHook_;
  }
  if (hook) hook();
}

void CTextWindow::QueueAnswers(const std::vector<std::string>& answers)
{
  std::lock_guard<std::mutex> guard(lock_);
  // Appended at the back and consumed from the front, in the order given.
  answers_.insert(answers_.end(), answers.begin(), answers.end());
}

void CTextWindow::ClearAnswers()
{
  std::lock_guard<std::mutex> guard(lock_);
  answers_.clear();
}

bool CTextWindow::NextAnswer(std::string& answer)
{
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
      return true;
    }
  }
  // Scripted mode answers only from the queue; an empty queue means no answer.
  if (input_ == nullptr || InputIsScripted()) return false;
  // Over-long lines are refused and the next line is read instead.
  while (true) {
    LineReadResult result = input_->ReadLine(answer, std::chrono::milliseconds(-1));
    if (result == LINE_READ_OK) return true;
    // Any result other than OK or too long, such as no more input, ends with no answer.
    if (result != LINE_READ_TOO_LONG) return false;
    PrintError("Input line too long, ignored");
  }
}

int CTextWindow::ShowMessageBox(const char* text, const char* caption)
{
  std::string line;
  if (caption && *caption) line = std::string(caption) + ": ";
  line += text ? text : "";
  // A warning or error box is the refusal of a command.
  const std::string kind = caption ? caption : "";
  if (kind == "Warning" || kind == "Error")
    PrintError(line);
  else
    PrintLine(line);
  // No question is asked, so the box always reports OK.
  return DIALOG_RESULT_OK;
}

void CTextWindow::SetScripted(bool scripted)
{
  std::lock_guard<std::mutex> guard(lock_);
  scripted_ = scripted;
}

bool CTextWindow::InputIsScripted()
{
  std::lock_guard<std::mutex> guard(lock_);
  return scripted_;
}

int CTextWindow::RunInputDialog(InputDialogRequest& request)
{
  const bool prompt = !InputIsScripted();
  if (prompt && !request.caption.empty()) PrintLine(request.caption);
  for (InputDialogField& field : request.fields) {
    // For example choices {"Off","On"} prompt "Value [0=Off, 1=On]:", and a default text "5"
    // prompts "Value [5]:".
    std::string label = field.label.empty() ? std::string("Value") : field.label;
    if (!field.choices.empty()) {
      for (size_t i = 0; i < field.choices.size(); ++i)
        label += (i == 0 ? " [" : ", ") + std::to_string(i) + "=" + field.choices[i];
      label += "]";
    } else if (!field.text.empty())
      label += " [" + field.text + "]";
    if (prompt) PrintLine(label + ":");
    std::string answer;
    // The whole dialog cancels; fields answered earlier keep the values already written.
    if (!NextAnswer(answer)) return DIALOG_RESULT_CANCEL;
    if (field.choices.empty()) {
      // An empty answer keeps the field's default text.
      if (!answer.empty()) field.text = answer;
      continue;
    }
    // A choice is given by its index or by its text.
    int chosen = -1;
    for (size_t i = 0; i < field.choices.size(); ++i)
      if (answer == field.choices[i] || answer == std::to_string(i)) chosen = static_cast<int>(i);
    if (chosen < 0 && !answer.empty()) {
      PrintError("Not one of the choices: " + answer);
      return DIALOG_RESULT_CANCEL;
    }
    // An empty answer leaves the previous selection.
    if (chosen >= 0) field.selected = chosen;
  }
  return DIALOG_RESULT_OK;
}

int CTextWindow::WaitForKeyConfirmation(const char* prompt)
{
  if (prompt && *prompt) PrintLine(prompt);
  std::string answer;
  if (!NextAnswer(answer)) return 0;
  // An empty line counts as Enter ('\r'); otherwise the first byte as 0..255; 0 when there is no
  // answer.
  return answer.empty() ? '\r' : static_cast<unsigned char>(answer[0]);
}

int CTextWindow::PollKeyPress()
{
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!answers_.empty()) {
      std::string answer = std::move(answers_.front());
      answers_.pop_front();
      return answer.empty() ? '\r' : static_cast<unsigned char>(answer[0]);
    }
  }
  // Queued answers serve as keys even without keysFromInput_; only then is the input read with a
  // zero wait, and -1 means no key.
  if (!keysFromInput_ || input_ == nullptr) return -1;
  std::string line;
  if (input_->ReadLine(line, std::chrono::milliseconds(0)) != LINE_READ_OK) return -1;
  return line.empty() ? '\r' : static_cast<unsigned char>(line[0]);
}

bool CTextWindow::ReadInputLine(char* buffer, size_t size)
{
  if (buffer == nullptr || size == 0) return false;
  // Emptied first, so a false return still leaves a valid empty string.
  buffer[0] = '\0';
  std::string answer;
  if (!NextAnswer(answer)) return false;
  // Longer answers are cut to fit: with size 8, "abcdefghij" becomes "abcdefg" and its terminator.
  size_t length = std::min(answer.size(), size - 1);
  std::memcpy(buffer, answer.data(), length);
  buffer[length] = '\0';
  return true;
}
