// The one command table: every window control has its row, names are unique, destructive
// rows agree with the command groups, and a command runs by name through any face.
#include "ui/command_groups.h"
#include "ui/command_table.h"
#include "ui/window_ops.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Walks the whole table once and checks each row: its name is unique and it has a run function. A
// row with a control id needs a caption and may not share that id with another row. A row with id
// 0 has no control, so it may have neither caption nor click handler.
TEST(CommandTable, EveryWindowControlHasOneNamedRowAndDestructiveRowsAgreeWithTheGroups)
{
  std::set<std::string> names;
  std::set<int> controls;
  for (const CommandRow& row : Commands()) {
    EXPECT_TRUE(names.insert(row.name).second) << "duplicate name " << row.name;
    EXPECT_NE(row.run, nullptr) << row.name;
    if (row.controlId != 0) {
      EXPECT_TRUE(controls.insert(row.controlId).second) << "two rows for control " << row.controlId;
      EXPECT_NE(row.caption, nullptr) << row.name;
    } else {
      EXPECT_EQ(row.caption, nullptr) << row.name;
      EXPECT_EQ(row.click, nullptr) << row.name;
    }
    // Rows with id 0 are kept out, so a control-less row never counts as destructive, whatever
    // CommandGroupOf(0) returns.
    const bool destructive = CommandGroupOf(row.controlId) == COMMAND_GROUP_DESTRUCTIVE && row.controlId != 0;
    // Confirm text must exist exactly for destructive rows, and it must match
    // DestructiveCommandText for that control.
    EXPECT_EQ(row.confirm != nullptr, destructive) << row.name;
    if (destructive) EXPECT_STREQ(row.confirm, DestructiveCommandText(row.controlId)) << row.name;
    // Comparing pointers shows that lookup by name returns this very row, not just an equal one.
    EXPECT_EQ(FindCommand(row.name), &row);
  }
  // ASSERT stops at the first id with no row, since the next line dereferences it.
  for (int id = CONTROL_ID_REMOVE_FAIL_NODE; id <= 1035; ++id) {
    const CommandRow* row = FindCommandByControl(id);
    ASSERT_NE(row, nullptr) << id;
    EXPECT_EQ(row->controlId, id);
  }
  EXPECT_EQ(FindCommandByControl(0), nullptr);
  EXPECT_EQ(FindCommand("no-such-command"), nullptr);
}

// A face that keeps what the command printed.
class RecordingFace : public ICommandFace {
 public:
  void PrintLine(const std::string& text) override { lines.push_back(text); }
  // The "error: " prefix lets expected lines tell error output apart from normal output.
  void PrintError(const std::string& text) override { lines.push_back("error: " + text); }
  void PrintNodeList() override { lines.push_back("(node list)"); }
  // Only the one id in disabled is off; left at 0, every real control is enabled.
  bool IsControlEnabled(int controlId) const override { return controlId != disabled; }
  // Queued answers are stored so the test can check that the run cleared them.
  void QueueAnswers(const std::vector<std::string>& queued) override { answers = queued; }
  void ClearAnswers() override { answers.clear(); }
  unsigned ProgressBarShowCount() const override { return 0; }
  bool WaitProgressBarShown(unsigned, std::chrono::milliseconds) override { return false; }
  int WaitForKeyConfirmation(const char*) override { return 0; }

  std::vector<std::string> lines;
  std::vector<std::string> answers;
  int disabled = 0;
};

// words[0] is the command name, and disabledControl 0 disables nothing. lines holds either the
// single refusal text or everything the command printed.
struct RunCase {
  const char* label;
  std::vector<std::string> words;
  int disabledControl;
  std::vector<std::string> lines;  // refusal or what the command printed
};

class CommandTableRun : public ::testing::TestWithParam<RunCase> {};

// Checked, refused while disabled, then run by name: what any face (console, web) does.
TEST_P(CommandTableRun, ChecksRefusesAndRunsByName)
{
  const RunCase& c = GetParam();
  RecordingFace face;
  face.disabled = c.disabledControl;
  CommandSession session;
  session.window = &face;
  std::vector<long> values;
  std::vector<std::string> answers;
  // Checking the words comes first, so a bad name or argument is refused before the disabled state
  // is consulted.
  std::string refusal = CheckCommandWords(c.words, false, true, &values, &answers);
  const CommandRow* row = FindCommand(c.words[0]);
  // Only a command that passed the check and exists in the table is tested for a disabled control.
  if (refusal.empty() && row != nullptr) refusal = CommandDisabledRefusal(session, *row);
  if (!refusal.empty()) {
    EXPECT_EQ(std::vector<std::string>{refusal}, c.lines);
    return;
  }
  session.words = c.words;
  RunCommand(session, *row, values, answers);
  EXPECT_EQ(face.lines, c.lines);
  // Answers queued for the command must not outlive its run.
  EXPECT_TRUE(face.answers.empty());  // cleared after the run
}

// The test name comes from each case's label, so every label must be unique.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTableRun,
    ::testing::Values(
        RunCase{"UnknownName", {"frobnicate"}, 0, {"Unknown command: frobnicate (\"help\" lists the commands)"}},
        RunCase{"ArgumentOutOfRange", {"node", "233"}, 0, {"node: N must be 1..232, not 233"}},
        RunCase{"DisabledControl",
                {"health-full"},
                CONTROL_ID_FULL_NETWORK,
                {"health-full: refused, the command is disabled"}},
        // The reason is printed, then given again with the failure (standard error).
        RunCase{
            "NodeNotInTheList",
            {"node", "7"},
            0,
            {"Node 007 is not in the node list", "error: Node 007 is not in the node list", "error: node: failed"}},
        RunCase{"Succeeds", {"nodes"}, 0, {"(node list)"}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.label); });

}  // namespace
