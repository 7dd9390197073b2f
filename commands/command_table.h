// The program's commands, one row each, for every front end: the headless name and its
// arguments, the window control (caption, tooltip, group), whether it is destructive and
// the text asked before it runs, and what it does. Toolkit-free; a face decorates it (the
// console parses words and prompts, the window lays out buttons and opens dialogs).
//
//   const CommandRow* row = FindCommand("health-node");
//   std::vector<long> values;
//   std::string refusal = CheckCommandWords({"health-node", "5"}, simulating, scripted, &values, nullptr);
//   if (refusal.empty()) ok = RunCommand(session, *row, values);   // on the command thread
//
//   const CommandRow* button = FindCommandByControl(1019);
//   button->click();                                              // the window's press
//
// A new command is one more row in the file of what it touches (commands/*_rows.cpp: network,
// node, health, module, store) and its place in help's order (command_table.cpp).
#pragma once

#include "ui/line_input.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class CResultsStore;
class CSimulator;

// What a command prints and asks besides the window operations; the face that runs it
// implements it (the console prints on its streams).
class ICommandFace {
 public:
  virtual ~ICommandFace() = default;

  // One line of the command's own output, outside the message list.
  virtual void PrintLine(const std::string& text) = 0;
  // A refusal or failure.
  virtual void PrintError(const std::string& text) = 0;
  virtual void PrintNodeList() = 0;
  // Enabled state of a command control as the window would show it.
  virtual bool IsControlEnabled(int controlId) const = 0;
  // Answers for the dialogs the command opens (its words after the arguments).
  virtual void QueueAnswers(const std::vector<std::string>& answers) = 0;
  virtual void ClearAnswers() = 0;
  // How often the progress bar has been shown (an inclusion or exclusion shows it once
  // the module is ready for a node's button), and a bounded wait for the next time.
  virtual unsigned ProgressBarShowCount() const = 0;
  virtual bool WaitProgressBarShown(unsigned countBefore, std::chrono::milliseconds timeout) = 0;
  // Asks before a destructive command; the key typed, 0 when none applies.
  virtual int WaitForKeyConfirmation(const char* prompt) = 0;
};

// What a command can reach besides the program-wide objects.
struct CommandSession {
  ICommandFace* window = nullptr;
  CSimulator* simulator = nullptr;           // null unless simulating
  std::atomic<bool>* interrupted = nullptr;  // set to stop the running command (Ctrl-C)
  CResultsStore* store = nullptr;            // null when history is off
  // The words of the running command (words[0] its name): text arguments are read here.
  std::vector<std::string> words;
  // Buttons to press (simulator) once an inclusion or exclusion has started: the node
  // of an "add-node N" / "remove-node N", or press-button commands that follow it.
  std::vector<uint8_t> buttonPresses;
  // The commands take every value from their words; nothing is asked on the input.
  bool scripted = false;
  // Set when a node ended RED or FAILED or a ping or version request failed.
  bool nodeProblems = false;
  bool confirmAll = false;       // destructive commands run without asking
  bool inputIsTerminal = false;  // a person can answer the confirmation
  // Lines typed while an inclusion or exclusion waits (null when there is no input):
  // press-button and stop act at once, other lines wait in pendingLines.
  ILineInput* input = nullptr;
  std::deque<std::string> pendingLines;
};

struct CommandArgSpec {
  const char* name;
  long minValue;
  long maxValue;
  bool optional = false;  // only the last arguments may be optional
  bool text = false;      // a word (file name), read from CommandSession::words; its value is 0
  // A node ID: 1..232 (classic) or 256..4000 (Long Range), checked as such; minValue and
  // maxValue give the outer bounds of the IDs it takes (1..232 when it takes no Long Range node).
  bool nodeId = false;
  // Why the argument takes no Long Range node (nullptr: it takes one).
  const char* longRangeRefusal = nullptr;
};

// A node-ID argument (see CommandArgSpec::nodeId).
inline CommandArgSpec NodeIdArg(const char* name, bool optional = false, const char* longRangeRefusal = nullptr)
{
  return CommandArgSpec{name, 1, longRangeRefusal != nullptr ? 232 : 4000, optional, false, true, longRangeRefusal};
}

// Returns true when the command succeeded.
using CommandRunFn = bool (*)(CommandSession& session, const std::vector<long>& args);
// Checks the answer words of a command before it runs; false and `error` to refuse them.
using CommandAnswerCheck = bool (*)(const std::vector<std::string>& answers, std::string& error);

struct CommandRow {
  const char* name;  // headless name
  std::vector<CommandArgSpec> args;
  const char* help;
  CommandRunFn run;                           // by name with arguments; returns when the work is done
  int controlId = 0;                          // the window control; refused while it is disabled; 0 = none
  bool needsSimulator = false;                // refused unless simulating
  bool takesButtonPresses = false;            // following press-button commands run inside it
  bool answersFromWords = false;              // words after the arguments answer its dialogs
  CommandAnswerCheck checkAnswers = nullptr;  // refuses wrong answer words up front
  const char* answersUsage = "[ANSWERS...]";  // shown by help after the arguments
  // Acts on the current node, which must not be a Long Range node for this reason (nullptr: it may be).
  const char* currentNodeLongRangeRefusal = nullptr;
  // Destructive commands: what they do, asked before they run.
  const char* confirm = nullptr;
  bool offline = false;  // needs no stick
  // The window control: its caption, tooltip (nullptr: none) and what a press does
  // (on the command thread; nullptr: the window asks its dialog first, see ui/qt).
  const char* caption = nullptr;
  const char* tooltip = nullptr;
  void (*click)() = nullptr;
};

// In the order help lists them.
const std::vector<CommandRow>& Commands();
const CommandRow* FindCommand(const std::string& name);
const CommandRow* FindCommandByControl(int controlId);
// True once after a test started by a window press (Full Net Work, Current Node): its
// closing summary is still to be logged (CommandTable_LogTestSummary, once it has ended).
bool CommandTable_TakeClickedTestSummary();
void CommandTable_LogTestSummary();

// Longest text argument (a file name) a command takes.
constexpr size_t COMMAND_TEXT_ARG_MAX = 4096;

// Splits a typed command line into words as a shell does: blanks and tabs
// separate them; "..." and '...' keep blanks (and the other quote) in a word,
// joined with what touches them ("a b"c is `a bc`, "" an empty word); inside
// "...", \" and \\ stand for " and \. Other backslashes are kept as they are.
// An unclosed quote gives no words and says so in `error` (cleared otherwise).
std::vector<std::string> SplitCommandWords(const std::string& line, std::string* error = nullptr);
// Parses a decimal (or 0x hexadecimal) number; false for anything else.
bool ParseCommandNumber(const std::string& text, long& value);
// The refusal of `value` (typed as `word`) for the node-ID argument `spec` of `command`
// ("power-test: S must be 1..232 or 256..4000, not 233", "...: Node 0256 is a Long Range
// node: <reason>"); empty when the argument takes it.
std::string NodeIdArgRefusal(const std::string& command, const CommandArgSpec& spec, long value,
                             const std::string& word);
// Checks a command's name, arguments and answer words against its row (and whether it
// needs the simulator; `scripted`: no dialog may be asked on the input). Returns "" when
// it may run, with its numbers in `values` and the words that answer its dialogs in
// `answers` (either may be null); otherwise the refusal text.
std::string CheckCommandWords(const std::vector<std::string>& words, bool simulating, bool scripted,
                              std::vector<long>* values, std::vector<std::string>* answers);
// "NAME: refused, the command is disabled" while the window shows its control disabled;
// "" when it may run.
std::string CommandDisabledRefusal(const CommandSession& session, const CommandRow& row);
// Runs a checked command on the calling thread (the command thread) with session.words
// holding its words; destructive commands must have been confirmed by the caller. Its answer words answer its
// dialogs; a lost port counts as a failure, and "NAME: failed" is printed as an error when it did not succeed.
bool RunCommand(CommandSession& session, const CommandRow& row, const std::vector<long>& values,
                const std::vector<std::string>& answers);
