/*
 * Checks how ParseCommandLine turns argument words into CommandLineOptions and how
 * SplitCommandWords breaks a typed line into words. Parse puts a program name in front, so each
 * test lists only the options, and every failure comes back as text in the error field, "" when
 * the words are taken. Run words may be given as separate words or as one quoted word, and both
 * forms end in the same runs list. A file read with --config supplies settings that the command
 * line then overrides.
 */
#include "program/command_line.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// ParseCommandLine is handed a full argv, so the program name is put first as argv[0] and the test
// words follow it.
CommandLineOptions Parse(std::initializer_list<const char*> words)
{
  std::vector<const char*> argv{"kelvratools"};
  argv.insert(argv.end(), words.begin(), words.end());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

using Runs = std::vector<std::vector<std::string>>;

TEST(CommandLine, HeadlessWithRunsAndOptions)
{
  // The words after a --run, up to the next --run, become one run, so "node", "5" is one run; the
  // single word "press-button 7" is split into two words, as the runs check shows.
  auto options = Parse({"--headless", "--simulate", "--log-dir", "/tmp/x", "--no-html", "--run", "init-node-list",
                        "--run", "node", "5", "--run", "press-button 7"});
  ASSERT_EQ(options.error, "");
  EXPECT_TRUE(options.headless);
  EXPECT_TRUE(options.simulate);
  // A bare --simulate with no =FILE leaves simulateFile empty.
  EXPECT_EQ(options.simulateFile, "");
  EXPECT_EQ(options.logDir, "/tmp/x");
  EXPECT_TRUE(options.noHtml);
  EXPECT_EQ(options.runs, (Runs{{"init-node-list"}, {"node", "5"}, {"press-button", "7"}}));
}

TEST(CommandLine, ValueForms)
{
  // Both the "--opt=value" form and the "--opt value" form are taken, as the --links check below
  // shows for the second form.
  auto options = Parse({"--port=tcp://127.0.0.1:5555", "--log-dir=logs", "--list-ports"});
  ASSERT_EQ(options.error, "");
  EXPECT_EQ(options.port, "tcp://127.0.0.1:5555");
  EXPECT_EQ(options.logDir, "logs");
  EXPECT_TRUE(options.listPorts);
  EXPECT_FALSE(options.headless);
  EXPECT_FALSE(options.linksBoth);
  EXPECT_FALSE(options.noHtml);
  EXPECT_TRUE(Parse({"--links", "both"}).linksBoth);

  // "-3" after --run is kept as a command word rather than read as an option.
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
  // An option whose value is missing, or whose next word is itself an option, is reported as
  // needing its value. --listen is refused beside --headless or --run but taken with --simulate
  // alone.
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
      // Beside the window --listen serves the dashboard; the headless runner has none.
      {{"--headless", "--listen", "127.0.0.1:8080"}, "--listen is an option of \"kelvratools serve\""},
      {{"--listen", "127.0.0.1:8080", "--run", "ping-all"}, "--listen is an option of \"kelvratools serve\""},
      {{"--simulate", "--listen", "127.0.0.1:8080"}, ""},
      // A site name is what a server database keeps for good: UTF-8, printable, 1..64 characters.
      {{"--site", "Kitchen \xE2\x9C\x93"}, ""},
      {{"--site", "caf\xE9"}, "--site: a name of 1 to 64 characters without control characters, in UTF-8"},
      {{"--site", "a\x1B[2Jb"}, "--site: a name of 1 to 64 characters without control characters, in UTF-8"},
      {{"--site",
        "a\xC2\x9B"
        "b"},
       "--site: a name of 1 to 64 characters without control characters, in UTF-8"},
      {{"--site", ""}, "--site needs a name"},
      {{"--site",
        "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
        "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
        "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
        "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"},
       ""},
      {{"--user", "kt"}, "--user is an option of \"kelvratools serve\""},
      {{"--host-name", "box.lan"}, "--host-name is an option of \"kelvratools serve\""},
      {{"--links"}, "--links needs both or one"},
      {{"--links", "all"}, "--links needs both or one"},
      {{"--links=both"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"kelvratools"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    auto options = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    // argv[1] names the case in a failure message; every case here gives at least one word.
    EXPECT_EQ(options.error, c.error) << argv[1];
  }
}

// A typed line (or a --run word) split into words; quotes keep blanks in a word.
struct SplitCase {
  const char* name;
  const char* line;
  std::vector<std::string> words;
  const char* error;  // "" when the line splits
};
class SplitCommandWordsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandWordsTest, SplitsAsAShellDoes)
{
  // Seeded with "stale" so the test proves SplitCommandWords sets error to "" on success rather
  // than leaving it untouched.
  std::string error = "stale";
  // On an unclosed quote the words come back empty, never a partial list.
  EXPECT_EQ(SplitCommandWords(GetParam().line, &error), GetParam().words);
  EXPECT_EQ(error, GetParam().error);
  // Without an error to fill the words are the same.
  EXPECT_EQ(SplitCommandWords(GetParam().line), GetParam().words);
}

// Quoted and bare pieces with no blank between them join into one word: in QuotedPartsJoin, "a b",
// c, "d e" and f give "a bcd ef". Inside double quotes a backslash escapes only a quote or another
// backslash, so \n stays two characters; outside quotes and inside single quotes backslashes are
// kept.
const SplitCase SPLIT_CASES[] = {
    {"Blanks", "  node\t 12 \r\n", {"node", "12"}, ""},
    {"OnlyBlanks", " \t", {}, ""},
    {"DoubleQuoted", R"(export-csv "/tmp/my runs.csv" 7)", {"export-csv", "/tmp/my runs.csv", "7"}, ""},
    {"SingleQuoted", "fleet-report '/tmp/a  b/fleet.html'", {"fleet-report", "/tmp/a  b/fleet.html"}, ""},
    {"QuotedPartsJoin", R"(x "a b"c'd e'f)", {"x", "a bcd ef"}, ""},
    {"EmptyQuotes", R"(x "" '')", {"x", "", ""}, ""},
    {"OtherQuoteInside", R"("it's" '"a"')", {"it's", R"("a")"}, ""},
    {"EscapesInDoubleQuotes", R"("a \"b\" \\ \n")", {R"(a "b" \ \n)"}, ""},
    {"BackslashesOutsideKept", R"(C:\logs 'x\y')", {R"(C:\logs)", R"(x\y)"}, ""},
    {"UnclosedDouble", R"(export-csv "/tmp/my runs.csv)", {}, R"(unclosed " in: export-csv "/tmp/my runs.csv)"},
    {"UnclosedSingle", "history 'x", {}, "unclosed ' in: history 'x"},
    {"EscapedQuoteDoesNotClose", R"("a\")", {}, R"(unclosed " in: "a\")"},
};
// The label becomes the test name, so each label must be unique and usable as an identifier.
INSTANTIATE_TEST_SUITE_P(Cases, SplitCommandWordsTest, ::testing::ValuesIn(SPLIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, RunWordsKeepQuotedBlanks)
{
  // Quotes are removed the same way whether they sit inside the --run word or in a separate word
  // after it.
  auto options = Parse({"--run", "export-csv \"/tmp/my runs.csv\"", "--run", "fleet-report", "'/tmp/a b.html'",
                        "--run", "health-node 5"});
  ASSERT_EQ(options.error, "");
  EXPECT_EQ(options.runs,
            (Runs{{"export-csv", "/tmp/my runs.csv"}, {"fleet-report", "/tmp/a b.html"}, {"health-node", "5"}}));
  // An unclosed quote in a run word fails the whole parse, with "--run: " put before the
  // splitter's message.
  options = Parse({"--headless", "--run", "export-csv", "\"/tmp/my runs.csv", "--yes"});
  EXPECT_EQ(options.error, "--run: unclosed \" in: \"/tmp/my runs.csv");
}

}  // namespace

namespace {

// --config FILE: its settings under the command line's; a bad line named by its number, without
// the value it holds.
TEST(CommandLine, ConfigFile)
{
  // The process id in the name keeps test processes that run at the same time from sharing one
  // file.
  const std::string file = ::testing::TempDir() + "kt_config_" + std::to_string(::getpid()) + ".conf";
  auto parse = [&](const std::string& text, std::initializer_list<const char*> words) {
    // trunc rewrites the file on each call, so a case never sees the lines of the one before.
    std::ofstream(file, std::ios::trunc) << text;
    // "serve" comes first, which sets o.serve, as the check below shows.
    std::vector<const char*> all{"serve", "--config", file.c_str()};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<const char*> argv{"kelvratools"};
    argv.insert(argv.end(), all.begin(), all.end());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  };
  // Comment lines, blank lines, and blanks around "=" or at a line's end are ignored; alert-url
  // given twice adds both values to the list instead of replacing.
  const std::string settings =
      "# alerts\n\nalert-url = http://a.example/hook\n  alert-url=https://b.example/x  \n"
      "alert-header = /etc/kt/headers\nalert-ca = /etc/kt/ca.pem\nalert-format = text\nsite = Shop\n";
  CommandLineOptions o = parse(settings, {});
  ASSERT_EQ(o.error, "");
  EXPECT_TRUE(o.serve);
  EXPECT_EQ(o.alertUrls, (std::vector<std::string>{"http://a.example/hook", "https://b.example/x"}));
  EXPECT_EQ(o.alertHeaderFile, "/etc/kt/headers");
  EXPECT_EQ(o.alertCaFile, "/etc/kt/ca.pem");
  EXPECT_EQ(o.alertFormat, "text");
  EXPECT_EQ(o.site, "Shop");
  // A command-line --alert-url replaces the file's whole list, while a key not given on the
  // command line, such as alert-header, keeps the file's value.
  o = parse(settings, {"--alert-url", "http://c.example/", "--alert-format", "chat"});
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.alertUrls, (std::vector<std::string>{"http://c.example/"}));
  EXPECT_EQ(o.alertFormat, "chat");
  EXPECT_EQ(o.alertHeaderFile, "/etc/kt/headers");

  struct Bad {
    const char* text;
    const char* error;  // after "FILE:"
  };
  // Line numbers count blank lines, so the third case's bad line is number 2. A line without "="
  // is reported as not "key = value", and a key holding a blank is reported without its name.
  // listen is an unknown key in the file.
  const Bad bad[] = {
      {"site = A\nalert-token = s3cret\n", "2: unknown key \"alert-token\""},
      {"Authorization: Bearer s3cret\n", "1: not \"key = value\""},
      {"\nAuthorization Bearer = s3cret\n", "2: unknown key"},
      {"alert-format = xml\n", "1: --alert-format needs json, text or chat"},
      {"alert-url =\n", "1: alert-url needs a value"},
      {"listen = 0.0.0.0:80\n", "1: unknown key \"listen\""},
  };
  for (const Bad& b : bad) {
    o = parse(b.text, {});
    EXPECT_EQ(o.error, file + ":" + b.error) << b.text;
    // Only the line number and key appear in the error, never the value the bad line holds.
    EXPECT_EQ(o.error.find("s3cret"), std::string::npos);
  }
  // The file is removed before the last two checks, which need none.
  std::remove(file.c_str());
  const char* missing[] = {"kelvratools", "--config", "/nonexistent/kt.conf"};
  // A config file that cannot be opened is named in the error.
  EXPECT_EQ(ParseCommandLine(3, missing).error, "/nonexistent/kt.conf: cannot be read");
  const char* twice[] = {"kelvratools", "--config=a", "--config", "b"};
  // --config is taken only once; a second one is an error, whichever form either uses.
  EXPECT_EQ(ParseCommandLine(4, twice).error, "--config given twice");
}

}  // namespace
