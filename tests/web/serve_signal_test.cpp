// The real program as systemd runs it: SIGTERM during a health test ends the test as Stop
// does, writes its report, flushes the log and the store, and the program exits 143.
#include "tests/web/web_fixture.h"
#include "tests/fixtures/test_paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program with its standard output on a pipe; killed and reaped if the test ends early.
class CServeProcess {
 public:
  // Forks the program with both its standard output and standard error on one pipe. The parent
  // keeps only the read end. pid_ and out_ stay -1 when the pipe cannot be made.
  explicit CServeProcess(const std::vector<std::string>& args)
  {
    int fds[2];
    // On failure there is no child, so the destructor has nothing to kill. A poll on fd -1 only
    // times out, so each ReadUntil then fails after its bound.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    // In the child, the dup2 copies do not inherit close-on-exec while the originals do, so after
    // execv the program holds only stdout and stderr on the pipe.
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::dup2(fds[1], STDERR_FILENO);
      // argv points into the strings of args, which live until execv; execv needs the trailing
      // null. Exit code 127 marks a failed exec.
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end is already closed, so a read returns 0 once every writer in the
    // program's process has closed its end.
    out_ = fds[0];
  }
  // Only a child not yet reaped by WaitExit is killed and waited for, so an early ASSERT leaves no
  // running program or zombie behind.
  ~CServeProcess()
  {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // Reads output until `pattern` matches it or the bound passes (or the output ends).
  bool ReadUntil(const std::regex& pattern, std::chrono::milliseconds bound, std::smatch& match)
  {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // text_ is searched before any new read, so a match that came in an earlier chunk is found at
    // once. The token line often arrives with the serving line.
    while (!std::regex_search(text_, match, pattern)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(left)) return false;
    }
    return true;
  }
  // Reads until the program closes its output, then reaps it; its exit status (-1: not in time).
  int WaitExit(std::chrono::milliseconds bound)
  {
    // Draining the pipe until end of file keeps the program from blocking on a full pipe while it
    // writes its last lines.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      if (!ReadSome(left)) break;
    }
    int status = 0;
    // A death by SIGTERM itself would give -1, so the expected 143 must be an exit code the
    // program chooses (128 + 15).
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    // Marks the child as reaped so the destructor does not send SIGKILL to a pid that may have
    // been reused.
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t Pid() const { return pid_; }
  const std::string& Text() const { return text_; }

 private:
  bool ReadSome(std::chrono::milliseconds bound)
  {
    pollfd p{out_, POLLIN, 0};
    // A timeout, an error, or a read of 0 (end of file) all end the caller's loop.
    if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    text_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  // Holds all output read so far and is never trimmed, so each pattern search starts from the
  // beginning.
  std::string text_;
};

TEST(ServeSignal, SigtermDuringATestWritesItsReportAndExits143)
{
  if (*TestProgramPath() == '\0') GTEST_SKIP() << "the program is not built";
  // The pid in the name keeps parallel runs apart; remove_all clears what an earlier crashed run
  // left.
  const fs::path dir = fs::temp_directory_path() / ("kt_web_sigterm_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Port 0 lets the system choose; the real port is read back from the serving line.
  CServeProcess program(
      {TestProgramPath(), "serve", "--simulate", "--listen", "127.0.0.1:0", "--log-dir", dir.string()});
  std::smatch serving;
  ASSERT_TRUE(program.ReadUntil(std::regex(R"(Serving on http://127\.0\.0\.1:(\d+)/)"), 30s, serving))
      << program.Text();
  const int port = std::stoi(serving[1]);
  std::smatch tokenLine;
  ASSERT_TRUE(program.ReadUntil(std::regex(R"(Access token .*: ([0-9a-f]{64}))"), 5s, tokenLine)) << program.Text();

  CEventReader events(port);
  httplib::Client client("127.0.0.1", port);
  auto started = client.Post("/api/commands", {{"Authorization", "Bearer " + tokenLine[1].str()}},
                             R"({"command":"health-full"})", "application/json");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 202);
  // Waiting for a rated node makes the SIGTERM land in the middle of the test with something
  // already measured.
  ASSERT_TRUE(events.WaitFor("node", R"("category":"GREEN")", 30s)) << "a node was rated";
  ::kill(program.Pid(), SIGTERM);
  EXPECT_EQ(program.WaitExit(30s), 143) << program.Text();
  events.Stop();

  EXPECT_NE(program.Text().find("SIGTERM received"), std::string::npos);
  std::string report;
  // Only files whose names start with the report's name prefix count. If several match, the last
  // one iterated wins.
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".txt" &&
        entry.path().filename().string().rfind("Z-Wave Network Health_", 0) == 0) {
      std::ifstream file(entry.path());
      report.assign(std::istreambuf_iterator<char>(file), {});
    }
  EXPECT_NE(report.find("Test ended: stopped"), std::string::npos) << report << "\n--- program output:\n"
                                                                   << program.Text();
  EXPECT_TRUE(fs::exists(dir / "kelvra.db"));
  bool logged = false;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("log_", 0) != 0) continue;
    std::ifstream file(entry.path());
    const std::string log((std::istreambuf_iterator<char>(file)), {});
    logged = logged || log.find("SIGTERM received") != std::string::npos;
  }
  EXPECT_TRUE(logged) << "the log was flushed before the exit";
  fs::remove_all(dir);
}

}  // namespace
