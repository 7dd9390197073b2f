/*
 * Tests the free window functions, which forward each call to the window operations object
 * installed with SetWindowOperations. With none installed, every call does nothing, and those that
 * ask return fixed defaults: -1, cancel, OK or false. With CScopedRecordingWindow installed, the
 * calls arrive in the order they were made. The other tests cover ScreenPrint gating,
 * ReadInputLine cutting to the buffer, the progress animation cycle and the starting values of
 * shared globals.
 */
#include "ui/window_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/recording_window.h"

namespace {

TEST(WindowOperations, WithoutWindowEverythingIsANoOp)
{
  // The previous window is kept and put back at the end so later tests find their window
  // unchanged.
  auto previous = SetWindowOperations(nullptr);
  MessageList_Add("nobody sees this");
  NodeList_AddRow(3, "x", true);
  EXPECT_EQ(NodeList_FindRow(3), -1);
  InputDialogRequest request;
  EXPECT_EQ(RunInputDialog(request), DIALOG_RESULT_CANCEL);
  EXPECT_EQ(ShowMessageBox("text", "Warning"), DIALOG_RESULT_OK);
  EXPECT_EQ(PollKeyPress(), -1);
  // The buffer starts with text to prove that a failed read empties it.
  char line[8] = "junk";
  EXPECT_FALSE(ReadInputLine(line, sizeof line));
  EXPECT_STREQ(line, "");
  SetWindowOperations(previous);
}

TEST(WindowOperations, CallsReachTheWindowInOrder)
{
  CScopedRecordingWindow window;
  MessageList_Add("first");
  NodeList_AddRow(7, "Routing Slave", true);
  NodeList_SetHealthIcon(HEALTH_ICON_AMBER, 7);
  Button_SetText(CONTROL_ID_ADD_NODE, "Stop Add");
  EnableCommandButtons(false);
  EXPECT_EQ(NodeList_FindRow(7), 0);
  EXPECT_EQ(window->Calls(),
            (std::vector<std::string>{"MessageList_Add(first)", "NodeList_AddRow(7, Routing Slave, 1)",
                                      "NodeList_SetHealthIcon(2, 7)", "Button_SetText(1003, Stop Add)",
                                      "EnableCommandButtons(0)", "NodeList_FindRow(7)"}));
  EXPECT_EQ(window->NodeRows()[0].icon, HEALTH_ICON_AMBER);
  EXPECT_EQ(window->ButtonText(CONTROL_ID_ADD_NODE), "Stop Add");
  EXPECT_FALSE(window->CommandButtonsEnabled());
}

TEST(WindowOperations, ScreenPrintFollowsScreenLogging)
{
  CScopedRecordingWindow window;
  // ScreenLogging is a global, so it is set back to false afterwards, the value
  // SharedValuesStartAsDocumented expects.
  ScreenLogging = false;
  ScreenPrint("hidden %d", 1);
  EXPECT_TRUE(window->Messages().empty());
  ScreenLogging = true;
  // %% prints as one literal percent sign, giving "shown 2%".
  ScreenPrint("shown %d%%", 2);
  ScreenLogging = false;
  EXPECT_EQ(window->Messages(), std::vector<std::string>{"shown 2%"});
}

TEST(WindowOperations, ReadInputLineIsCutToTheBuffer)
{
  CScopedRecordingWindow window;
  window->ScriptInputLine("123456789012");
  // Ten bytes hold nine characters plus the terminator, so the twelve-character line keeps
  // "123456789".
  char line[10];
  ASSERT_TRUE(ReadInputLine(line, sizeof line));
  EXPECT_STREQ(line, "123456789");
}

TEST(WindowOperations, ProgressStepRestartsEveryTwentyOneTicks)
{
  // The step counter is shared state, so it is reset before and after the test. Each tick adds 5:
  // index 0 gives 5, index 19 gives 100, index 20 gives 105, and index 21 wraps back to 5, a cycle
  // of 21 ticks.
  ProgressAnimation_Reset();
  std::vector<int> positions;
  for (int i = 0; i < 22; ++i) positions.push_back(ProgressAnimation_Step());
  EXPECT_EQ(positions.front(), 5);
  EXPECT_EQ(positions[19], 100);
  EXPECT_EQ(positions[20], 105);  // shown full; the position starts again at 0
  EXPECT_EQ(positions[21], 5);
  ProgressAnimation_Reset();
}

TEST(WindowOperations, SharedValuesStartAsDocumented)
{
  // CurrentNodeId starts at 1 and ScreenLogging starts off.
  EXPECT_EQ(CurrentNodeId.load(), 1);
  EXPECT_FALSE(ScreenLogging.load());
}

}  // namespace
