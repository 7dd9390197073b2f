// The one command table: every window control has its row, names are unique, destructive
// rows agree with the command groups, and a command runs by name through any face.
#include "commands/command_groups.h"
#include "commands/command_table.h"
#include "ui/window_ops.h"
#include "network/long_range.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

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
    const bool destructive = CommandGroupOf(row.controlId) == COMMAND_GROUP_DESTRUCTIVE && row.controlId != 0;
    EXPECT_EQ(row.confirm != nullptr, destructive) << row.name;
    if (destructive) EXPECT_STREQ(row.confirm, DestructiveCommandText(row.controlId)) << row.name;
    EXPECT_EQ(FindCommand(row.name), &row);
  }
  for (int id = CONTROL_ID_REMOVE_FAIL_NODE; id <= CONTROL_ID_LINK_TEST; ++id) {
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
  void PrintError(const std::string& text) override { lines.push_back("error: " + text); }
  void PrintNodeList() override { lines.push_back("(node list)"); }
  bool IsControlEnabled(int controlId) const override { return controlId != disabled; }
  void QueueAnswers(const std::vector<std::string>& queued) override { answers = queued; }
  void ClearAnswers() override { answers.clear(); }
  unsigned ProgressBarShowCount() const override { return 0; }
  bool WaitProgressBarShown(unsigned, std::chrono::milliseconds) override { return false; }
  int WaitForKeyConfirmation(const char*) override { return 0; }

  std::vector<std::string> lines;
  std::vector<std::string> answers;
  int disabled = 0;
};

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
  std::string refusal = CheckCommandWords(c.words, false, true, &values, &answers);
  const CommandRow* row = FindCommand(c.words[0]);
  if (refusal.empty() && row != nullptr) refusal = CommandDisabledRefusal(session, *row);
  if (!refusal.empty()) {
    EXPECT_EQ(std::vector<std::string>{refusal}, c.lines);
    return;
  }
  session.words = c.words;
  RunCommand(session, *row, values, answers);
  EXPECT_EQ(face.lines, c.lines);
  EXPECT_TRUE(face.answers.empty());  // cleared after the run
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTableRun,
    ::testing::Values(
        RunCase{"UnknownName", {"frobnicate"}, 0, {"Unknown command: frobnicate (\"help\" lists the commands)"}},
        RunCase{"ArgumentOutOfRange", {"node", "233"}, 0, {"node: N must be 1..232 or 256..4000, not 233"}},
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
        RunCase{"Succeeds", {"nodes"}, 0, {"(node list)"}},
        // A Long Range ID is taken; a module that found none says so.
        RunCase{"LongRangeNodeNotInTheList",
                {"node", "0256"},
                0,
                {"Node 0256 is not in the node list (the module lists no Long Range nodes)",
                 "error: Node 0256 is not in the node list (the module lists no Long Range nodes)",
                 "error: node: failed"}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.label); });

// Node IDs typed by a user: classic 1..232 and Long Range 256..4000, nothing between or
// above, nothing that would wrap to a valid ID; what Long Range nodes cannot do is refused
// with the reason before anything is sent.
struct NodeArgCase {
  std::vector<std::string> words;
  std::string refusal;  // "" when the words are taken
  long firstValue = 0;  // the first value taken
};

TEST(CommandTable, NodeIdArgumentsTakeBothRangesAndRefuseWhatLongRangeNodesCannotDo)
{
  const std::string lr = " is a Long Range node: ";
  const NodeArgCase cases[] = {
      {{"node", "1"}, "", 1},
      {{"node", "232"}, "", 232},
      {{"node", "256"}, "", 256},
      {{"node", "4000"}, "", 4000},
      {{"node", "0x0FA0"}, "", 4000},
      {{"node", "233"}, "node: N must be 1..232 or 256..4000, not 233"},
      {{"node", "255"}, "node: N must be 1..232 or 256..4000, not 255"},
      {{"node", "4001"}, "node: N must be 1..232 or 256..4000, not 4001"},
      {{"node", "65792"}, "node: N must be 1..232 or 256..4000, not 65792"},  // 256 in 16 bits
      {{"node", "-256"}, "node: N must be 1..232 or 256..4000, not -256"},
      {{"health-node", "240"}, "health-node: N must be 1..232 or 256..4000, not 240"},
      {{"check-repeater", "3", "255"}, "check-repeater: D must be 1..232 or 256..4000, not 255"},
      {{"health-node", "5"}, "", 5},
      {{"power-test", "1", "5", "0", "1"}, "", 1},
      {{"check-repeater", "256", "5"}, "check-repeater: Node 0256" + lr + LONG_RANGE_NO_ROUTES},
      {{"power-test", "1", "300", "0", "1"}, "power-test: Node 0300" + lr + LONG_RANGE_NO_ROUTES},
      {{"power-manager", "3", "4000", "7"}, "power-manager: Node 4000" + lr + LONG_RANGE_NO_ROUTES},
      {{"health-node", "256"}, "", 256},
      {{"signal", "300"}, "", 300},
      {{"explain", "300"}, "", 300},
      {{"history", "300"}, "", 300},
      {{"history", "4000", "5"}, "", 4000},
      {{"history", "233"}, "history: NODE must be 1..232 or 256..4000, not 233"},
      {{"add-node", "257"}, "add-node: Node 0257" + lr + LONG_RANGE_SMART_START},
      {{"press-button", "257"}, "press-button: Node 0257" + lr + LONG_RANGE_SMART_START},
  };
  for (const NodeArgCase& c : cases) {
    std::vector<long> values;
    EXPECT_EQ(CheckCommandWords(c.words, true, true, &values, nullptr), c.refusal) << c.words[0] << " " << c.words[1];
    if (c.refusal.empty()) {
      ASSERT_FALSE(values.empty());
      EXPECT_EQ(values[0], c.firstValue) << c.words[1];
    }
  }
}

// A command on the current node that a Long Range node cannot take is refused with the
// reason and fails; nothing runs (no link is open here).
TEST(CommandTable, CurrentNodeCommandsRefuseALongRangeCurrentNode)
{
  struct Case {
    std::vector<std::string> words;
    const char* reason;
  };
  const Case cases[] = {
      {{"neighbor-update"},
       "Long Range nodes have no routes, neighbours or repeaters: they reach the controller directly"},
      {{"inject-lwr", "0", "0"},
       "Long Range nodes have no routes, neighbours or repeaters: they reach the controller directly"},
  };
  const NodeId before = CurrentNodeId.load();
  CurrentNodeId = 300;
  for (const Case& c : cases) {
    RecordingFace face;
    CommandSession session;
    session.window = &face;
    session.words = c.words;
    std::vector<long> values;
    std::vector<std::string> answers;
    ASSERT_EQ(CheckCommandWords(c.words, false, true, &values, &answers), "") << c.words[0];
    EXPECT_FALSE(RunCommand(session, *FindCommand(c.words[0]), values, answers));
    const std::vector<std::string> expected = {
        "error: " + c.words[0] + ": Node 0300 is a Long Range node: " + c.reason,
        "error: " + c.words[0] + ": failed"};
    EXPECT_EQ(face.lines, expected);
  }
  CurrentNodeId = before;
  // The maintenance frame goes to a Long Range node direct, as any single frame does.
  EXPECT_EQ(FindCommand("maintain-frame")->currentNodeLongRangeRefusal, nullptr);
}

}  // namespace
