/*
 * Builds the command table once from the group files' rows, sorted into help's order, and looks
 * rows up by name or by control id. It also splits a typed line into words, checks those words
 * against a row's argument specs and runs a row. A caller splits with SplitCommandWords, checks
 * with CheckCommandWords to get the numeric values and the leftover answer words, asks
 * CommandDisabledRefusal, then calls RunCommand. RunCommand routes the command's output through
 * CReasonFace so that a failure repeats the command's last line on the error stream.
 */
#include "commands/command_table.h"
#include "commands/command_rows.h"

#include "link/serialapi.h"
#include "network/long_range.h"
#include "ui/window_ops.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>

namespace {

// A leading "!" marks rows that have a confirmation text, and optional arguments appear in
// brackets. The usage is padded to 28 columns, and snprintf cuts any line past 255 characters.
// "quit" is not a table row, so it is printed on its own after the loop.
bool CmdHelp(CommandSession& session, const std::vector<long>&)
{
  for (const CommandRow& command : Commands()) {
    std::string usage = command.confirm != nullptr ? std::string("!") + command.name : command.name;
    for (const CommandArgSpec& arg : command.args)
      usage += arg.optional ? std::string(" [") + arg.name + "]" : std::string(" ") + arg.name;
    if (command.answersFromWords) usage += std::string(" ") + command.answersUsage;
    char line[256];
    std::snprintf(line, sizeof line, "  %-28s %s", usage.c_str(), command.help);
    session.window->PrintLine(line);
  }
  char line[256];
  std::snprintf(line, sizeof line, "  %-28s %s", "quit", "end the commands typed on standard input (also exit)");
  session.window->PrintLine(line);
  session.window->PrintLine("  (! asks for confirmation first; --yes confirms)");
  return true;
}

// The commands in the order help lists them; a row no group lists here comes last.
const char* const HELP_ORDER[] = {
    "help", "nodes", "signal", "node", "press-button", "add-node", "remove-node", "remove-failed-node",
    "toggle-incoming", "toggle-screen-log", "neighbor-update", "protocol-info", "request-node-info",
    "basic-set", "broadcast-node-info", "capabilities", "version", "init-node-list", "set-learn-mode",
    "set-default", "soft-reset", "dump-node-info", "inject-lwr", "health-full", "health-node", "power-test",
    "power-manager", "link-test", "set-links", "link-survey", "check-repeater", "dump-neighbors",
    "maintenance", "set-maintenance-period", "set-maintenance-rounds", "rediscover", "ping-all",
    "version-all", "maintain-frame", "tx-timers", "clear-tx-timers", "toggle-lwr", "runs", "history",
    "link-history", "compare", "export-csv", "import-report", "sites", "fleet-report", "explain", "map"
};

std::vector<CommandRow> InHelpOrder()
{
  // The help row is placed by hand. The group rows are moved in after it, and stable_sort then
  // orders all of them by their position in HELP_ORDER.
  std::vector<CommandRow> rows = {
      {.name = "help", .args = {}, .help = "list the commands", .run = CmdHelp, .offline = true}};
  for (auto group : {NetworkCommandRows, NodeCommandRows, HealthCommandRows, ModuleCommandRows, StoreCommandRows})
    for (CommandRow& row : group()) rows.push_back(std::move(row));
  std::map<std::string, size_t> place;
  for (size_t i = 0; i < std::size(HELP_ORDER); ++i) place.emplace(HELP_ORDER[i], i);
  std::stable_sort(rows.begin(), rows.end(), [&](const CommandRow& a, const CommandRow& b) {
    auto at = [&](const CommandRow& row) {
      auto found = place.find(row.name);
      // A name missing from HELP_ORDER gets the position one past its end, so it sorts after
      // "map". Because the sort is stable, such rows keep their group-file order among themselves.
      return found == place.end() ? std::size(HELP_ORDER) : found->second;
    };
    return at(a) < at(b);
  });
  return rows;
}

}  // namespace

const std::vector<CommandRow>& Commands()
{
  // The table is built on the first call only and lives for the whole program, so the pointers
  // returned by FindCommand and FindCommandByControl stay valid.
  static const std::vector<CommandRow> commands = InHelpOrder();
  return commands;
}

const CommandRow* FindCommand(const std::string& name)
{
  // Linear scan; the first row with the name wins, and nullptr means no such command.
  for (const CommandRow& command : Commands())
    if (name == command.name) return &command;
  return nullptr;
}

const CommandRow* FindCommandByControl(int controlId)
{
  // 0 marks a row with no window control (CommandDisabledRefusal reads it the same way), so it
  // must never match those rows.
  if (controlId == 0) return nullptr;
  for (const CommandRow& command : Commands())
    if (command.controlId == controlId) return &command;
  return nullptr;
}

// Whitespace separates words, and quoted parts join the word around them. For example, ab'c d'e
// gives the single word "abc de", and '' gives an empty word because the opening quote sets
// inWord. A blank line and an unclosed quote both return an empty vector; only *error tells them
// apart.
std::vector<std::string> SplitCommandWords(const std::string& line, std::string* error)
{
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // a quoted part makes a word even when it is empty
  char quote = 0;       // the quote open at this point, 0 none
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        word += c;
    } else if (quote == '"') {
      if (c == '"')
        quote = 0;
      else if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
        word += line[++i];
      else
        word += c;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote != 0) {
    if (error != nullptr) *error = std::string("unclosed ") + quote + " in: " + line;
    return {};
  }
  if (inWord) words.push_back(std::move(word));
  if (error != nullptr) error->clear();
  return words;
}

// The whole text must be one number, either decimal or 0x-prefixed hex. Examples: "0x1F" gives 31;
// "0x" alone parses as decimal and stops at the x, so it is refused; a leading "-" passes for
// decimal only. errno is reset because strtol sets it only on overflow, which is refused.
bool ParseCommandNumber(const std::string& text, long& value)
{
  if (text.empty() || text.size() > 20) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  long parsed = std::strtol(begin, &end, hex ? 16 : 10);
  // strtol itself would skip leading spaces and accept "+", so those cases are refused here by
  // hand.
  if (errno != 0 || end == begin || *end != '\0' || text[0] == ' ' || text[0] == '+') return false;
  value = parsed;
  return true;
}

std::string NodeIdArgRefusal(const std::string& command, const CommandArgSpec& spec, long value,
                             const std::string& word)
{
  // Negative values are caught before the unsigned cast, where they would wrap to a huge id.
  if (value < 0 || !IsNetworkNodeId(static_cast<unsigned long>(value)))
    return command + ": " + spec.name + " must be 1..232 or 256..4000, not " + word;
  // A Long Range id is refused only when the spec carries a refusal text. An empty return means
  // the id is accepted.
  if (IsLongRangeNodeId(static_cast<unsigned>(value)) && spec.longRangeRefusal != nullptr)
    return command + ": " + LongRangeRefusal(static_cast<NodeId>(value), spec.longRangeRefusal);
  return "";
}

std::string CheckCommandWords(const std::vector<std::string>& words, bool simulating, bool scripted,
                              std::vector<long>* values, std::vector<std::string>* answers)
{
  if (words.empty()) return "";
  const std::string& name = words[0];
  const CommandRow* command = FindCommand(name);
  if (command == nullptr) return "Unknown command: " + name + " (\"help\" lists the commands)";

  std::vector<long> parsed;
  size_t given = words.size() - 1;
  // Specs are matched to words in order, and a missing optional argument ends the walk. So "x 5"
  // against (node, [rounds]) yields values {5}, with rounds left to the command's default.
  for (size_t i = 0; i < command->args.size(); ++i) {
    const CommandArgSpec& spec = command->args[i];
    if (i >= given) {
      if (spec.optional) break;
      return name + ": missing argument " + spec.name;
    }
    long value = 0;
    const std::string& word = words[i + 1];
    if (spec.text) {
      if (word.size() > COMMAND_TEXT_ARG_MAX)
        return name + ": " + spec.name + " is longer than " + std::to_string(COMMAND_TEXT_ARG_MAX) + " characters";
      // A text argument holds a 0 in values so that later positions still line up with the specs.
      parsed.push_back(0);
      continue;
    }
    if (!ParseCommandNumber(word, value)) return name + ": " + spec.name + " must be a number, not \"" + word + "\"";
    // Node ids skip the min/max check; NodeIdArgRefusal decides them instead.
    if (spec.nodeId) {
      const std::string refusal = NodeIdArgRefusal(name, spec, value, word);
      if (!refusal.empty()) return refusal;
      parsed.push_back(value);
      continue;
    }
    if (value < spec.minValue || value > spec.maxValue)
      return name + ": " + spec.name + " must be " + std::to_string(spec.minValue) + ".." +
             std::to_string(spec.maxValue) + ", not " + word;
    parsed.push_back(value);
  }
  // The words past the parsed arguments are answers only for rows that take answers from words;
  // any other row refuses them.
  if (given > parsed.size() && !command->answersFromWords) return name + ": too many arguments";
  std::vector<std::string> answerWords(words.begin() + 1 + static_cast<long>(parsed.size()), words.end());
  // A script must supply valid answers even when it gives none, so the check also runs on an empty
  // list when scripted.
  if (command->checkAnswers != nullptr && (!answerWords.empty() || scripted)) {
    std::string error;
    if (!command->checkAnswers(answerWords, error)) return name + ": " + error;
  }
  // This check comes after the argument checks, so an argument error is reported first. The
  // outputs are written only when every check passes.
  if (command->needsSimulator && !simulating) return name + ": only with --simulate";
  if (answers != nullptr) *answers = std::move(answerWords);
  if (values != nullptr) *values = std::move(parsed);
  return "";
}

std::string CommandDisabledRefusal(const CommandSession& session, const CommandRow& row)
{
  // Only rows tied to a control are checked, and only when the session has a window face to ask.
  if (row.controlId != 0 && session.window != nullptr && !session.window->IsControlEnabled(row.controlId))
    return std::string(row.name) + ": refused, the command is disabled";
  return "";
}

namespace {

// The face a command runs on, keeping its last line and whether it gave an error itself.
class CReasonFace : public ICommandFace {
 public:
  explicit CReasonFace(ICommandFace& face) : face_(face) {}
  void PrintLine(const std::string& text) override
  {
    // Empty lines are not noted, so Reason gives the last non-empty line.
    if (!text.empty()) capture_.Note(text);
    face_.PrintLine(text);
  }
  void PrintError(const std::string& text) override
  {
    // The command printed its own error, so Reason gives nothing and the error is not repeated.
    errorGiven_ = true;
    face_.PrintError(text);
  }
  void PrintNodeList() override { face_.PrintNodeList(); }
  bool IsControlEnabled(int controlId) const override { return face_.IsControlEnabled(controlId); }
  void QueueAnswers(const std::vector<std::string>& answers) override { face_.QueueAnswers(answers); }
  void ClearAnswers() override { face_.ClearAnswers(); }
  unsigned ProgressBarShowCount() const override { return face_.ProgressBarShowCount(); }
  bool WaitProgressBarShown(unsigned countBefore, std::chrono::milliseconds timeout) override
  {
    return face_.WaitProgressBarShown(countBefore, timeout);
  }
  int WaitForKeyConfirmation(const char* prompt) override { return face_.WaitForKeyConfirmation(prompt); }

  // The last line the command printed or logged on its own thread, unless it gave its error.
  std::string Reason() const { return errorGiven_ ? std::string() : capture_.LastLine(); }

 private:
  ICommandFace& face_;
  CMessageLineCapture capture_;
  bool errorGiven_ = false;
};

}  // namespace

bool RunCommand(CommandSession& session, const CommandRow& row, const std::vector<long>& values,
                const std::vector<std::string>& answers)
{
  // session.window must be set, since it is used directly here and below.
  ICommandFace* const face = session.window;
  // A command on the current node (no node given) that Long Range nodes cannot take.
  const NodeId current = CurrentNodeId.load();
  // A row that acts on the current node refuses a Long Range current node before it runs. It
  // prints the two error lines itself and returns false without running.
  if (row.currentNodeLongRangeRefusal != nullptr && values.empty() && IsLongRangeNodeId(current)) {
    face->PrintError(std::string(row.name) + ": " + LongRangeRefusal(current, row.currentNodeLongRangeRefusal));
    face->PrintError(std::string(row.name) + ": failed");
    return false;
  }
  CReasonFace reasonFace(*face);
  // The row's output goes through the wrapper while it runs, and the caller's face is restored
  // right after.
  session.window = &reasonFace;
  // Clearing first keeps answers left over from an earlier command from answering this one's
  // dialogs.
  face->ClearAnswers();
  face->QueueAnswers(answers);
  bool ok = row.run(session, values);
  session.window = face;
  if (TheSerialAPI().PortLost()) ok = false;  // whatever the command reported, the port went away under it
  face->ClearAnswers();
  // Button presses noted during this command are not carried into the next one.
  session.buttonPresses.clear();
  if (!ok) {
    // The reason goes where the failure goes (standard error), not only to the log.
    const std::string reason = reasonFace.Reason();
    if (!reason.empty()) face->PrintError(reason);
    face->PrintError(std::string(row.name) + ": failed");
  }
  return ok;
}
