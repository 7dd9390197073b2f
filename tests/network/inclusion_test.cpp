#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/inclusion.h"
#include "network/node_table.h"
#include "services/logging.h"
#include "tests/network/network_test_util.h"

namespace {

// The link stays closed: the stop requests the callbacks send are dropped.
class Inclusion : public testing::Test {
 protected:
  void SetUp() override
  {
    TheLogging().SetStdoutEcho(false);
    NodeClass.Clear();
    if (CurrentInclusionMode() == InclusionMode::Add) ToggleAddNode();
    if (CurrentInclusionMode() == InclusionMode::Remove) ToggleRemoveNode();
    window->ClearCalls();
  }
  std::string LastLine() const
  {
    std::vector<std::string> lines = LoggedLines(*window);
    return lines.empty() ? std::string() : lines.back();
  }
  CScopedRecordingWindow window;
};

TEST_F(Inclusion, ReportedNodeClass)
{
  const uint8_t controller[] = {0x02, 0x02, 0x01};
  const uint8_t binarySwitch[] = {0x04, 0x10, 0x01};
  const uint8_t basicOnly[] = {0x04};
  EXPECT_EQ(ReportedNodeClass(controller, 3), 0x02);
  EXPECT_EQ(ReportedNodeClass(binarySwitch, 3), 0x10);
  EXPECT_EQ(ReportedNodeClass(binarySwitch, 0), 0);
  EXPECT_EQ(ReportedNodeClass(nullptr, 3), 0);
  EXPECT_EQ(ReportedNodeClass(basicOnly, 1), 0);  // no generic byte to read
}

TEST_F(Inclusion, IncludingABinarySwitchAddsItsRow)
{
  ASSERT_TRUE(ToggleAddNode());
  EXPECT_EQ(window->ButtonText(CONTROL_ID_ADD_NODE), "Stop Add");
  EXPECT_FALSE(window->ButtonEnabled(CONTROL_ID_REMOVE_NODE));
  EXPECT_EQ(window->NoticeText(), "Press Node Button Incude");
  EXPECT_TRUE(window->NoticeVisible());
  EXPECT_EQ(InclusionActive.load(), 1);
  EXPECT_FALSE(ToggleRemoveNode());  // the other mode is refused meanwhile

  const uint8_t info[] = {0x04, 0x10, 0x01, 0x25, 0x86};
  AddNodeStatus(ADD_NODE_STATUS_LEARN_READY, 0, nullptr, 0);
  EXPECT_EQ(LastLine(),
            "ANN: [ADD_NODE_STATUS_LEARN_READY(01)]      - Press node button... (Nodeinformation length 0)");
  EXPECT_TRUE(window->ProgressVisible());
  EXPECT_TRUE(window->AnimationRunning());
  AddNodeStatus(ADD_NODE_STATUS_NODE_FOUND, 0, nullptr, 0);
  EXPECT_EQ(LastLine(), "ANN: [ADD_NODE_STATUS_NODE_FOUND(02)]       - Waiting ... (Nodeinformation length 0)");
  AddNodeStatus(ADD_NODE_STATUS_ADDING_SLAVE, 7, info, sizeof info);
  EXPECT_EQ(LastLine(),
            "ANN: [ADD_NODE_STATUS_ADDING_SLAVE(03)]     - Adding Slave unit... Nodeinformation length 5");
  AddNodeStatus(ADD_NODE_STATUS_PROTOCOL_DONE, 7, nullptr, 0);
  EXPECT_EQ(
      LastLine(),
      "ANN: [ADD_NODE_STATUS_PROTOCOL_DONE(05)]    - Now stopping, app has nothing... (Nodeinformation length 0)");
  AddNodeStatus(ADD_NODE_STATUS_DONE, 7, nullptr, 0);
  EXPECT_EQ(LastLine(),
            "ANN: [ADD_NODE_STATUS_DONE(06)]             - Node included, stopping... 7 - Binary Switch(10) "
            "(Nodeinformation length 0)");

  EXPECT_EQ(NodeClass.Get(7), 0x10);
  ASSERT_EQ(window->NodeRows().size(), 1u);
  EXPECT_EQ(window->NodeRows()[0].id, "007");
  EXPECT_EQ(window->NodeRows()[0].type, "Binary Switch");
  EXPECT_EQ(window->ButtonText(CONTROL_ID_ADD_NODE), "Add Node");
  EXPECT_TRUE(window->ButtonEnabled(CONTROL_ID_REMOVE_NODE));
  EXPECT_FALSE(window->ProgressVisible());
  EXPECT_FALSE(window->NoticeVisible());
  EXPECT_FALSE(window->AnimationRunning());
  EXPECT_EQ(InclusionActive.load(), 0);
  EXPECT_TRUE(WaitForInclusionEnd(std::chrono::milliseconds(0)));
}

struct AddCase {
  const char* name;
  uint8_t status;
  std::vector<uint8_t> adding;  // node information of the ADDING status; none when empty
  uint8_t addingStatus;
  std::string line;
  uint8_t nodeClass;  // NodeClass of node 7 afterwards
  bool rowAdded;
  bool modeEnded;
};

class AddNodeStatusTable : public Inclusion, public testing::WithParamInterface<AddCase> {};

TEST_P(AddNodeStatusTable, EndsTheInclusionAsTheStatusSays)
{
  const AddCase& c = GetParam();
  ASSERT_TRUE(ToggleAddNode());
  if (c.addingStatus != 0) {
    AddNodeStatus(c.addingStatus, 7, c.adding.data(), static_cast<uint8_t>(c.adding.size()));
  }
  AddNodeStatus(c.status, 7, nullptr, 0);
  EXPECT_EQ(LastLine(), c.line);
  EXPECT_EQ(NodeClass.Get(7), c.nodeClass);
  EXPECT_EQ(window->NodeRows().size(), c.rowAdded ? 1u : 0u);
  EXPECT_EQ(CurrentInclusionMode() == InclusionMode::None, c.modeEnded);
  EXPECT_FALSE(window->AnimationRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, AddNodeStatusTable,
    testing::Values(
        AddCase{"StaticController",
                ADD_NODE_STATUS_DONE,
                {0x02, 0x02, 0x07},
                ADD_NODE_STATUS_ADDING_CONTROLLER,
                "ANN: [ADD_NODE_STATUS_DONE(06)]             - Node included, stopping... 7 - Static Controller(02) "
                "(Nodeinformation length 0)",
                0x02,
                true,
                true},
        AddCase{"NoNodeInformation",
                ADD_NODE_STATUS_DONE,
                {},
                ADD_NODE_STATUS_ADDING_SLAVE,
                "ANN: [ADD_NODE_STATUS_DONE(06)]             - Node included, stopping... 7 - No device(00) "
                "(Nodeinformation length 0)",
                0,
                false,
                true},
        AddCase{"DoneWithoutAdding",
                ADD_NODE_STATUS_DONE,
                {},
                0,
                "ANN: [ADD_NODE_STATUS_DONE(06)]             - Node included, stopping... 0 - No device(00) "
                "(Nodeinformation length 0)",
                0,
                false,
                true},
        AddCase{"Failed",
                ADD_NODE_STATUS_FAILED,
                {},
                0,
                "ANN: [ADD_NODE_STATUS_FAILED(07)]           - AddNodeToNetwork failed, stopping... "
                "(Nodeinformation length 0)",
                0,
                false,
                true},
        AddCase{"Undefined",
                0x09,
                {},
                0,
                "ANN: [09]                        - Undefined status (Nodeinformation length 0)",
                0,
                false,
                false}),
    [](const testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

TEST_F(Inclusion, AfterAFailureTheNextPressStartsANewInclusion)
{
  ASSERT_TRUE(ToggleAddNode());
  AddNodeStatus(ADD_NODE_STATUS_FAILED, 0, nullptr, 0);
  EXPECT_EQ(window->ButtonText(CONTROL_ID_ADD_NODE), "Add Node");
  ASSERT_TRUE(ToggleAddNode());
  EXPECT_EQ(CurrentInclusionMode(), InclusionMode::Add);
  EXPECT_EQ(window->ButtonText(CONTROL_ID_ADD_NODE), "Stop Add");
}

TEST_F(Inclusion, StopAddEndsTheModeAndTellsTheModule)
{
  ASSERT_TRUE(ToggleAddNode());
  AddNodeStatus(ADD_NODE_STATUS_LEARN_READY, 0, nullptr, 0);
  ASSERT_TRUE(ToggleAddNode());
  EXPECT_EQ(CurrentInclusionMode(), InclusionMode::None);
  EXPECT_EQ(window->ButtonText(CONTROL_ID_ADD_NODE), "Add Node");
  EXPECT_FALSE(window->ProgressVisible());
  EXPECT_EQ(window->ProgressPos(), 0);
  EXPECT_FALSE(window->AnimationRunning());
  EXPECT_EQ(LastLine(), "ZW_AddNodeToNetwork ADD_NODE_STOP");
}

TEST_F(Inclusion, ExcludingNodeSevenRemovesItsRow)
{
  NodeClass.Set(7, 0x10);
  NodeList_AddRow(7, "Binary Switch", true);
  ASSERT_TRUE(ToggleRemoveNode());
  EXPECT_EQ(window->ButtonText(CONTROL_ID_REMOVE_NODE), "Stop Remove");
  EXPECT_FALSE(window->ButtonEnabled(CONTROL_ID_ADD_NODE));
  EXPECT_EQ(window->NoticeText(), "Press Node Button Remove");
  EXPECT_FALSE(ToggleAddNode());

  const uint8_t info[] = {0x04, 0x10, 0x01};
  RemoveNodeStatus(REMOVE_NODE_STATUS_LEARN_READY, 0, nullptr, 0);
  EXPECT_EQ(LastLine(), "RNN: [REMOVE_NODE_STATUS_LEARN_READY(01)] - Waiting... (Nodeinformation length 0)");
  RemoveNodeStatus(REMOVE_NODE_STATUS_NODE_FOUND, 7, nullptr, 0);
  EXPECT_EQ(LastLine(), "RNN: [REMOVE_NODE_STATUS_NODE_FOUND(02)]  - Node found 007 (Nodeinformation length 0)");
  RemoveNodeStatus(REMOVE_NODE_STATUS_REMOVING_SLAVE, 7, info, sizeof info);
  EXPECT_EQ(LastLine(),
            "RNN: [REMOVE_NODE_STATUS_REMOVING_SLAVE(03)]  - Removing Slave Node 007 (Binary Switch)... "
            "(Nodeinformation length 3)");
  EXPECT_EQ(NodeClass.Get(7), 0);
  RemoveNodeStatus(REMOVE_NODE_STATUS_DONE, 7, info, sizeof info);
  EXPECT_EQ(
      LastLine(),
      "RNN: [REMOVE_NODE_STATUS_DONE(06)]  - Removing Node 007 (Binary Switch(10))... (Nodeinformation length 3)");
  EXPECT_TRUE(window->NodeRows().empty());
  EXPECT_EQ(window->ButtonText(CONTROL_ID_REMOVE_NODE), "Remove Node");
  EXPECT_TRUE(window->ButtonEnabled(CONTROL_ID_ADD_NODE));
  EXPECT_EQ(CurrentInclusionMode(), InclusionMode::None);
}

// A Long Range node's exclusion leaves the classic row of the same low byte (300 = 256 + 44).
TEST_F(Inclusion, ExcludingALongRangeNodeLeavesTheClassicRows)
{
  NodeClass.Set(44, 0x10);
  NodeList_AddRow(44, "Binary Switch", true);
  NodeClass.Set(300, 0x10);
  ASSERT_TRUE(ToggleRemoveNode());
  const uint8_t info[] = {0x04, 0x10, 0x01};
  RemoveNodeStatus(REMOVE_NODE_STATUS_LEARN_READY, 0, nullptr, 0);
  RemoveNodeStatus(REMOVE_NODE_STATUS_DONE, 300, info, sizeof info);
  EXPECT_EQ(RemovedNodeId.load(), 300);
  ASSERT_EQ(window->NodeRows().size(), 1u);
  EXPECT_EQ(window->NodeRows()[0].id, "044");
  EXPECT_EQ(NodeClass.Get(44), 0x10);
  EXPECT_EQ(NodeClass.Get(300), 0);
  EXPECT_EQ(CurrentInclusionMode(), InclusionMode::None);
}

TEST_F(Inclusion, ALongRangeIdInAnInclusionAddsNoClassicRow)
{
  ASSERT_TRUE(ToggleAddNode());
  const uint8_t info[] = {0x04, 0x10, 0x01};
  AddNodeStatus(ADD_NODE_STATUS_LEARN_READY, 0, nullptr, 0);
  AddNodeStatus(ADD_NODE_STATUS_ADDING_SLAVE, 300, info, sizeof info);
  AddNodeStatus(ADD_NODE_STATUS_DONE, 300, nullptr, 0);
  EXPECT_EQ(IncludedNodeId.load(), 300);
  EXPECT_TRUE(window->NodeRows().empty());
  EXPECT_EQ(NodeClass.Get(44), 0);
  EXPECT_EQ(CurrentInclusionMode(), InclusionMode::None);
}

TEST_F(Inclusion, ExclusionFailuresEndTheMode)
{
  const struct {
    uint8_t status;
    const char* line;
  } cases[] = {
      {REMOVE_NODE_STATUS_FAILED,
       "RNN: [REMOVE_NODE_STATUS_FAILED(07)]  - Remove Node failed... (Nodeinformation length 0)"},
      {0x05, "RNN: [05]  - Unknown status, stopping... (Nodeinformation length 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(ToggleRemoveNode());
    RemoveNodeStatus(c.status, 0, nullptr, 0);
    EXPECT_EQ(LastLine(), c.line);
    EXPECT_EQ(CurrentInclusionMode(), InclusionMode::None);
    EXPECT_EQ(window->ButtonText(CONTROL_ID_REMOVE_NODE), "Remove Node");
  }
}

TEST_F(Inclusion, WaitTimesOutWhileTheModeRuns)
{
  ASSERT_TRUE(ToggleAddNode());
  EXPECT_FALSE(WaitForInclusionEnd(std::chrono::milliseconds(1)));
  ASSERT_TRUE(ToggleAddNode());
  EXPECT_TRUE(WaitForInclusionEnd(std::chrono::milliseconds(1)));
}

}  // namespace
