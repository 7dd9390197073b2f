#include "ui/console/command_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

CommandLineOptions Parse(std::initializer_list<const char*> words)
{
  std::vector<const char*> argv{"kelvratools"};
  argv.insert(argv.end(), words.begin(), words.end());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

using Runs = std::vector<std::vector<std::string>>;

TEST(CommandLine, HeadlessWithRunsAndOptions)
{
  auto options = Parse({"--headless", "--simulate", "--log-dir", "/tmp/x", "--run", "init-node-list", "--run", "node",
                        "5", "--run", "press-button 7"});
  ASSERT_EQ(options.error, "");
  EXPECT_TRUE(options.headless);
  EXPECT_TRUE(options.simulate);
  EXPECT_EQ(options.simulateFile, "");
  EXPECT_EQ(options.logDir, "/tmp/x");
  EXPECT_EQ(options.runs, (Runs{{"init-node-list"}, {"node", "5"}, {"press-button", "7"}}));
}

TEST(CommandLine, ValueForms)
{
  auto options = Parse({"--port=tcp://127.0.0.1:5555", "--log-dir=logs", "--list-ports"});
  ASSERT_EQ(options.error, "");
  EXPECT_EQ(options.port, "tcp://127.0.0.1:5555");
  EXPECT_EQ(options.logDir, "logs");
  EXPECT_TRUE(options.listPorts);
  EXPECT_FALSE(options.headless);

  options = Parse({"--simulate=net.json", "--run", "node", "-3"});
  ASSERT_EQ(options.error, "");
  EXPECT_EQ(options.simulateFile, "net.json");
  EXPECT_EQ(options.runs, (Runs{{"node", "-3"}}));
}

TEST(CommandLine, ErrorsAreReported)
{
  struct Case {
    std::vector<const char*> words;
    const char* error;
  };
  const Case cases[] = {
      {{"--port"}, "--port needs a port name"},
      {{"--port", "--headless"}, "--port needs a port name"},
      {{"--log-dir"}, "--log-dir needs a directory"},
      {{"--run"}, "--run needs a command name"},
      {{"--run", "--headless"}, "--run needs a command name"},
      {{"--simulate="}, "--simulate= needs a network file name"},
      {{"--bogus"}, "unknown option: --bogus"},
      {{"stray"}, "unknown option: stray"},
      {{"--simulate", "--port", "/dev/ttyACM0"}, "--port and --simulate cannot be used together"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"kelvratools"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    auto options = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.error, c.error) << argv[1];
  }
}

TEST(CommandLine, SplitCommandWords)
{
  EXPECT_EQ(SplitCommandWords("  node\t 12 \r\n"), (std::vector<std::string>{"node", "12"}));
  EXPECT_TRUE(SplitCommandWords(" \t").empty());
}

}  // namespace
