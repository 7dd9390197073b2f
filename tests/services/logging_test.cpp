#include "services/logging.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/recording_window.h"

namespace {

// A fresh directory per test.
class LoggingTest : public testing::Test {
 protected:
  void SetUp() override
  {
    std::string pattern = testing::TempDir() + "kt_logging_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  static std::vector<std::string> ReadLines(const std::string& path)
  {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Message part of a stamped line.
  static std::string Text(const std::string& line) { return line.size() > 22 ? line.substr(22) : ""; }

  std::string dir;
};

TEST_F(LoggingTest, LinesKeepTheirOrderPerFile)
{
  CLogging logging;
  LogFile* a = logging.AddLogFile((dir + "a.txt").c_str());
  LogFile* b = logging.AddLogFile((dir + "b.txt").c_str());
  for (int i = 0; i < 300; ++i) {
    logging.QueueLine(a, ("a" + std::to_string(i)).c_str(), false);
    logging.QueueLine(b, ("b" + std::to_string(i)).c_str(), false);
  }
  ASSERT_TRUE(logging.Flush());
  std::vector<std::string> linesA = ReadLines(dir + "a.txt");
  ASSERT_EQ(linesA.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(Text(linesA[i]), "a" + std::to_string(i));
  EXPECT_EQ(ReadLines(dir + "b.txt").size(), 300u);
}

TEST_F(LoggingTest, NothingIsCreatedBeforeTheFirstLine)
{
  CLogging logging;
  ASSERT_NE(logging.AddLogFile((dir + "quiet.txt").c_str()), nullptr);
  ASSERT_TRUE(logging.Flush());
  struct stat info;
  EXPECT_NE(stat((dir + "quiet.txt").c_str(), &info), 0);
}

TEST_F(LoggingTest, TwoHandlesOfOneNameAppendToTheSameFile)
{
  CLogging logging;
  LogFile* first = logging.AddLogFile((dir + "same.txt").c_str());
  LogFile* second = logging.AddLogFile((dir + "same.txt").c_str());
  EXPECT_NE(first, second);
  logging.QueueLine(first, "one", false);
  logging.QueueLine(second, "two", false);
  ASSERT_TRUE(logging.Flush());
  EXPECT_EQ(ReadLines(dir + "same.txt").size(), 2u);
}

// Lines queued without a Flush reach the disk on their own: the first of a batch wakes the
// writer; the ones queued while it waits out its period (no wake of their own) go with the
// next pass. Watched through inotify, so the test waits for the writes themselves.
TEST_F(LoggingTest, LinesQueuedDuringTheBatchingWaitAreWrittenWithoutAFlush)
{
  CLogging logging;
  LogFile* file = logging.AddLogFile((dir + "batch.txt").c_str());
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CLOSE_WRITE), 0);
  // Waits (bounded) until the file holds `count` lines.
  auto waitForLines = [&](size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ReadLines(dir + "batch.txt").size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{watch, POLLIN, 0};
      if (poll(&ready, 1, int(left.count())) > 0) {
        char events[4096];
        [[maybe_unused]] ssize_t n = read(watch, events, sizeof events);
      }
    }
    return true;
  };
  logging.QueueLine(file, "first", false);
  ASSERT_TRUE(logging.Flush());  // a pass just ran: the next one waits for its period
  logging.QueueLine(file, "wakes the writer", false);
  for (int i = 0; i < 50; ++i) logging.QueueLine(file, "rides along", false);
  EXPECT_TRUE(waitForLines(52));
  logging.QueueLine(file, "after the batch", false);  // the flag was cleared: wakes it again
  EXPECT_TRUE(waitForLines(53));
  close(watch);
  std::vector<std::string> lines = ReadLines(dir + "batch.txt");
  ASSERT_EQ(lines.size(), 53u);
  EXPECT_EQ(Text(lines[1]), "wakes the writer");
  EXPECT_EQ(Text(lines[52]), "after the batch");
}

// Lines written to standard error (the logger's reports) that contain `text`.
size_t CountLinesWith(const std::string& output, const std::string& text)
{
  size_t count = 0;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
  return count;
}

TEST_F(LoggingTest, UnopenableFileKeepsItsLinesUntilItOpens)
{
  CLogging logging;
  std::string path = dir + "later/log.txt";  // the directory does not exist yet
  LogFile* file = logging.AddLogFile(path.c_str());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) logging.QueueLine(file, ("line " + std::to_string(i)).c_str(), false);
  for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(logging.Flush(std::chrono::milliseconds(100)));
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  // Said once with its reason, however many passes fail; the waiting lines are not shown.
  EXPECT_EQ(CountLinesWith(err, "_fsopen call failed: " + path + ": No such file or directory"), 1u) << err;
  EXPECT_EQ(CountLinesWith(err, "_fsopen call failed"), 1u) << err;
  EXPECT_EQ((out + err).find(" line 0"), std::string::npos);

  // Captured before the folder exists: the writer's next retry may come at once.
  testing::internal::CaptureStderr();
  ASSERT_EQ(mkdir((dir + "later").c_str(), 0755), 0);
  logging.QueueLine(file, "line 5", false);
  ASSERT_TRUE(logging.Flush());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Log file " + path + " is written again\n");
  std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Text(lines[i]), "line " + std::to_string(i));
}

// A file that fails after it was written: its folder is removed, the disk is full, or a
// write stops inside a line (a file size limit).
struct LaterFailureCase {
  const char* name;
  const char* reason;  // the system's text
  // Breaks writing to `path` (written already); sets `mend` to what makes it work again
  // or leaves it empty. Returns the path the file's lines then go to.
  std::string (*breakFile)(const std::string& path, std::function<void()>& mend);
  size_t linesKept;  // of those written before the failure, still in the file after it
};

void PrintTo(const LaterFailureCase& c, std::ostream* out) { *out << c.name; }

std::string RemoveFolder(const std::string& path, std::function<void()>& mend)
{
  const std::string folder = path.substr(0, path.rfind('/'));
  std::system(("rm -rf '" + folder + "'").c_str());
  mend = [folder] { mkdir(folder.c_str(), 0755); };
  return path;
}

std::string FillDisk(const std::string&, std::function<void()>&) { return "/dev/full"; }

// The limit falls inside the next waiting line, so that write stops part-way. (The file
// is larger than anything else the test writes meanwhile, captured output included.)
std::string LimitFileSize(const std::string& path, std::function<void()>& mend)
{
  struct stat info = {};
  stat(path.c_str(), &info);
  rlimit previous = {};
  getrlimit(RLIMIT_FSIZE, &previous);
  rlimit limited = previous;
  limited.rlim_cur = rlim_t(info.st_size) + 30;
  auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limited);
  mend = [previous, previousHandler] {
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previousHandler);
  };
  return path;
}

class LogFileFailsLater : public LoggingTest, public testing::WithParamInterface<LaterFailureCase> {};

TEST_P(LogFileFailsLater, IsReportedOnceAndEveryLineIsWrittenOnceWhenItWorksAgain)
{
  const LaterFailureCase& c = GetParam();
  constexpr size_t EARLIER_LINES = 200;
  ASSERT_EQ(mkdir((dir + "site").c_str(), 0755), 0);
  CLogging logging;
  LogFile* earlier = logging.AddLogFile((dir + "site/log.txt").c_str());
  for (size_t i = 0; i < EARLIER_LINES; ++i) logging.QueueLine(earlier, "earlier", false);
  ASSERT_TRUE(logging.Flush());
  std::function<void()> mend;
  const std::string path = c.breakFile(dir + "site/log.txt", mend);
  LogFile* file = path == CLogging::PathOf(earlier) ? earlier : logging.AddLogFile(path.c_str());

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) logging.QueueLine(file, ("waiting line " + std::to_string(i)).c_str(), false);
  for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(logging.Flush(std::chrono::milliseconds(100)));
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountLinesWith(err, path + ": " + c.reason), 1u) << err;
  EXPECT_EQ(CountLinesWith(err, path), 1u) << err;
  EXPECT_EQ((out + err).find("waiting line"), std::string::npos) << out << err;
  if (!mend) return;

  testing::internal::CaptureStderr();  // before mending: the writer's next retry may come at once
  mend();
  ASSERT_TRUE(logging.Flush());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Log file " + path + " is written again\n");
  std::vector<std::string> expected(c.linesKept, "earlier");
  for (int i = 0; i < 5; ++i) expected.push_back("waiting line " + std::to_string(i));
  std::vector<std::string> texts;
  for (const std::string& line : ReadLines(path)) {
    texts.push_back(Text(line));
    EXPECT_EQ(line.size(), 22 + texts.back().size()) << "a cut or doubled line: " << line;
  }
  EXPECT_EQ(texts, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFileFailsLater,
    testing::Values(LaterFailureCase{"FolderRemoved", "No such file or directory", RemoveFolder, 0},
                    LaterFailureCase{"DiskFull", "No space left on device", FillDisk, 0},
                    LaterFailureCase{"WriteStopsInsideALine", "File too large", LimitFileSize, 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggingTest, ShutdownWritesEveryQueuedLine)
{
  {
    CLogging logging;
    LogFile* file = logging.AddLogFile((dir + "exit.txt").c_str());
    for (int i = 0; i < 1000; ++i) logging.QueueLine(file, "queued", false);
    logging.Shutdown();
    logging.QueueLine(file, "after shutdown", false);  // written at once
    EXPECT_EQ(ReadLines(dir + "exit.txt").size(), 1001u);
    for (int i = 0; i < 10; ++i) logging.QueueLine(file, "before destruction", false);
  }
  EXPECT_EQ(ReadLines(dir + "exit.txt").size(), 1011u);
}

TEST_F(LoggingTest, RelativeNamesGoToTheLogDirectory)
{
  CLogging logging;
  logging.SetLogDirectory(dir.substr(0, dir.size() - 1));  // without the trailing slash
  LogFile* file = logging.AddLogFile("log_ttyACM0.txt");
  EXPECT_EQ(CLogging::PathOf(file), dir + "log_ttyACM0.txt");
  EXPECT_EQ(CLogging::PathOf(logging.AddLogFile("/abs/x.txt")), "/abs/x.txt");
  EXPECT_EQ(logging.AddLogFile(""), nullptr);
  EXPECT_EQ(logging.AddLogFile(std::string(255, 'n').c_str()), nullptr);
  EXPECT_NE(logging.AddLogFile(std::string(254, 'n').c_str()), nullptr);
}

TEST_F(LoggingTest, EchoWritesTheStampedLineUnchanged)
{
  CLogging logging;
  LogFile* file = logging.AddLogFile((dir + "echo.txt").c_str());
  testing::internal::CaptureStdout();
  logging.QueueLine(file, "50% of %d", true);
  logging.QueueLine(file, "file only", false);
  logging.SetStdoutEcho(false);
  logging.QueueLine(file, "echo switched off", true);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(logging.Flush());
  std::vector<std::string> lines = ReadLines(dir + "echo.txt");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(out, lines[0] + "\n");
  EXPECT_EQ(Text(lines[0]), "50% of %d");
}

// LogPrint works on the program-wide logger and the installed window.
class LogPrintTest : public LoggingTest {
 protected:
  void SetUp() override
  {
    LoggingTest::SetUp();
    previousMain = MainLog.exchange(TheLogging().AddLogFile((dir + "main.txt").c_str()));
  }
  void TearDown() override
  {
    EXPECT_TRUE(TheLogging().Flush());  // before the directory goes away
    MainLog.store(previousMain);
    LoggingTest::TearDown();
  }
  LogFile* previousMain = nullptr;
};

TEST_F(LogPrintTest, LineGoesToFileStdoutAndMessageList)
{
  CScopedRecordingWindow window;
  testing::internal::CaptureStdout();
  LogPrint("Node %03u included %s", 5u, "100% ok %s");
  LogPrint("second");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(TheLogging().Flush());

  std::vector<std::string> lines = ReadLines(dir + "main.txt");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Text(lines[0]), "Node 005 included 100% ok %s");
  EXPECT_EQ(Text(lines[1]), "second");
  EXPECT_EQ(out, lines[0] + "\n" + lines[1] + "\n");

  std::vector<std::string> calls = window->Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1], "MessageList_ScrollLine()");
  EXPECT_EQ(calls[3], "MessageList_ScrollLine()");
  std::vector<std::string> shown = window->Messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(Text(shown[0]), "Node 005 included 100% ok %s\n");
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(shown[0][0])));
}

TEST_F(LogPrintTest, PendingIconIsAppliedOnceAndCleared)
{
  struct IconCase {
    int flag, kind;
    bool applied;
  };
  const IconCase cases[] = {{1, HEALTH_ICON_RED, true}, {1, 0, false}, {1, 5, false}, {0, HEALTH_ICON_GREEN, false}};
  for (const IconCase& c : cases) {
    CScopedRecordingWindow window;
    NodeList_AddRow(12, "Routing Slave", true);
    PendingIconNode = 12;
    PendingIconKind = c.kind;
    PendingIconFlag = c.flag;
    testing::internal::CaptureStdout();
    LogPrint("rated");
    LogPrint("next");
    testing::internal::GetCapturedStdout();
    SCOPED_TRACE(testing::Message() << "flag " << c.flag << " kind " << c.kind);
    EXPECT_EQ(window->NodeRows()[0].icon, c.applied ? c.kind : 0);
    EXPECT_EQ(PendingIconFlag.load(), 0);
    EXPECT_EQ(PendingIconKind.load(), 0);
    EXPECT_EQ(PendingIconNode.load(), 12);
    std::vector<std::string> calls = window->Calls();
    // The icon change comes before the line that carries it.
    if (c.applied) EXPECT_EQ(calls[1], "NodeList_SetHealthIcon(3, 12)");
  }
}

TEST_F(LogPrintTest, LongMessageIsCutAndOrderHoldsAcrossThreads)
{
  CScopedRecordingWindow window;
  testing::internal::CaptureStdout();
  LogPrint("%s", std::string(1500, 'x').c_str());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) LogPrint("t%d %d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(TheLogging().Flush());
  std::vector<std::string> lines = ReadLines(dir + "main.txt");
  ASSERT_EQ(lines.size(), 201u);
  EXPECT_EQ(lines[0].size(), 1022u);  // 1023 bytes with the newline
  int next[4] = {0, 0, 0, 0};
  for (size_t i = 1; i < lines.size(); ++i) {
    int t = -1, n = -1;
    ASSERT_EQ(std::sscanf(Text(lines[i]).c_str(), "t%d %d", &t, &n), 2);
    EXPECT_EQ(n, next[t]++);  // each thread's lines in its own order
  }
  EXPECT_EQ(window->Messages().size(), 201u);
}

TEST_F(LogPrintTest, AndListAddsTheTextUnstampedAfterTheStampedLine)
{
  CScopedRecordingWindow window;
  testing::internal::CaptureStdout();
  LogPrintAndList("Node %03u %s", 7u, "50% %d");
  LogPrintAndList("%s", std::string(1500, 'y').c_str());
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(TheLogging().Flush());

  std::vector<std::string> lines = ReadLines(dir + "main.txt");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Text(lines[0]), "Node 007 50% %d");
  std::vector<std::string> shown = window->Messages();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(Text(shown[0]), "Node 007 50% %d\n");
  EXPECT_EQ(shown[1], "Node 007 50% %d");
  EXPECT_EQ(shown[3], std::string(1023, 'y'));  // the plain copy keeps more than the stamped line
}

TEST(LogFilePrintf, FileOnlyAndNullSafe)
{
  CScopedRecordingWindow window;
  testing::internal::CaptureStdout();
  LogFilePrintf(nullptr, "ignored %d", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(window->Calls().empty());
}

}  // namespace
