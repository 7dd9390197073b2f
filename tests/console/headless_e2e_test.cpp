// The headless program run in-process against the built-in simulator.
#include "link/serial.h"
#include "tests/fixtures/test_paths.h"
#include "services/logging.h"
#include "tests/fixtures/pty_peer.h"
#include "ui/console/headless_main.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <filesystem>
#include <map>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class HeadlessRun : public ::testing::Test {
 protected:
  void SetUp() override
  {
    logDir = fs::temp_directory_path() / ("kt_headless_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(logDir);
    fs::create_directories(logDir);
  }
  void TearDown() override { fs::remove_all(logDir); }

  // Runs kelvratools with these words; `input` is what standard input holds.
  int Run(std::vector<std::string> words, const std::string& input = "")
  {
    words.insert(words.begin(), {"kelvratools", "--log-dir", logDir.string()});
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), (ssize_t)input.size());
    ::close(fds[1]);
    std::ostringstream out, err;
    int status = RunHeadless(ParseCommandLine(static_cast<int>(argv.size()), argv.data()), out, fds[0], err);
    ::close(fds[0]);
    output = out.str();
    errors = err.str();
    return status;
  }

  std::vector<std::string> Lines(const std::string& text) const
  {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string LogFileText() const
  {
    for (const auto& entry : fs::directory_iterator(logDir))
      if (entry.path().filename().string().rfind("log_pts_", 0) == 0) {
        std::ifstream in(entry.path());
        return std::string(std::istreambuf_iterator<char>(in), {});
      }
    return "";
  }

  bool Has(const std::string& line) const { return output.find(line) != std::string::npos; }
  bool HasError(const std::string& line) const { return errors.find(line) != std::string::npos; }

  fs::path logDir;
  std::string output;  // standard output: the results
  std::string errors;  // standard error: refusals and failures
};

const std::regex STAMPED(R"(^\d{8}-\d{2}\.\d{2}\.\d{2}\.\d{3} .*)");
constexpr size_t STAMP_LENGTH = 22;  // "20261216-07.38.26.918 "

TEST_F(HeadlessRun, InitNodeListStartsUpAndLogsEveryStampedLineOnce)
{
  ASSERT_EQ(Run({"--headless", "--simulate", "--run", "init-node-list"}), HEADLESS_EXIT_OK) << output;

  std::vector<std::string> lines = Lines(output);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Kelvratoolbox Ver. 0.0.6.0a - System started");
  EXPECT_EQ(lines[1].rfind("Using serial port /dev/pts/", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("Z-Wave ", 0), 0u) << lines[2];
  EXPECT_TRUE(Has(" SUC ID 001\n"));
  EXPECT_TRUE(Has(" Device HomeID C0FFEE01, NodeID 001\n"));
  EXPECT_TRUE(Has(" Device is "));
  EXPECT_TRUE(Has(" Listening nodes registered 10\n"));
  EXPECT_TRUE(Has(" NetworkManagement_Init: Essential functionality supported\n"));
  for (unsigned node = 1; node <= 12; ++node) {
    char text[16];
    std::snprintf(text, sizeof text, " Node %03u ", node);
    EXPECT_TRUE(Has(text)) << text;
  }

  // Every stamped line shown is in the log file, once each and in order (the file's
  // line and the screen's line are stamped separately, so compare the messages); the
  // unstamped banner is not.
  std::string log = LogFileText();
  auto messages = [](const std::vector<std::string>& all) {
    std::vector<std::string> result;
    for (const std::string& line : all)
      if (std::regex_match(line, STAMPED)) result.push_back(line.substr(STAMP_LENGTH));
    return result;
  };
  EXPECT_EQ(messages(Lines(log)), messages(lines));
  EXPECT_EQ(Lines(log).size(), messages(lines).size());
  EXPECT_EQ(log.find("Kelvratoolbox"), std::string::npos);
  // The console prints the message list itself; the logger's own echo would repeat
  // every stamped line on standard output.
  EXPECT_FALSE(TheLogging().StdoutEcho());
}

TEST_F(HeadlessRun, InclusionWaitsForTheModuleAndExclusionRemovesTheRow)
{
  ASSERT_EQ(Run({"--headless", "--simulate", "--run", "add-node", "--run", "press-button", "13", "--run", "nodes",
                 "--run", "remove-node", "13", "--yes"}),
            HEADLESS_EXIT_OK)
      << output;
  EXPECT_TRUE(Has("ADD_NODE_STATUS_DONE"));
  EXPECT_TRUE(Has("\n013  Binary Switch"));
  EXPECT_TRUE(Has("REMOVE_NODE_STATUS_DONE"));
}

TEST_F(HeadlessRun, CommandsFromInputReportEachFailure)
{
  const std::string input =
      "# comment\n"
      "node 5\n"
      "node 233\n"
      "node five\n"
      "version extra\n"
      "frobnicate\n"
      "\n" +
      std::string(2000, 'x') + "\n" + "nodes\n";
  EXPECT_EQ(Run({"--headless", "--simulate"}, input), HEADLESS_EXIT_COMMAND_FAILED);
  EXPECT_TRUE(Has("Current Node ID:005\n"));
  EXPECT_TRUE(HasError("node: N must be 1..232 or 256..4000, not 233\n"));
  EXPECT_TRUE(HasError("node: N must be a number, not \"five\"\n"));
  EXPECT_TRUE(HasError("version: too many arguments\n"));
  EXPECT_TRUE(HasError("Unknown command: frobnicate"));
  EXPECT_TRUE(HasError("Input line too long, ignored\n"));
  EXPECT_EQ(errors.find("Current Node ID"), std::string::npos) << "results stay on standard output";
  EXPECT_TRUE(Has("\n012  Meter")) << "commands after the failures still run";
}

TEST_F(HeadlessRun, RunListStopsAtTheFirstFailure)
{
  EXPECT_EQ(Run({"--headless", "--simulate", "--run", "node", "200", "--run", "nodes"}),
            HEADLESS_EXIT_COMMAND_FAILED);
  EXPECT_TRUE(Has("Node 200 is not in the node list\n"));
  EXPECT_FALSE(Has("\n012  Meter")) << "the command after the failure ran";
}

// A --run list is checked whole before anything starts: a mistake in its last entry must
// not be found only after the earlier ones have run for minutes.
struct RunListCase {
  const char* name;
  std::vector<std::string> words;
  const char* refusal;  // on standard error
};

void PrintTo(const RunListCase& c, std::ostream* out) { *out << c.name; }

class HeadlessRunListRefused : public HeadlessRun, public ::testing::WithParamInterface<RunListCase> {};

TEST_P(HeadlessRunListRefused, BeforeAnythingStarts)
{
  const RunListCase& c = GetParam();
  EXPECT_EQ(Run(c.words), HEADLESS_EXIT_START_FAILED) << output;
  EXPECT_EQ(errors, std::string("kelvratools: ") + c.refusal + "\n");
  EXPECT_EQ(output, "") << "something started";
  EXPECT_TRUE(fs::is_empty(logDir));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlessRunListRefused,
    ::testing::Values(
        RunListCase{"UnknownThird",
                    {"--headless", "--simulate", "--run", "version", "--run", "health-full", "--run", "frobnicate"},
                    "--run 3: Unknown command: frobnicate (\"help\" lists the commands)"},
        RunListCase{"OutOfRange",
                    {"--headless", "--simulate", "--run", "node", "5", "--run", "node", "4001"},
                    "--run 2: node: N must be 1..232 or 256..4000, not 4001"},
        RunListCase{"NotANumber",
                    {"--headless", "--simulate", "--run", "health-node", "five"},
                    "--run 1: health-node: N must be a number, not \"five\""},
        RunListCase{"Missing",
                    {"--headless", "--simulate", "--run", "nodes", "--run", "power-test", "2", "3"},
                    "--run 2: power-test: missing argument LEVEL"},
        RunListCase{"TooMany",
                    {"--headless", "--simulate", "--run", "version", "extra"},
                    "--run 1: version: too many arguments"},
        RunListCase{"NeedsSimulator",
                    {"--headless", "--port", "/dev/null", "--run", "nodes", "--run", "press-button", "5"},
                    "--run 2: press-button: only with --simulate"}),
    [](const auto& info) { return std::string(info.param.name); });

// --log-dir: a missing folder is made with its parents; one that cannot be made or
// written refuses the start at once, naming the folder and the system's reason.
TEST_F(HeadlessRun, MissingLogFolderIsCreatedWithItsParents)
{
  const fs::path nested = logDir / "site-7" / "2026" / "logs";
  ASSERT_EQ(Run({"--headless", "--simulate", "--log-dir", nested.string(), "--run", "version"}), HEADLESS_EXIT_OK)
      << output << errors;
  bool logged = false;
  for (const auto& entry : fs::directory_iterator(nested))
    logged = logged || entry.path().filename().string().rfind("log_pts_", 0) == 0;
  EXPECT_TRUE(logged);
}

struct LogFolderCase {
  const char* name;
  std::string (*folder)(const fs::path& workDir);  // makes the situation, returns --log-dir
  const char* problem;                             // after "log folder <folder> "; the reason follows
};

void PrintTo(const LogFolderCase& c, std::ostream* out) { *out << c.name; }

std::string RegularFile(const fs::path& workDir)
{
  std::ofstream(workDir / "plain") << "x";
  return (workDir / "plain").string();
}

std::string UnderARegularFile(const fs::path& workDir) { return RegularFile(workDir) + "/logs"; }

// Exists, but no file can be made in it, whoever runs the test (root included).
std::string ProcFolder(const fs::path&) { return "/proc"; }

class HeadlessLogFolderRefused : public HeadlessRun, public ::testing::WithParamInterface<LogFolderCase> {};

TEST_P(HeadlessLogFolderRefused, AtOnceNamingFolderAndReason)
{
  const LogFolderCase& c = GetParam();
  const std::string folder = c.folder(logDir);
  EXPECT_EQ(Run({"--headless", "--simulate", "--log-dir", folder, "--run", "version"}), HEADLESS_EXIT_START_FAILED);
  const std::string expected = "kelvratools: log folder " + folder + " " + c.problem + ": ";
  EXPECT_EQ(errors.rfind(expected, 0), 0u) << errors;
  EXPECT_GT(errors.size(), expected.size() + 1) << "no reason given: " << errors;
  EXPECT_EQ(output, "") << "something started";
}

INSTANTIATE_TEST_SUITE_P(Cases, HeadlessLogFolderRefused,
                         ::testing::Values(LogFolderCase{"IsARegularFile", RegularFile, "cannot be created"},
                                           LogFolderCase{"UnderARegularFile", UnderARegularFile, "cannot be created"},
                                           LogFolderCase{"NoFileCanBeMade", ProcFolder, "cannot be written"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing runs, prints or is opened after a start that failed; the reason is on standard error.
TEST_F(HeadlessRun, PortThatCannotOpenRunsNothing)
{
  EXPECT_EQ(Run({"--headless", "--port", (logDir / "no-such-tty").string(), "--run", "version", "--run", "nodes"}),
            HEADLESS_EXIT_START_FAILED);
  EXPECT_TRUE(Has("Com Port Error!\n"));
  EXPECT_FALSE(HasError("version:")) << errors;
  EXPECT_FALSE(Has("Listenning")) << output;  // no node list header
  EXPECT_FALSE(fs::exists(logDir / "kelvra.db"));
}

// Whatever keeps a port from opening, "Com Port Error!" is followed by the reason and what
// to try, stamped in the message list and the log, and on standard error.
struct PortFailureCase {
  const char* name;
  // Makes the situation; returns the port name. `holder` keeps what must live meanwhile.
  std::string (*port)(const fs::path& workDir, std::shared_ptr<void>& holder);
  const char* reason;  // follows "<port>: " or "<port> "
};

void PrintTo(const PortFailureCase& c, std::ostream* out) { *out << c.name; }

std::string MissingPort(const fs::path& workDir, std::shared_ptr<void>&) { return (workDir / "ttyACM9").string(); }
std::string DirectoryPort(const fs::path& workDir, std::shared_ptr<void>&) { return workDir.string(); }
std::string NullPort(const fs::path&, std::shared_ptr<void>&) { return "/dev/null"; }

// A pseudo-terminal that another opening holds.
std::string BusyPort(const fs::path&, std::shared_ptr<void>& holder)
{
  auto peer = std::make_shared<PtyPeer>();
  SerialHandle held = CSerial::OpenPort(peer->Path().c_str(), 0);
  std::string path = peer->Path();
  holder = std::shared_ptr<void>(new int(held), [peer](void* fd) {
    CSerial::ClosePort(*static_cast<int*>(fd));
    delete static_cast<int*>(fd);
  });
  return path;
}

// A loopback port that was just free: nothing listens on it.
std::string TcpNoListener(const fs::path&, std::shared_ptr<void>&)
{
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

std::string TcpBadPort(const fs::path&, std::shared_ptr<void>&) { return "tcp://127.0.0.1:99999"; }

class HeadlessPortFailure : public HeadlessRun, public ::testing::WithParamInterface<PortFailureCase> {};

TEST_P(HeadlessPortFailure, ComPortErrorIsFollowedByTheReason)
{
  const PortFailureCase& c = GetParam();
  std::shared_ptr<void> holder;
  const std::string port = c.port(logDir, holder);
  ::testing::internal::CaptureStderr();  // the start-up writes to the process's standard error
  EXPECT_EQ(Run({"--headless", "--port", port, "--run", "version"}), HEADLESS_EXIT_START_FAILED);
  const std::string standardError = ::testing::internal::GetCapturedStderr();

  const std::vector<std::string> lines = Lines(output);
  auto error = std::find(lines.begin(), lines.end(), "Com Port Error!");
  ASSERT_NE(error, lines.end()) << output;
  ASSERT_NE(error + 1, lines.end()) << output;
  const std::string reason = error[1].size() > STAMP_LENGTH ? error[1].substr(STAMP_LENGTH) : "";
  EXPECT_TRUE(std::regex_match(error[1], STAMPED)) << error[1];
  EXPECT_EQ(reason.rfind(port, 0), 0u) << reason;
  EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  EXPECT_EQ(standardError, "kelvratools: " + reason + "\n");
  std::string log;
  for (const auto& entry : fs::directory_iterator(logDir))
    if (entry.path().filename().string().rfind("log_", 0) == 0)
      log += (std::ostringstream() << std::ifstream(entry.path()).rdbuf()).str();
  EXPECT_NE(log.find(" " + reason + "\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlessPortFailure,
    ::testing::Values(
        PortFailureCase{"Missing", MissingPort, ": No such file or directory - is the stick plugged in?"},
        PortFailureCase{"Directory", DirectoryPort, ": Is a directory - give the stick's device"},
        PortFailureCase{"NotASerialPort", NullPort, ": not a serial port"},
        PortFailureCase{"Busy", BusyPort, " is busy: another program has it open"},
        PortFailureCase{"TcpNothingListens", TcpNoListener, ": Connection refused - nothing listens on that port"},
        PortFailureCase{"TcpBadPort", TcpBadPort, ": not tcp://HOST:PORT with a port 1..65535"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessRun, CommandLineErrorsAndBadNetworkFile)
{
  EXPECT_EQ(Run({"--headless", "--simulate", "--port", "/dev/ttyACM0"}), HEADLESS_EXIT_START_FAILED);
  EXPECT_TRUE(HasError("--port and --simulate cannot be used together"));
  EXPECT_TRUE(output.empty()) << output;

  std::ofstream(logDir / "bad.json") << "{ not json";
  EXPECT_EQ(Run({"--headless", "--simulate=" + (logDir / "bad.json").string()}), HEADLESS_EXIT_START_FAILED);
  EXPECT_TRUE(HasError("Simulator: ")) << errors;
  EXPECT_TRUE(HasError("bad.json")) << errors;
}

}  // namespace

namespace {

struct RefusalCase {
  const char* name;
  std::vector<std::string> command;  // the words after --run
  const char* refusal;               // the line that says why
  const char* neverSent;             // a line that only appears once something was sent
  bool byTheListCheck = false;       // refused with the --run list, before the start
};

class HeadlessRefusal : public HeadlessRun, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HeadlessRefusal, NonsenseIsRefusedBeforeAnythingIsSent)
{
  const RefusalCase& c = GetParam();
  std::vector<std::string> words = {"--headless", "--simulate", "--run"};
  words.insert(words.end(), c.command.begin(), c.command.end());
  EXPECT_EQ(Run(words), c.byTheListCheck ? HEADLESS_EXIT_START_FAILED : HEADLESS_EXIT_COMMAND_FAILED) << output;
  EXPECT_TRUE(c.byTheListCheck ? errors.find(c.refusal) != std::string::npos : Has(c.refusal)) << output << errors;
  EXPECT_FALSE(Has(c.neverSent)) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HeadlessRefusal,
    ::testing::Values(
        RefusalCase{"PowerTestToItself",
                    {"power-test", "3", "3", "6", "10"},
                    "source and destination are both node 003",
                    "Power level test result"},
        RefusalCase{"ManagerRepeaterIsADestination",
                    {"power-manager", "3", "3", "7"},
                    "repeater 003 is also a destination",
                    "PowerLevelTestManager result"},
        RefusalCase{"ManagerNodeNotInTheNetwork",
                    {"power-manager", "3", "50", "7"},
                    "node 050 is not in the network",
                    "PowerLevelTestManager result"},
        RefusalCase{"LwrRepeaterAboveTheNodeIds",
                    {"inject-lwr", "266", "0", "0"},
                    "inject-lwr: repeater \"266\" is not a node ID 1..232",
                    "Inject new LWR for",
                    true},
        RefusalCase{"LwrWithoutItsSpeed",
                    {"inject-lwr", "5", "0"},
                    "inject-lwr: missing the speed",
                    "Inject new LWR for",
                    true},
        RefusalCase{"LwrSpeedOutOfRange",
                    {"inject-lwr", "5", "0", "4"},
                    "inject-lwr: speed must be 0..3",
                    "Inject new LWR for",
                    true},
        RefusalCase{"LinkTestToItself", {"link-test", "3", "3"}, "A and B are both node 003", "Link 003->003"},
        RefusalCase{"HealthOfAnUnknownNode",
                    {"health-node", "50"},
                    "node 050 is not in the network",
                    "Z-Wave Network Health for Node"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The demo house's link 1-5 is one-sided; node 9 is asleep, node 7 unplugged.
TEST_F(HeadlessRun, LinkTestMeasuresEachDirectionAndNamesTheWeakerOne)
{
  ASSERT_EQ(Run({"--headless", "--simulate", "--run", "link-test", "1", "5", "--run", "link-test", "9", "1", "5",
                 "--run", "link-test", "1", "7"}),
            HEADLESS_EXIT_OK)
      << output << errors;
  EXPECT_TRUE(Has("Link 001->005: holds to -2 dB (10/10 at -2, ")) << output;
  EXPECT_TRUE(Has("Link 005->001: holds only at normal power (10/10 at normal, ")) << output;
  EXPECT_TRUE(Has("Link 001-005: weaker direction 005->001\n")) << output;
  EXPECT_TRUE(Has("Link 009->001: not measured: node 009 is asleep (a battery node)\n")) << output;
  EXPECT_TRUE(Has("Link 001->009: not measured: node 009 is asleep (a battery node)\n")) << output;
  EXPECT_TRUE(Has("Link 009-001: weaker direction not known (neither direction measured)\n")) << output;
  EXPECT_TRUE(Has("Link 001->007: fails at normal power (0/10)\n")) << output;
  EXPECT_TRUE(
      Has("Link 007->001: not measured: node 007 did not acknowledge the test request at normal power "
          "(unplugged or out of reach)\n"))
      << output;
  // Each run is kept in the store.
  ASSERT_EQ(Run({"--headless", "--run", "runs"}), HEADLESS_EXIT_OK);
  const std::regex stored(R"(\n +\d+ +\S+ \S+ +link-test)");
  EXPECT_EQ(std::distance(std::sregex_iterator(output.begin(), output.end(), stored), std::sregex_iterator()), 3)
      << output;
}

// A direction 3 dB or more weaker than its previous stored measurement is warned of right
// after its line, by link-test and by the health test's link search alike. The first run
// is of the demo house with node 005's answers strong, the next of the demo house itself.
TEST_F(HeadlessRun, ADirectionWeakerThanItsStoredMeasurementIsWarnedOfAfterItsLine)
{
  nlohmann::json house;
  std::ifstream(std::string(TestNetworksDir()) + "/demo-house.json") >> house;
  for (nlohmann::json& link : house["links"])
    if (link["a"] == 1 && link["b"] == 5) link["margin"] = {4, 9};
  const fs::path strong = logDir / "strong-answers.json";
  std::ofstream(strong) << house.dump();
  ASSERT_EQ(Run({"--headless", "--simulate=" + strong.string(), "--run", "link-test", "1", "5"}), HEADLESS_EXIT_OK)
      << output << errors;
  ASSERT_FALSE(Has("DRIFT")) << output;
  ASSERT_EQ(Run({"--headless", "--simulate", "--links", "both", "--run", "link-test", "1", "5", "--run", "node", "5",
                 "--run", "health-node"}),
            HEADLESS_EXIT_OK)
      << output << errors;
  const std::regex warned(
      R"(Link 005->001: holds only at normal power \([^\n]*\)\n(\S+ )?Link 005->001: ([0-9]) dB weaker )"
      R"(than on \d{4}-\d\d-\d\d \d\d:\d\d \(-([0-9]) dB then\) - DRIFT\n)");
  std::smatch first;
  ASSERT_TRUE(std::regex_search(output, first, warned)) << output;
  EXPECT_EQ(first[2], first[3]);  // it held only at normal power: the loss is the earlier margin
  // The health test's search compares with link-test's measurement just made: no drift again.
  const std::string after = first.suffix();
  EXPECT_FALSE(std::regex_search(after, warned)) << output;
  EXPECT_NE(after.find("Links of the route to node 005, both ways:"), std::string::npos) << output;
  // The controller's direction did not change.
  EXPECT_FALSE(std::regex_search(output, std::regex(R"(Link 001->005: \d+ dB weaker)"))) << output;
}

// With --links both, each hop of a node's route is searched both ways after its rounds: the
// figures follow the node's block on screen and in every report, the NH stays as it is.
TEST_F(HeadlessRun, LinksBothPutsEachDirectionAfterTheNodeBlockAndInTheReports)
{
  ASSERT_EQ(Run({"--headless", "--simulate", "--links", "both", "--run", "node", "5", "--run", "health-node", "--run",
                 "node", "7", "--run", "health-node", "--run", "explain", "5"}),
            HEADLESS_EXIT_OK)
      << output << errors;
  std::vector<std::string> shown;
  for (const std::string& line : Lines(output))
    shown.push_back(line.size() > STAMP_LENGTH ? line.substr(STAMP_LENGTH) : line);
  const auto nhs = std::find(shown.begin(), shown.end(), "NHS = YELLOW");
  ASSERT_NE(nhs, shown.end()) << output;
  ASSERT_GE(shown.end() - nhs, 6);
  EXPECT_EQ(nhs[2], "Links of the route to node 005, both ways:");
  EXPECT_EQ(nhs[3].rfind("Link 001->005: holds to -2 dB (10/10 at -2, ", 0), 0u) << nhs[3];
  EXPECT_EQ(nhs[4].rfind("Link 005->001: holds only at normal power (10/10 at normal, ", 0), 0u) << nhs[4];
  EXPECT_EQ(nhs[5], "Link 001-005: weaker direction 005->001");
  EXPECT_TRUE(Has("Summary: Node 005 NH 07 YELLOW\n")) << output;
  EXPECT_TRUE(Has(" Summary: Node 005: link 005->001 holds only at normal power\n")) << output;
  // An unplugged node has no working route to search.
  EXPECT_TRUE(
      Has("Links of the route to node 007, both ways: not measured: no frame of the last round got through (no "
          "working route)\n"))
      << output;
  EXPECT_TRUE(Has("  the link 005->001 holds only at normal power: the node's answers have no margin\n")) << output;
  EXPECT_TRUE(Has("  the link 001->005 holds to -2 dB\n")) << output;

  // The first test's report: node 005's block ends with the same lines; JSON and HTML name the weaker direction.
  std::vector<fs::path> reports;
  for (const auto& entry : fs::directory_iterator(logDir))
    if (entry.path().extension() == ".txt" &&
        entry.path().filename().string().rfind("Z-Wave Network Health_", 0) == 0)
      reports.push_back(entry.path());
  std::sort(reports.begin(), reports.end());
  ASSERT_EQ(reports.size(), 2u);
  auto read = [](const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string text = read(reports[0]);
  const size_t links = text.find("\nLinks of the route to node 005, both ways:\nLink 001->005: holds to -2 dB");
  ASSERT_NE(links, std::string::npos) << text;
  EXPECT_GT(links, text.find("NHS = YELLOW\n"));
  EXPECT_NE(text.find("\nLink 001-005: weaker direction 005->001\n", links), std::string::npos);
  fs::path json = reports[0];
  const nlohmann::json report = nlohmann::json::parse(read(json.replace_extension(".json")));
  const nlohmann::json& hop = report["nodes"][0]["linkMargins"]["hops"][0];
  EXPECT_EQ(hop["weaker"], nlohmann::json({{"from", 5}, {"to", 1}})) << hop.dump();
  EXPECT_EQ(hop["directions"][0]["holdsToDb"], 2);
  EXPECT_EQ(hop["directions"][1]["holdsToDb"], 0);
  EXPECT_EQ(report["nodes"][0]["nh"], 7);
  fs::path html = reports[0];
  EXPECT_NE(read(html.replace_extension(".html"))
                .find("<li class=\"margin-weak\">the link 005-&gt;001 holds only at normal power: the node&#39;s "
                      "answers have no margin</li>"),
            std::string::npos);
  // What needs attention names the weaker direction in node 005's entry.
  const std::string page = read(html);
  const size_t entry = page.find("<li><a href=\"#node-005\"");
  ASSERT_NE(entry, std::string::npos) << page.substr(0, 4000);
  EXPECT_LT(page.find("<span class=\"direction\">Node 005: link 005-&gt;001 holds only at normal power</span>"),
            page.find("</li>", entry));

  // Kept in the store: explain without the stick reads them back.
  ASSERT_EQ(Run({"--headless", "--run", "explain", "5"}), HEADLESS_EXIT_OK) << output << errors;
  EXPECT_TRUE(Has("  the link 005->001 holds only at normal power: the node's answers have no margin\n")) << output;
}

// A survey of node 5's neighbour pairs: the estimate first, progress per link, the link
// table and the map with an arrow per direction; link-history reads both directions back.
TEST_F(HeadlessRun, LinkSurveyWritesTheLinkTableAndMapAndKeepsEachDirection)
{
  ASSERT_EQ(Run({"--headless", "--simulate", "--run", "link-survey", "5", "--run", "link-history", "5", "1"}),
            HEADLESS_EXIT_OK)
      << output << errors;
  EXPECT_TRUE(Has(" Link survey: 3 links, both ways: ")) << output;
  EXPECT_TRUE(Has("Link 005->001: holds only at normal power (10/10 at normal, ")) << output;
  EXPECT_TRUE(Has(" Link survey completed: 3 of 3 links measured\n")) << output;
  const std::vector<std::string> progress = Lines(errors);
  ASSERT_EQ(progress.size(), 3u) << errors;
  EXPECT_EQ(progress[0].rfind("Link survey: link 1 of 3 (001-005), ", 0), 0u) << progress[0];
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(logDir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Link survey_", 0) != 0) continue;
    std::ifstream in(entry.path());
    files[name.substr(name.find_first_of("._", std::strlen("Link survey_") + 15))] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(files.size(), 4u);
  EXPECT_NE(files[".csv"].find("\n005,001,holds at normal,0,10,0:10 1:"), std::string::npos) << files[".csv"];
  EXPECT_EQ(nlohmann::json::parse(files[".json"])["links"][0]["directions"][1]["holdsToDb"], 0);
  EXPECT_NE(files[".html"].find("<td class=\"weak\" title=\"Link 005-&gt;001: holds only at normal power"),
            std::string::npos);
  for (const char* arrow : {"id=\"margin_001_005\"", "id=\"margin_005_001\""})
    EXPECT_NE(files["_map.svg"].find(arrow), std::string::npos) << arrow;
  EXPECT_TRUE(Has("  run 2 ")) << output;
  EXPECT_TRUE(Has(" link-survey: 005->001 holds at normal\n")) << output;
}

TEST_F(HeadlessRun, ManagerShowsAnUntestedSecondLinkAsNotTested)
{
  // Node 7 is unplugged: link 1 (7 -> 2) fails, so link 3 -> 7 is never tested.
  EXPECT_EQ(Run({"--headless", "--simulate", "--run", "power-manager", "2", "7", "3"}), HEADLESS_EXIT_OK);
  EXPECT_TRUE(Has("PowerLevelTestManager result: Status on Nodes 7 <-> 2: POWLEV_MAN_FAILED\n")) << output;
  EXPECT_TRUE(Has("PowerLevelTestManager result: Nodes 3 <-> 7 not tested, link 7 <-> 2 failed\n")) << output;
  EXPECT_FALSE(Has("0 <-> 0")) << output;
  // Stamped, so in the log file as well.
  EXPECT_NE(LogFileText().find("Power level test result POWLEV_TEST_TRANSMIT_COMPLETE_NO_ACK : Node 7 and 2"),
            std::string::npos);
}

TEST_F(HeadlessRun, ScriptedRunTakesItsValuesFromTheWordsAndAsksNothing)
{
  // Standard input holds something that would be taken as an answer if it were read.
  EXPECT_EQ(Run({"--headless", "--simulate", "--run", "set-maintenance-period", "60", "--run", "node", "11", "--run",
                 "inject-lwr", "10", "0", "3", "--run", "check-repeater", "10", "11"},
                "99\n99\n"),
            HEADLESS_EXIT_OK);
  EXPECT_TRUE(Has(" Maintenance Sample Period in seconds changed to 60\n")) << output;
  EXPECT_TRUE(Has("Setting LWR for 011 to - 010,000,000,000 at 100k\n")) << output;
  EXPECT_TRUE(Has("Success new LWR set for nodeID 011\n")) << output;
  for (const char* prompt : {"Inputbox", "Enter New Value", "Enter new value in seconds",
                             "Repeater 1 : ", "Route speeed", "Please the Enter Repeat Node"})
    EXPECT_FALSE(Has(prompt)) << prompt;

  // Typed commands still ask.
  EXPECT_EQ(Run({"--headless", "--simulate"}, "node 11\ninject-lwr\n10\n0\n2\n"), HEADLESS_EXIT_OK);
  EXPECT_TRUE(Has(" Repeater 1 : \n")) << output;
  EXPECT_TRUE(Has("Setting LWR for 011 to - 010,000,000,000 at 40k\n")) << output;
}

}  // namespace

namespace {

// After a test, explain, signal and map answer from the store without a stick, as history does.
TEST_F(HeadlessRun, StoredResultsWithoutAStick)
{
  ASSERT_EQ(Run({"--headless", "--simulate", "--run", "health-full"}), HEADLESS_EXIT_OK) << errors;
  const fs::path map = logDir / "stored.svg";
  EXPECT_EQ(Run({"--headless", "--run", "explain", "5", "--run", "map", map.string()}), HEADLESS_EXIT_OK)
      << output << errors;
  // (This process still holds the test's records; a new one reads the store.)
  EXPECT_TRUE(Has("Node 005 NH 07 YELLOW")) << output;
  EXPECT_TRUE(Has("  NH = (7+7+7+7+7+7) / 6 = 7\n")) << output;
  EXPECT_TRUE(Has("Network map written to " + map.string())) << output;
  EXPECT_TRUE(fs::exists(map));

  // The stored test by its run id: what the store keeps of it.
  ASSERT_EQ(Run({"--headless", "--run", "runs"}), HEADLESS_EXIT_OK);
  std::smatch run;
  ASSERT_TRUE(std::regex_search(output, run, std::regex(R"(\n +(\d+) +\S+ \S+ +health +full)"))) << output;
  const std::string runId = run[1].str();  // `run` points into `output`, which the next run replaces
  EXPECT_EQ(Run({"--headless", "--run", "explain", "5", runId, "--run", "map", map.string(), runId}),
            HEADLESS_EXIT_OK)
      << errors;
  EXPECT_TRUE(Has("Node 005 NH 07 YELLOW (stored health test, run " + runId + " of ")) << output;
  EXPECT_TRUE(Has("  round 1: 7 (10 before the power level check)\n")) << output;
  EXPECT_TRUE(Has("  NH = (7+7+7+7+7+7) / 6 = 7\n")) << output;
  EXPECT_TRUE(Has("  power level check of link 001-005: ")) << output;

  EXPECT_EQ(Run({"--headless", "--run", "explain", "5", "999"}), HEADLESS_EXIT_COMMAND_FAILED);
  EXPECT_TRUE(HasError("explain: no health test with run id 999\nexplain: failed\n")) << errors;
}

TEST_F(HeadlessRun, HelpWithoutAStickListsQuitAndEveryExitStatus)
{
  EXPECT_EQ(Run({"--headless", "--run", "help"}), HEADLESS_EXIT_OK) << errors;
  EXPECT_TRUE(Has("\n  quit ")) << output;
  EXPECT_TRUE(Has("  explain N [RUN] ")) << output;
  EXPECT_FALSE(fs::exists(logDir / "kelvra.db"));  // help opens no store
  EXPECT_EQ(Run({"--help"}), HEADLESS_EXIT_OK);
  for (const char* status : {" 0 every", " 1 a command", " 2 start-up", " 3 (--strict)", " 4 the serial port",
                             " 130 stopped by SIGINT", " 143 stopped by SIGTERM"})
    EXPECT_TRUE(Has(status)) << status << output;
}

// A failed command's reason goes to standard error with the failure, not only to the log.
TEST_F(HeadlessRun, AFailedCommandGivesItsReasonOnStandardError)
{
  EXPECT_EQ(Run({"--headless", "--simulate", "--run", "node", "200"}), HEADLESS_EXIT_COMMAND_FAILED);
  EXPECT_TRUE(HasError("Node 200 is not in the node list\nnode: failed\n")) << errors;
  EXPECT_TRUE(Has("Node 200 is not in the node list\n")) << output;
}

TEST_F(HeadlessRun, HealthTestEndsWithItsSummaryAndStrictReportsTheFailedNodes)
{
  EXPECT_EQ(Run({"--headless", "--simulate", "--strict", "--run", "health-full"}), HEADLESS_EXIT_NODE_PROBLEMS);
  // Standard error (not a terminal here) carries one progress line per node, nothing else.
  const std::vector<std::string> progress = Lines(errors);
  ASSERT_EQ(progress.size(), 10u) << errors;
  EXPECT_EQ(progress[0].rfind("Health test: node 1 of 10 (002), round 1 of 6, 0:0", 0), 0u) << progress[0];
  EXPECT_EQ(progress[9].rfind("Health test: node 10 of 10 (012), round 1 of 6, ", 0), 0u) << progress[9];
  for (const std::string& line : progress) EXPECT_NE(line.find(" elapsed"), std::string::npos) << line;

  // After the test's last line: the counts, every node that is not GREEN, the report files.
  const size_t done = output.find(" Done with Z-Wave Network Health\n");
  ASSERT_NE(done, std::string::npos);
  std::vector<std::string> summary;
  for (const std::string& line : Lines(output.substr(done)))
    if (std::regex_match(line, STAMPED) &&
        (line.find(" Summary: ") == STAMP_LENGTH - 1 || line.find(" Report: ") == STAMP_LENGTH - 1))
      summary.push_back(line.substr(STAMP_LENGTH));
  ASSERT_EQ(summary.size(), 7u) << output.substr(done);
  EXPECT_EQ(summary[0], "Summary: 10 nodes tested - GREEN 7, YELLOW 1, RED 1, FAILED 1");
  EXPECT_EQ(summary[1], "Summary: Node 005 NH 07 YELLOW");
  EXPECT_EQ(summary[2], "Summary: Node 006 NH 01 RED");
  EXPECT_EQ(summary[3], "Summary: Node 007 NH 00 FAILED");
  const std::string report = summary[4].substr(std::strlen("Report: "));
  EXPECT_EQ(fs::path(report).parent_path(), logDir);
  EXPECT_EQ(summary[5], "Report: " + report.substr(0, report.size() - 4) + ".json");
  EXPECT_EQ(summary[6], "Report: " + report.substr(0, report.size() - 4) + ".html");
  ASSERT_TRUE(fs::exists(report));
  EXPECT_TRUE(fs::exists(summary[6].substr(std::strlen("Report: "))));

  // The summary is in the log file too; the FAILED node has no transmit times to show.
  EXPECT_NE(LogFileText().find("Summary: Node 007 NH 00 FAILED"), std::string::npos);
  std::ifstream in(report);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  const size_t node7 = text.find("Z-Wave Network Health for Node 007");
  ASSERT_NE(node7, std::string::npos);
  EXPECT_EQ(text.find("Minimum transmit time           none\nMaximum transmit time           none\n", node7),
            text.find("Minimum transmit time", node7));
  EXPECT_EQ(text.find("2147483647"), std::string::npos);
}

struct ExitCase {
  const char* name;
  std::vector<std::string> words;  // after --headless --simulate
  int status;
};

class HeadlessExit : public HeadlessRun, public ::testing::WithParamInterface<ExitCase> {};

// In the demo house nodes 6 (lossy) and 7 (unplugged) do not answer every ping.
TEST_P(HeadlessExit, StatusSaysWhatHappened)
{
  const ExitCase& c = GetParam();
  std::vector<std::string> words = {"--headless", "--simulate"};
  words.insert(words.end(), c.words.begin(), c.words.end());
  EXPECT_EQ(Run(words), c.status) << output << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Strict, HeadlessExit,
    ::testing::Values(
        ExitCase{"FailedPingsStillRan", {"--run", "ping-all"}, HEADLESS_EXIT_OK},
        ExitCase{"FailedPingsWithStrict", {"--strict", "--run", "ping-all"}, HEADLESS_EXIT_NODE_PROBLEMS},
        ExitCase{"NothingWrongWithStrict", {"--strict", "--run", "nodes"}, HEADLESS_EXIT_OK},
        ExitCase{"FailedCommandWithStrict", {"--strict", "--run", "node", "200"}, HEADLESS_EXIT_COMMAND_FAILED}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST_F(HeadlessRun, SweepEndsWithOneLineOfCounts)
{
  EXPECT_EQ(Run({"--headless", "--simulate", "--run", "ping-all"}), HEADLESS_EXIT_OK);
  EXPECT_TRUE(Has(" Ping Node - End\n")) << output;
  // Node 6 is lossy (its answer varies with the run); node 7 is unplugged.
  const std::regex counts(
      R"((^|\n)\S+ Ping Node - End\n\S+ Ping summary: (9 answered, 1 failed \(007\)|8 answered, 2 failed \(006 007\))\n)");
  EXPECT_TRUE(std::regex_search(output, counts)) << output;
}

// The Long Range farm: LR nodes listed, selected by their four-digit IDs, asked for what
// they can do and health-tested; what they cannot do is refused with the reason and never sent.
TEST_F(HeadlessRun, LongRangeNodesAreListedSelectedAndRefusedWhatTheyCannotDo)
{
  const std::string farm = std::string("--simulate=") + TestNetworksDir() + "/lr-farm.json";
  const std::string input =
      "nodes\n"
      "node 233\n"
      "node 0256\n"
      "request-node-info\n"
      "dump-node-info\n"
      "neighbor-update\n"
      "inject-lwr 0 0\n"
      "health-node\n"
      "signal 256\n"
      "check-repeater 256 5\n"
      "ping-all\n"
      "node 258\n"
      "remove-failed-node\n"
      "nodes\n";
  EXPECT_EQ(Run({"--headless", farm, "--yes"}, input), HEADLESS_EXIT_COMMAND_FAILED);
  const std::regex listed(R"((^|\n)0256 .*\(LR\) +TRUE +LR\n)");
  EXPECT_TRUE(std::regex_search(output, listed)) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex(R"((^|\n)0262 .*\(LR\) +FALSE +LR\n)")))
      << "the battery sensor is not listening";
  EXPECT_TRUE(HasError("node: N must be 1..232 or 256..4000, not 233\n"));
  EXPECT_TRUE(Has("Current Node ID:0256\n"));
  EXPECT_TRUE(Has("Request Node Info transmitted successfully for node 256")) << output;
  EXPECT_TRUE(Has("Nodeinformation registered for nodeID 0256")) << output;
  const std::string noRoutes =
      "Node 0256 is a Long Range node: Long Range nodes have no routes, neighbours or repeaters: they reach the "
      "controller directly\n";
  EXPECT_TRUE(HasError("neighbor-update: " + noRoutes)) << errors;
  EXPECT_TRUE(HasError("inject-lwr: " + noRoutes)) << errors;
  EXPECT_TRUE(HasError("check-repeater: " + noRoutes)) << errors;
  // The health test takes the LR node: direct frames, rated by the LR rule.
  EXPECT_TRUE(Has("LR node 0256: no frame lost; forward margin 26 dB, reverse 26 dB: NH 10\n")) << output;
  EXPECT_TRUE(
      Has("Reverse: RSSI at the node median -74 dBm, lowest -74 dBm, noise floor -100 dBm, margin 26 dB, "
          "node TX power 14 dBm\n"))
      << output;
  EXPECT_FALSE(Has("RequestNodeNeighborUpdate_Compl")) << "a refused request was sent";
  EXPECT_FALSE(Has("Inject new LWR for")) << "a refused request was sent";
  // The unplugged LR node is removed as a failed node and leaves the list.
  EXPECT_TRUE(Has("Failed node 0258 removed")) << output;
  const size_t lastList = output.rfind("Failed node 0258 removed");
  ASSERT_NE(lastList, std::string::npos);
  EXPECT_EQ(output.find("\n0258 ", lastList), std::string::npos) << output.substr(lastList);
  EXPECT_NE(output.find("\n0259 ", lastList), std::string::npos) << output.substr(lastList);
}

TEST_F(HeadlessRun, EightBitNodeIdsListOnlyTheClassicNodesAndSayWhy)
{
  const std::string farm = std::string("--simulate=") + TestNetworksDir() + "/lr-farm.json";
  EXPECT_EQ(Run({"--headless", farm, "--node-ids", "8", "--run", "nodes", "--run", "node", "256"}),
            HEADLESS_EXIT_COMMAND_FAILED);
  EXPECT_TRUE(Has("\n012  Meter")) << output;
  EXPECT_FALSE(std::regex_search(output, std::regex(R"((^|\n)0256 )"))) << output;
  EXPECT_TRUE(Has("Long Range nodes not listed: the module runs 8-bit node IDs (--node-ids 8)\n")) << output;
  EXPECT_TRUE(HasError("Node 0256 is not in the node list (Long Range nodes are not reachable with 8-bit node IDs)"))
      << errors;
}

}  // namespace

namespace {

struct ConfirmCase {
  const char* name;
  std::vector<std::string> words;  // after --headless --simulate
  std::string input;               // standard input (a pipe: nobody can answer)
  int status;
  const char* line;  // on standard output or standard error
  bool commandRan;   // the module was asked to reset
};

class HeadlessConfirm : public HeadlessRun, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(HeadlessConfirm, DestructiveCommandsRunOnlyWhenConfirmed)
{
  const ConfirmCase& c = GetParam();
  std::vector<std::string> words = {"--headless", "--simulate"};
  words.insert(words.end(), c.words.begin(), c.words.end());
  EXPECT_EQ(Run(words, c.input), c.status) << output << errors;
  EXPECT_TRUE(Has(c.line) || HasError(c.line)) << output << errors;
  EXPECT_EQ(Has("ZW_SetDefault called") || Has("ZW_SoftReset called"), c.commandRan) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HeadlessConfirm,
    ::testing::Values(ConfirmCase{"ScriptedWithoutYesRefusedBeforeStart",
                                  {"--run", "version", "--run", "set-default"},
                                  "",
                                  HEADLESS_EXIT_START_FAILED,
                                  "set-default: Set Default wipes the module's network",
                                  false},
                      ConfirmCase{"ScriptedWithYes",
                                  {"--yes", "--run", "soft-reset"},
                                  "",
                                  HEADLESS_EXIT_OK,
                                  "soft-reset: confirmed by --yes\n",
                                  true},
                      ConfirmCase{"PipedInputWithoutYes",
                                  {},
                                  "set-default\ny\n",
                                  HEADLESS_EXIT_COMMAND_FAILED,
                                  "refused without --yes when nobody can answer",
                                  false},
                      ConfirmCase{"PipedInputWithYes",
                                  {"--yes"},
                                  "set-default\n",
                                  HEADLESS_EXIT_OK,
                                  "set-default: confirmed by --yes\n",
                                  true}),
    [](const ::testing::TestParamInfo<ConfirmCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// While an inclusion or exclusion waits for a node, typed lines still act.
TEST_F(HeadlessRun, TypedLinesActWhileTheModuleWaitsForANode)
{
  EXPECT_EQ(Run({"--headless", "--simulate"}, "add-node\npress-button 13\nnodes\n"), HEADLESS_EXIT_OK)
      << output << errors;
  const size_t done = output.find("ADD_NODE_STATUS_DONE");
  ASSERT_NE(done, std::string::npos) << output;
  EXPECT_NE(output.find("\n013  Binary Switch", done), std::string::npos) << "nodes ran after the inclusion";

  EXPECT_EQ(Run({"--headless", "--simulate", "--yes"}, "remove-node\nstop\nnodes\n"), HEADLESS_EXIT_COMMAND_FAILED);
  EXPECT_TRUE(Has("Stopping at the user's request\n")) << output;
  EXPECT_TRUE(HasError("remove-node: failed\n")) << errors;
  EXPECT_TRUE(Has("\n012  Meter")) << "the line after the stop ran";
}

}  // namespace
