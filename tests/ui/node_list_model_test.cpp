/*
 * Tests CNodeListModel through parameterized cases. Each case first adds its nodes as rows with
 * AddRow, then runs one operation. It then compares the operation's integer result and the rows'
 * id and icon columns with the expected values. A separate test checks the type and listening
 * text, the long-range flag and the row helper functions. Ids print zero-padded, three digits for
 * classic nodes and four for long-range ones, and classic rows stay ahead of long-range rows.
 */
#include "ui/node_list_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/window_ops.h"

namespace {

// The action's result is usually a row index, or -1 when no row matched.
struct NodeListCase {
  const char* name;
  std::vector<NodeId> nodes;                   // rows added first, in order
  std::function<int(CNodeListModel&)> action;  // returns the operation's result
  int expectedResult;
  std::vector<std::string> expectedIds;  // column 0 after the action
  std::vector<int> expectedIcons;        // column 3 after the action
};

class NodeListModelTest : public testing::TestWithParam<NodeListCase> {};

TEST_P(NodeListModelTest, Operation)
{
  const NodeListCase& c = GetParam();
  CNodeListModel model;
  // Even node ids are added as listening; only RowColumns checks that column.
  for (NodeId node : c.nodes) model.AddRow(node, "Routing Slave", node % 2 == 0);
  EXPECT_EQ(c.action(model), c.expectedResult);
  std::vector<std::string> ids;
  std::vector<int> icons;
  for (const NodeListRow& row : model.Rows()) {
    ids.push_back(row.id);
    icons.push_back(row.icon);
  }
  EXPECT_EQ(ids, c.expectedIds);
  EXPECT_EQ(icons, c.expectedIcons);
}

// Icon values seen here are HEALTH_ICON_GREEN as 1 and HEALTH_ICON_RED as 3, with 0 for a row that
// was never set. Node 300 shares its low byte, 300 - 256 = 44, with node 44, so removing 300 must
// leave the 044 row. In the last case, SetHealthIcon on 257 returns index 2 and FindRow(1) returns
// 0, so 2 + 10 * 0 = 2. The factor 10 keeps the two results apart in one int. Adding 9 to {5, 256,
// 4000} returns index 1 because classic rows sort before the long-range ones.
const NodeListCase kCases[] = {
    {"FindRowReadsZeroPaddedId",
     {1, 7, 12},
     [](CNodeListModel& m) { return m.FindRow(7); },
     1,
     {"001", "007", "012"},
     {0, 0, 0}},
    {"FindRowWithoutMatch", {1, 7}, [](CNodeListModel& m) { return m.FindRow(70); }, -1, {"001", "007"}, {0, 0}},
    {"FindRowTakesFirstOfDuplicates",
     {3, 5, 5},
     [](CNodeListModel& m) { return m.FindRow(5); },
     1,
     {"003", "005", "005"},
     {0, 0, 0}},
    {"SetHealthIconRedOnNode12",
     {1, 12, 20},
     [](CNodeListModel& m) { return m.SetHealthIcon(HEALTH_ICON_RED, 12); },
     1,
     {"001", "012", "020"},
     {0, 3, 0}},
    {"SetHealthIconNodeZeroActsOnNodeOne",
     {4, 1},
     [](CNodeListModel& m) { return m.SetHealthIcon(HEALTH_ICON_GREEN, 0); },
     1,
     {"004", "001"},
     {0, 1}},
    {"SetHealthIconWithoutRowDoesNothing",
     {1, 2},
     [](CNodeListModel& m) { return m.SetHealthIcon(HEALTH_ICON_STOP, 9); },
     -1,
     {"001", "002"},
     {0, 0}},
    {"SetHealthIconUnknownKindDoesNothing",
     {1},
     [](CNodeListModel& m) { return m.SetHealthIcon(5, 1); },
     -1,
     {"001"},
     {0}},
    {"RemoveNodeDeletesFirstMatchOnly",
     {3, 5, 5},
     [](CNodeListModel& m) { return m.RemoveNode(5); },
     1,
     {"003", "005"},
     {0, 0}},
    {"RemoveNodeWithoutRowDoesNothing",
     {1, 2},
     [](CNodeListModel& m) { return m.RemoveNode(9); },
     -1,
     {"001", "002"},
     {0, 0}},
    {"RemoveAllButFirstOfFive",
     {1, 2, 3, 4, 5},
     [](CNodeListModel& m) {
       // RemoveAllButFirst returns nothing, so the lambda returns 0 to fill the result slot.
       m.RemoveAllButFirst();
       return 0;
     },
     0,
     {"001"},
     {0}},
    {"RemoveAllButFirstOnEmptyList",
     {},
     [](CNodeListModel& m) {
       // On an empty list this must not fail, and the row list stays empty.
       m.RemoveAllButFirst();
       return 0;
     },
     0,
     {},
     {}},
    {"ClearRemovesEverything",
     {1, 2, 3},
     [](CNodeListModel& m) {
       // Clear returns nothing either, so 0 stands in the result slot.
       m.Clear();
       return 0;
     },
     0,
     {},
     {}},
    {"HighestNodeIdFormatsThreeDigits",
     {232, 255},
     [](CNodeListModel& m) { return m.FindRow(255); },
     1,
     {"232", "255"},
     {0, 0}},
    {"LongRangeRowsFourDigitsAfterTheClassicOnes",
     {5, 256, 4000},
     [](CNodeListModel& m) { return m.AddRow(9, "Binary Switch", true); },
     1,
     {"005", "009", "0256", "4000"},
     {0, 0, 0, 0}},
    {"LongRangeNodeNotTakenForItsLowByte",
     {44, 300},
     [](CNodeListModel& m) { return m.RemoveNode(300); },
     1,
     {"044"},
     {0}},
    {"FindRowOfLongRangeNode",
     {1, 256, 257},
     [](CNodeListModel& m) { return m.SetHealthIcon(HEALTH_ICON_GREEN, 257) + 10 * m.FindRow(1); },
     2,
     {"001", "0256", "0257"},
     {0, 0, 1}},
};

// The generator uses each case's name as the test name, so every name must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(EdgeCases, NodeListModelTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<NodeListCase>& info) { return info.param.name; });

TEST(NodeListModel, RowColumns)
{
  CNodeListModel model;
  // "TRUE " carries a trailing space, giving it the same five-character width as "FALSE".
  model.AddRow(9, "Binary Switch", true);
  model.AddRow(10, "Sensor", false);
  ASSERT_EQ(model.Size(), 2u);
  EXPECT_EQ(model.Rows()[0].type, "Binary Switch");
  EXPECT_EQ(model.Rows()[0].listening, "TRUE ");
  EXPECT_EQ(model.Rows()[1].listening, "FALSE");
  // Node 262 is above 255, so it becomes a long-range row. NodeListRowType then appends " (LR)" to
  // its type, while NodeListRowId still gives back the number 262.
  model.AddRow(262, "Multilevel Sensor", false);
  EXPECT_FALSE(model.Rows()[0].longRange);
  EXPECT_TRUE(model.Rows()[2].longRange);
  EXPECT_EQ(NodeListRowType(model.Rows()[2]), "Multilevel Sensor (LR)");
  EXPECT_EQ(NodeListRowType(model.Rows()[0]), "Binary Switch");
  EXPECT_EQ(NodeListRowId(model.Rows()[2]), 262);
}

}  // namespace
