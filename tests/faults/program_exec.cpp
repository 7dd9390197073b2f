/*
 * Runs a program as a child with its three standard streams on pipes, writes all the input at once
 * and closes it, then collects standard output and standard error until the child has ended and
 * both pipes are at their end, or until the bound runs out. A pidfd shows when the child ends. A
 * child still running at the deadline gets SIGKILL, is reaped, and is reported as not ended.
 */
#include "tests/faults/program_exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

ProgramExecResult ExecProgram(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                              std::chrono::milliseconds bound, const std::string& workDir)
{
  using Clock = std::chrono::steady_clock;
  ProgramExecResult result;
  int in[2], out[2], err[2];
  // Every pipe end is close-on-exec, so the exec'd program keeps only the ends that dup2 copied
  // onto its standard streams.
  if (::pipe2(in, O_CLOEXEC) != 0) return result;
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
  std::vector<const char*> argv{path.c_str()};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) _exit(126);
    ::execv(path.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  [[maybe_unused]] ssize_t written = ::write(in[1], input.data(), input.size());
  ::close(in[1]);

  // The pidfd becomes readable when the child ends. If it cannot be opened, the loop is skipped
  // and the child is killed below.
  const int pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = Clock::now() + bound;
  int streams[2] = {out[0], err[0]};
  std::string* texts[2] = {&result.out, &result.err};
  bool exited = false;
  // Until the process has ended and both streams are at their end.
  while (pidFd >= 0 && (!exited || streams[0] >= 0 || streams[1] >= 0)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    // An fd of -1 makes poll ignore that entry. The pidfd stays readable after the end, so it is
    // dropped to keep poll from waking at once on each pass.
    pollfd fds[3] = {{exited ? -1 : pidFd, POLLIN, 0}, {streams[0], POLLIN, 0}, {streams[1], POLLIN, 0}};
    if (::poll(fds, 3, int(left.count())) < 0) continue;
    if (fds[0].revents & POLLIN) exited = true;
    for (int i = 0; i < 2; ++i) {
      // A nonzero revents also covers POLLHUP. In that case read returns 0 and the stream is
      // closed and marked -1.
      if (streams[i] < 0 || fds[i + 1].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(streams[i], buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, size_t(n));
      } else {
        ::close(streams[i]);
        streams[i] = -1;
      }
    }
  }
  if (!exited) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (pidFd >= 0) ::close(pidFd);
  for (int fd : streams)
    if (fd >= 0) ::close(fd);
  result.ended = exited;
  result.signalled = exited && WIFSIGNALED(status);
  // A killed or signalled child gives -1, because WIFEXITED is false for it.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}
