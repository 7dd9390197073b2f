/*
 * Turns SIGINT and SIGTERM into calls on a watcher thread. The signal handler only writes the
 * signal number as one byte into a non-blocking pipe. Watch reads those bytes, runs the first
 * handler once and the second for every later signal, and after the first handler returns it
 * writes a byte into the wake pipe. The destructor restores the saved dispositions and clears the
 * handler's descriptor before it sends a byte down the quit pipe. Only then does it join the
 * thread and close all three pipes.
 */
#include "program/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM};
constexpr int STOP_SIGNAL_COUNT = 2;

// Shared with the handler, which has no way to reach the object; -1 makes the handler drop the
// signal, and each constructor that succeeds overwrites it.
std::atomic<int> signalWriteFd{-1};

void OnStopSignal(int signo)
{
  // Saved and put back so that the write cannot change the errno seen by the interrupted code.
  const int savedErrno = errno;
  const int fd = signalWriteFd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signo);
    // The pipe is non-blocking, so when it is full the byte is dropped instead of blocking inside
    // the handler.
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

void ClosePair(int (&fds)[2])
{
  for (int& fd : fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace

CStopSignals::CStopSignals(Handler first, Handler second) : onFirst_(std::move(first)), onSecond_(std::move(second))
{
  // If any pipe fails, every pipe is closed and no handler or thread is set up, so previous_ stays
  // null and the destructor restores nothing.
  if (::pipe2(signalPipe_, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 ||
      ::pipe2(quit_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ClosePair(signalPipe_);
    ClosePair(wake_);
    ClosePair(quit_);
    return;
  }
  signalWriteFd.store(signalPipe_[1]);
  previous_ = new struct sigaction[STOP_SIGNAL_COUNT]();
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < STOP_SIGNAL_COUNT; ++i) ::sigaction(STOP_SIGNALS[i], &action, &previous_[i]);
  watcher_ = std::thread([this] { Watch(); });
}

CStopSignals::~CStopSignals()
{
  if (previous_ != nullptr) {
    for (int i = 0; i < STOP_SIGNAL_COUNT; ++i) ::sigaction(STOP_SIGNALS[i], &previous_[i], nullptr);
    delete[] previous_;
  }
  // Dispositions are restored and the descriptor cleared before the thread quits, so no signal
  // byte is written to a pipe that is about to close.
  signalWriteFd.store(-1);
  if (watcher_.joinable()) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(quit_[1], &byte, 1);
    watcher_.join();
  }
  ClosePair(signalPipe_);
  ClosePair(wake_);
  ClosePair(quit_);
}

void CStopSignals::Watch()
{
  for (;;) {
    pollfd fds[2] = {{signalPipe_[0], POLLIN, 0}, {quit_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A quit byte ends the thread even when signal bytes are still waiting.
    if (fds[1].revents != 0) return;
    unsigned char byte = 0;
    // Drains every queued byte: the pipe is non-blocking, so once it is empty read fails and the
    // loop goes back to poll.
    while (::read(signalPipe_[0], &byte, 1) == 1) {
      const int signo = byte;
      int expected = 0;
      // Only the first signal moves first_ away from 0. For example, SIGINT followed by SIGTERM
      // calls onFirst_(SIGINT) and then onSecond_(SIGTERM).
      if (first_.compare_exchange_strong(expected, signo)) {
        if (onFirst_) onFirst_(signo);
        const char wake = 1;
        [[maybe_unused]] ssize_t written = ::write(wake_[1], &wake, 1);
      } else if (onSecond_) {
        onSecond_(signo);
      }
    }
  }
}
