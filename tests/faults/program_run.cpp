/*
 * Runs the program under test in a private temporary folder, made by the constructor, which also
 * receives its logs. The destructor removes that folder unless KT_KEEP_FAULT_RUNS is set. Run
 * forks and execs the program, writes the commands to its standard input, and splits standard
 * output into lines as they arrive, passing each line to the hook. It waits for the end through a
 * pidfd and kills the program at the deadline. pid_ is set only while Run runs, so that Signal,
 * called from a hook, can reach the child. FilesStartingWith and LinesOfFiles read what a run left
 * in the folder.
 */
#include "tests/faults/program_run.h"
#include "tests/fixtures/test_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
using Clock = std::chrono::steady_clock;
}

CProgramRun::CProgramRun()
{
  char pattern[] = "/tmp/kt-faults-XXXXXX";
  // mkdtemp fills in the XXXXXX in place. On failure workDir_ stays empty and every Run returns a
  // default result.
  if (::mkdtemp(pattern) != nullptr) workDir_ = pattern;
}

CProgramRun::~CProgramRun()
{
  if (!workDir_.empty() && std::getenv("KT_KEEP_FAULT_RUNS") == nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(workDir_, ignored);
  }
}

ProgramRunResult CProgramRun::Run(const std::string& port, const std::string& commands, const OutputLineHook& hook,
                                  std::chrono::milliseconds bound, const std::vector<std::string>& extra)
{
  // The argument list is made before the fork: the child only execs.
  std::vector<std::string> words = {TestProgramPath(), "--headless", "--port", port, "--log-dir", workDir_};
  words.insert(words.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // execv needs non-const char*, and each pointer stays valid because `words` lives until Run
  // returns.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  ProgramRunResult result;
  int in[2], out[2];
  if (workDir_.empty() || ::pipe2(in, O_CLOEXEC) != 0) return result;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return result;
  }
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    if (::chdir(workDir_.c_str()) != 0) _exit(126);
    ::execv(TestProgramPath(), argv.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  pid_ = pid;
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return result;
  }
  // Commands are short: they fit the pipe, so this write does not block.
  [[maybe_unused]] ssize_t written = ::write(in[1], commands.data(), commands.size());
  ::close(in[1]);

  const int pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
  // The deadline counts from before the fork, so the bound covers start-up as well.
  const auto deadline = start + bound;
  std::string partial;
  bool outputOpen = true, exited = false;
  // The loop stops as soon as the end is seen. Output still in the pipe then is drained after
  // waitpid.
  while (!exited && pidFd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{pidFd, POLLIN, 0}, {outputOpen ? out[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, int(left.count())) < 0) continue;
    // Any revents, POLLHUP included, leads to a read. A read of 0 or an error stops polling the
    // pipe.
    if (fds[1].revents) {
      char buffer[4096];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) {
        outputOpen = false;
      } else {
        partial.append(buffer, size_t(n));
        size_t eol;
        while ((eol = partial.find('\n')) != std::string::npos) {
          result.output.push_back(partial.substr(0, eol));
          partial.erase(0, eol + 1);
          // The hook runs after the line is stored and may call Signal, since pid_ is still set.
          if (hook) hook(result.output.back());
        }
      }
    }
    // The output may still hold lines when the process ends: read them first.
    if ((fds[0].revents & POLLIN) && !(fds[1].revents & POLLIN)) exited = true;
  }
  if (!exited) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // From here on Signal returns false.
  pid_ = -1;
  if (pidFd >= 0) ::close(pidFd);
  // Whatever is left in the pipe after the end.
  char buffer[4096];
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  // Non-blocking, so the drain stops once the pipe is empty instead of waiting for more.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) partial.append(buffer, size_t(n));
  ::close(out[0]);
  size_t eol;
  while ((eol = partial.find('\n')) != std::string::npos) {
    result.output.push_back(partial.substr(0, eol));
    partial.erase(0, eol + 1);
  }
  // A last line without a newline is still kept.
  if (!partial.empty()) result.output.push_back(partial);

  result.ended = exited;
  result.signalled = WIFSIGNALED(status) && exited;
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The duration includes the kill and the wait.
  result.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return result;
}

// Checking pid_ > 0 keeps -1, the value outside Run, from reaching kill.
bool CProgramRun::Signal(int signo) const { return pid_ > 0 && ::kill(pid_, signo) == 0; }

std::vector<std::string> CProgramRun::FilesStartingWith(const std::string& prefix) const
{
  std::vector<std::string> files;
  std::error_code ec;
  // The error code turns an unreadable folder into an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(workDir_, ec)) {
    const std::string name = entry.path().filename().string();
    // rfind at position 0 matches only at the start, so an empty prefix matches every entry.
    if (name.rfind(prefix, 0) == 0) files.push_back(entry.path().string());
  }
  return files;
}

std::vector<std::string> CProgramRun::LinesOfFiles(const std::string& prefix) const
{
  std::vector<std::string> lines;
  for (const std::string& path : FilesStartingWith(prefix)) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
  }
  return lines;
}
