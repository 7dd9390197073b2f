/*
 * Runs console commands for the headless front end. RunList walks the --run entries, and RunInput
 * reads lines from a CLineReader, or first from the session's pendingLines, and splits them into
 * words. Both hand each command to RunCommand, which checks the words against the command table,
 * refuses a command the window would show disabled, asks Confirmed for a destructive one, then
 * stores the words in the shared session and calls the table's RunCommand. Every refusal prints
 * one error line through the session's window and returns false. CheckRunList checks a whole --run
 * list before any entry runs.
 */
#include "ui/console/headless_runner.h"

#include "program/command_line.h"
#include "ui/console/console_window.h"


// Always returns false, so a caller can refuse and fail in one statement.
bool CHeadlessRunner::Refuse(const std::string& text)
{
  session_.window->PrintError(text);
  return false;
}

bool CHeadlessRunner::Interrupted() const { return session_.interrupted != nullptr && session_.interrupted->load(); }

// Each entry is checked as scripted, with no output vectors. The first refusal is prefixed with
// its 1-based position, so a bad third entry gives "--run 3: ...".
std::string CheckRunList(const std::vector<std::vector<std::string>>& runs, bool simulating, bool confirmed)
{
  for (size_t i = 0; i < runs.size(); ++i) {
    std::string refusal = CheckCommandWords(runs[i], simulating, true, nullptr, nullptr);
    const CommandRow* command = runs[i].empty() ? nullptr : FindCommand(runs[i][0]);
    // The confirmation refusal is added only when the words themselves passed and --yes was not
    // given.
    if (refusal.empty() && !confirmed && command != nullptr && command->confirm != nullptr)
      refusal = runs[i][0] + ": " + command->confirm + "; give --yes to confirm it";
    if (!refusal.empty()) return "--run " + std::to_string(i + 1) + ": " + refusal;
  }
  return "";
}

bool CHeadlessRunner::Confirmed(const CommandRow& command)
{
  if (session_.confirmAll) {
    session_.window->PrintLine(std::string(command.name) + ": confirmed by --yes");
    return true;
  }
  const std::string what = std::string(command.name) + ": " + command.confirm;
  // A scripted run or piped input has no one to press a key, so the command is refused instead of
  // waiting.
  if (session_.scripted || !session_.inputIsTerminal)
    return Refuse(what + "; refused without --yes when nobody can answer (input is not a terminal)");
  const int key = session_.window->WaitForKeyConfirmation((what + ". Go on? [y/N]").c_str());
  // Only 'y' or 'Y' confirms; any other key refuses.
  if (key == 'y' || key == 'Y') return true;
  return Refuse(std::string(command.name) + ": not confirmed, nothing done");
}

bool CHeadlessRunner::RunCommand(const std::vector<std::string>& words)
{
  if (words.empty()) return true;
  const std::string& name = words[0];
  std::vector<long> values;
  std::vector<std::string> answers;
  std::string refusal = CheckCommandWords(words, session_.simulator != nullptr, session_.scripted, &values, &answers);
  if (!refusal.empty()) return Refuse(refusal);
  const CommandRow* command = FindCommand(name);
  refusal = CommandDisabledRefusal(session_, *command);
  if (!refusal.empty()) return Refuse(refusal);
  if (command->confirm != nullptr && !Confirmed(*command)) return false;

  // The words are stored in the session only after every check passed, just before the command
  // runs.
  session_.words = words;
  return ::RunCommand(session_, *command, values, answers);
}

bool CHeadlessRunner::RunList(const std::vector<std::vector<std::string>>& runs)
{
  for (size_t i = 0; i < runs.size(); ++i) {
    if (Interrupted()) return Refuse("Interrupted");
    // current keeps the command's own index, because the press-button loop below moves i forward.
    // For add-node, press-button 5, list: presses {5}, runs[0] runs, and the next pass takes i =
    // 2.
    const size_t current = i;
    const CommandRow* command = runs[i].empty() ? nullptr : FindCommand(runs[i][0]);
    // Cleared for every entry, so presses never carry over to a later command.
    session_.buttonPresses.clear();
    if (command != nullptr && command->takesButtonPresses) {
      // "--run add-node --run press-button 5": the press belongs inside the wait.
      while (i + 1 < runs.size() && runs[i + 1].size() == 2 && runs[i + 1][0] == "press-button") {
        long node = 0;
        // A node outside 1..232, or a number that does not parse, stops the gathering, and that
        // entry then runs as a command of its own.
        if (!ParseCommandNumber(runs[i + 1][1], node) || node < 1 || node > 232) break;
        session_.buttonPresses.push_back(static_cast<uint8_t>(node));
        ++i;
      }
    }
    if (!RunCommand(runs[current])) return false;
  }
  return true;
}

bool CHeadlessRunner::RunInput(CLineReader& reader)
{
  bool allOk = true;
  while (!Interrupted()) {
    std::string line;
    LineReadResult result = LINE_READ_OK;
    // Lines already queued in the session are used before anything more is read.
    if (!session_.pendingLines.empty()) {
      line = std::move(session_.pendingLines.front());
      session_.pendingLines.pop_front();
    } else
      result = reader.ReadLine(line);
    // A too-long line marks the run as failed, but reading goes on.
    if (result == LINE_READ_TOO_LONG) {
      allOk = Refuse("Input line too long, ignored");
      continue;
    }
    // End of input, an interrupt or a timeout ends the loop.
    if (result != LINE_READ_OK) break;
    std::string error;
    std::vector<std::string> words = SplitCommandWords(line, &error);
    if (!error.empty()) {
      allOk = Refuse(error);
      continue;
    }
    if (words.empty() || words[0][0] == '#') continue;
    if (words[0] == "quit" || words[0] == "exit") break;
    if (!RunCommand(words)) allOk = false;
  }
  // An interrupted run reports failure even when every command it ran succeeded.
  return allOk && !Interrupted();
}
