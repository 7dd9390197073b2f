// What the browser's message log gets from the core's lines: a report logged with its own
// newline, and the blank lines that space out a terminal, show no blank lines.
#include <gtest/gtest.h>

#include <sstream>

#include "ui/web/web_events.h"
#include "ui/web/web_window.h"

namespace {

TEST(WebWindowLog, NoBlankLinesBetweenMessages)
{
  struct Case {
    bool console;  // console text rather than a message-list line
    const char* text;
  };
  const Case cases[] = {
      {false, "11:02:03.004 Node 005 says METER REPORT (singlecast)\n\n"},
      {true, "\n"},
      {false, "11:02:03.010 Node 006 says METER REPORT (singlecast)\r\n"},
      {true, "\n\nPowerLevelTestManager result:\n"},
      {false, "11:02:04.000 Health test: done"},
  };
  std::ostringstream out;
  CWebEvents events;
  CWebWindow window(out, events);
  for (const Case& c : cases) {
    if (c.console)
      window.ConsoleText_Write(c.text);
    else
      window.MessageList_Add(c.text);
  }
  const std::vector<std::string> expected = {"11:02:03.004 Node 005 says METER REPORT (singlecast)",
                                             "11:02:03.010 Node 006 says METER REPORT (singlecast)",
                                             "PowerLevelTestManager result:", "11:02:04.000 Health test: done"};
  EXPECT_EQ(window.LogLines(100), expected);
}

}  // namespace
