// Console window operations and the runner's refusals, without a link.
#include "ui/console/console_window.h"
#include "ui/console/headless_runner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Console window over an output buffer and a pipe holding the user's typing.
class ConsoleWindowTest : public ::testing::Test {
 protected:
  // Replaces the fixture's window with one that reads typed lines from a fresh pipe, so call it
  // before anything else is set on the window: settings on the old window are lost. The write end
  // is closed once the text is in, so the reader sees the end of input right after the last line.
  void Type(const std::string& text)
  {
    // A failing ASSERT here only returns from Type, not from the test; the test then goes on with
    // the window that has no reader.
    ASSERT_EQ(::pipe(fds), 0);
    // Nothing reads the pipe yet, so the whole text has to fit in the pipe's buffer, or this write
    // would block.
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), (ssize_t)text.size());
    ::close(fds[1]);
    reader = std::make_unique<CLineReader>(fds[0]);
    window = std::make_unique<CConsoleWindow>(out, reader.get());
  }
  void TearDown() override
  {
    // The write end was already closed in Type; fds stays -1 when Type was never called, so
    // nothing is closed then.
    if (fds[0] >= 0) ::close(fds[0]);
  }

  int fds[2] = {-1, -1};
  std::ostringstream out;
  std::unique_ptr<CLineReader> reader;
  // With no reader, the window has no typed input; tests that skip Type rely only on queued
  // answers.
  std::unique_ptr<CConsoleWindow> window = std::make_unique<CConsoleWindow>(out, nullptr);
};

// Each message ends up with exactly one trailing newline: "plain" gains one, "…001\n" keeps its
// own, and "two\nlines\n\n" keeps its inner empty line. ScrollLine adds nothing to the output.
TEST_F(ConsoleWindowTest, MessageListLinesPrintedOnceWithoutTheirNewline)
{
  window->MessageList_Add("20261216-07.00.00.000 SUC ID 001\n");
  window->MessageList_Add("plain");
  window->MessageList_Add("two\nlines\n\n");
  window->MessageList_ScrollLine();
  EXPECT_EQ(out.str(), "20261216-07.00.00.000 SUC ID 001\nplain\ntwo\nlines\n\n");
}

// The core's console text (pieces of lines: "Try levels", progress dots) reaches the
// output unchanged and in order with the message-list lines, through the installed window.
TEST_F(ConsoleWindowTest, CoreConsoleTextPrintedUnchangedInOrder)
{
  // Installed globally so the free ConsoleText_ and MessageList_ functions reach it. The previous
  // operations are restored at the end so other tests do not write into this stream.
  std::shared_ptr<CConsoleWindow> installed = std::make_shared<CConsoleWindow>(out, nullptr);
  std::shared_ptr<CWindowOperations> previous = SetWindowOperations(installed);
  // No newline is added between pieces: "Try levels: 9." is followed directly by the stamped line.
  ConsoleText_Printf("\n\nTest Power Level between source %u to dest. %u.", 4u, 6u);
  ConsoleText_Printf("\nTry levels: %u", 9u);
  ConsoleText_Write(".");
  MessageList_Add("20261216-07.00.00.000 PowerLevel 004-006\n");
  ConsoleText_Write("\n");
  // Text written after StopOutput is dropped, so "after the end" never reaches the output.
  installed->StopOutput();
  ConsoleText_Write("after the end");
  SetWindowOperations(previous);
  EXPECT_EQ(out.str(),
            "\n\nTest Power Level between source 4 to dest. 6.\nTry levels: 9."
            "20261216-07.00.00.000 PowerLevel 004-006\n\n");
}

// On a terminal the progress line is updated in place; any other line wipes it first (it is
// drawn again by the next progress), so no log line starts glued to it.
TEST_F(ConsoleWindowTest, TerminalProgressIsWipedBeforeEveryOtherLine)
{
  // Errors and progress go to the same stream and are marked as a terminal, so the carriage
  // returns and erase-line sequences become visible in out.
  window->SetErrorStream(out, true);
  window->Progress_Show("Health test: node 1 of 2 (002), round 1 of 6, 0:07 elapsed, time left: estimating");
  window->MessageList_Add("20261216-07.00.07.000 Frame 1\n");
  window->Progress_Show("Health test: node 1 of 2 (002), round 1 of 6, 0:07 elapsed, time left: estimating");
  window->PrintError("refused");
  // The progress line was already wiped by PrintError, so this line is printed without a wipe.
  window->PrintLine("plain");
  EXPECT_EQ(out.str(),
            "\rHealth test: node 1 of 2 (002), round 1 of 6, 0:07 elapsed, time left: estimating\033[K"
            "\r\033[K20261216-07.00.07.000 Frame 1\n"
            "\rHealth test: node 1 of 2 (002), round 1 of 6, 0:07 elapsed, time left: estimating\033[K"
            "\r\033[Krefused\nplain\n");
}

TEST_F(ConsoleWindowTest, NodeListKeptAndPrinted)
{
  window->NodeList_AddRow(1, "Static Controller", true);
  window->NodeList_AddRow(7, "Binary Switch", false);
  window->NodeList_SetHealthIcon(HEALTH_ICON_RED, 7);
  // Rows are counted from 0: node 7 was added second, so its row is 1.
  EXPECT_EQ(window->NodeList_FindRow(7), 1);
  window->PrintNodeList();
  EXPECT_NE(out.str().find("\n007  Binary Switch"), std::string::npos);
  EXPECT_NE(out.str().find("FALSE      RED\n"), std::string::npos) << out.str();
  window->NodeList_RemoveNode(1);
  ASSERT_EQ(window->NodeRows().size(), 1u);
  EXPECT_EQ(window->NodeRows()[0].id, "007");
}

TEST_F(ConsoleWindowTest, DialogsTakeQueuedAnswersThenTyping)
{
  // The queued answers fill Source and Level; typed lines then fill the rest: "5" for Destination
  // and an empty line for Frames. The over-long line and "last" are left for ReadInputLine.
  Type("5\n\n" + std::string(CONSOLE_MAX_LINE_LENGTH + 10, '9') + "\nlast\n");
  window->QueueAnswers({"3", "High"});
  InputDialogRequest request;
  request.caption = "Power level test";
  request.fields = {{1047, "Source", "", {}, 0},
                    {1052, "Level", "", {"Normal", "High"}, 0},
                    {1048, "Destination", "", {}, 0},
                    {1049, "Frames", "10", {}, 0}};
  EXPECT_EQ(window->RunInputDialog(request), DIALOG_RESULT_OK);
  EXPECT_EQ(request.fields[0].text, "3");
  // "High" is the second choice, so its index is 1.
  EXPECT_EQ(request.fields[1].selected, 1);
  EXPECT_EQ(request.fields[2].text, "5");
  EXPECT_EQ(request.fields[3].text, "10") << "an empty line keeps the default";

  char buffer[4];
  EXPECT_TRUE(window->ReadInputLine(buffer, sizeof buffer)) << "the over-long line is skipped";
  // Four bytes hold three characters and the terminator, so "last" is cut to "las".
  EXPECT_STREQ(buffer, "las") << "cut to the buffer";
  // At the end of input the read fails and the buffer is left empty.
  EXPECT_FALSE(window->ReadInputLine(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(window->RunInputDialog(request), DIALOG_RESULT_CANCEL) << "no input left";
  EXPECT_EQ(window->PollKeyPress(), -1);
  EXPECT_NE(out.str().find("Input line too long, ignored"), std::string::npos);
}

TEST_F(ConsoleWindowTest, ChoiceThatIsNotOfferedCancels)
{
  // "Loud" is not among the field's choices, so the dialog is cancelled.
  window->QueueAnswers({"Loud"});
  InputDialogRequest request;
  request.fields = {{1052, "Level", "", {"Normal", "High"}, 0}};
  EXPECT_EQ(window->RunInputDialog(request), DIALOG_RESULT_CANCEL);
  EXPECT_EQ(window->ShowMessageBox("Done", "KelvraTools"), DIALOG_RESULT_OK);
  EXPECT_NE(out.str().find("KelvraTools: Done\n"), std::string::npos);
}

TEST_F(ConsoleWindowTest, CommandButtonsFollowEnableCommandButtons)
{
  window->EnableCommandButtons(false);
  EXPECT_FALSE(window->IsControlEnabled(CONTROL_ID_ADD_NODE));
  // Any command-button ID is covered by EnableCommandButtons, not only the named constants.
  EXPECT_FALSE(window->IsControlEnabled(1035));
  EXPECT_TRUE(window->IsControlEnabled(CONTROL_ID_INCOMING_FRAMES)) << "check boxes are not touched";
  EXPECT_TRUE(window->IsControlEnabled(CONTROL_ID_SCREEN_LOGGING));
  window->EnableCommandButtons(true);
  window->Button_Enable(CONTROL_ID_REMOVE_NODE, false);
  EXPECT_TRUE(window->IsControlEnabled(CONTROL_ID_ADD_NODE));
  EXPECT_FALSE(window->IsControlEnabled(CONTROL_ID_REMOVE_NODE));
}

// Every case is refused before its command runs, so no link is needed.
TEST_F(ConsoleWindowTest, RunnerRefusals)
{
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case cases[] = {
      {{"frobnicate"}, "Unknown command: frobnicate (\"help\" lists the commands)"},
      {{"node"}, "node: missing argument N"},
      {{"node", "abc"}, "node: N must be a number, not \"abc\""},
      {{"node", "12x"}, "node: N must be a number, not \"12x\""},
      {{"node", "0"}, "node: N must be 1..232 or 256..4000, not 0"},
      {{"node", "-5"}, "node: N must be 1..232 or 256..4000, not -5"},
      {{"node", "0xE9"}, "node: N must be 1..232 or 256..4000, not 0xE9"},
      {{"node", "0x10100"}, "node: N must be 1..232 or 256..4000, not 0x10100"},
      {{"node", "99999999999999999999999"}, "node: N must be a number, not \"99999999999999999999999\""},
      {{"nodes", "1"}, "nodes: too many arguments"},
      {{"press-button", "5"}, "press-button: only with --simulate"},
      {{"add-node", "5"}, "Pressing a node's button needs --simulate"},
      {{"remove-node"}, "remove-node: refused, the command is disabled"},
      {{"version"}, "version: refused, the command is disabled"},
  };
  ConsoleSession session;
  session.window = window.get();
  CHeadlessRunner runner(session);
  // Every command button is disabled, then add-node alone is enabled again. This makes remove-node
  // and version fail the enabled check, while add-node gets past it and is refused for lacking
  // --simulate.
  window->EnableCommandButtons(false);
  window->Button_Enable(CONTROL_ID_ADD_NODE, true);
  for (const Case& c : cases) {
    // The output is cleared for each case, and only its first line is compared.
    out.str("");
    EXPECT_FALSE(runner.RunCommand(c.words)) << c.words[0];
    EXPECT_EQ(out.str().substr(0, out.str().find('\n')), c.message);
  }
}

}  // namespace
