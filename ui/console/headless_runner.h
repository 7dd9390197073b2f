// Runs console commands by name on the calling thread (the program's command thread): the
// console's face of the shared command table (commands/command_table.h).
//
//   CHeadlessRunner runner(session);
//   bool ok = runner.RunList(options.runs);   // --run NAME [ARGS]..., stops at the first failure
//   bool ok = runner.RunInput(reader);        // one command per line until end of input
//
// A command the window would show disabled is refused, arguments are checked against the
// command's table row (numbers in range), and every refusal prints one clear line.
#pragma once

#include "commands/command_table.h"
#include "ui/console/line_reader.h"

#include <string>
#include <vector>

// The headless front end's session: the shared one, its face the console window.
using ConsoleSession = CommandSession;

class CHeadlessRunner {
 public:
  explicit CHeadlessRunner(ConsoleSession& session) : session_(session) {}

  // words[0] is the command name. True when the command ran and succeeded.
  bool RunCommand(const std::vector<std::string>& words);
  // Runs the commands in order and stops at the first that fails or is refused.
  // press-button entries right after add-node/remove-node are pressed during its wait.
  bool RunList(const std::vector<std::vector<std::string>>& runs);
  // Reads and runs one command per line (blank lines and "#" comments skipped) until end
  // of input, "quit"/"exit" or Ctrl-C. True when every command succeeded.
  bool RunInput(CLineReader& reader);

 private:
  bool Refuse(const std::string& text);
  // True when a destructive command may run: --yes, or a "y" typed on the terminal.
  bool Confirmed(const CommandRow& command);
  bool Interrupted() const;

  ConsoleSession& session_;
};

// The first refusal in a --run list ("--run 3: Unknown command: ..."), or "" when every
// entry may run: checked before the first one runs.
// `confirmed` (--yes): destructive commands may run; without it they are refused here,
// as a scripted run asks nothing.
std::string CheckRunList(const std::vector<std::vector<std::string>>& runs, bool simulating, bool confirmed = true);
