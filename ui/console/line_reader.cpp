/*
 * Reads bounded lines from a descriptor. ReadLine polls the input, and the wake-up descriptor when
 * one was given, under lock_, appends what it reads to buffer_, and asks TakeLine after each read
 * whether a whole line is there. TakeLine enforces CONSOLE_MAX_LINE_LENGTH: an over-long line is
 * reported, and discarding_ then drops the rest of it up to its newline. ended_ marks end of input
 * or a read error, after which a last line without a newline is still handed out before
 * LINE_READ_END.
 */
#include "ui/console/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

CLineReader::CLineReader(int fd, int interruptFd) : fd_(fd), interruptFd_(interruptFd) {}

// Takes one line out of buffer_ when a newline is there (or at end of input).
bool CLineReader::TakeLine(std::string& line, LineReadResult& result)
{
  // Loops so that, after the tail of a discarded line is dropped, the next line in the buffer is
  // tried at once.
  while (true) {
    size_t newline = buffer_.find('\n');
    if (newline == std::string::npos) {
      if (discarding_) {
        buffer_.clear();
        if (!ended_) return false;
      }
      // With no newline yet and more than 1024 bytes buffered, the line is reported once and its
      // later bytes are dropped until the newline.
      if (buffer_.size() > CONSOLE_MAX_LINE_LENGTH) {
        buffer_.clear();
        discarding_ = true;
        result = LINE_READ_TOO_LONG;
        return true;
      }
      if (!ended_) return false;
      if (buffer_.empty() || discarding_) {
        result = LINE_READ_END;
        return true;
      }
      // At end of input a last line without a newline gets one, so the path below takes it like
      // any other line.
      newline = buffer_.size();
      buffer_ += '\n';
    }
    std::string taken = buffer_.substr(0, newline);
    buffer_.erase(0, newline + 1);
    // The first newline after an over-long line closes that line; that piece is dropped, not
    // returned.
    if (discarding_) {
      discarding_ = false;
      continue;
    }
    // A "\r\n" line ending comes out without its '\r'.
    if (!taken.empty() && taken.back() == '\r') taken.pop_back();
    // A whole line that arrived already longer than the limit is reported and dropped. Its newline
    // is already gone, so no discarding is needed.
    if (taken.size() > CONSOLE_MAX_LINE_LENGTH) {
      result = LINE_READ_TOO_LONG;
      return true;
    }
    line = std::move(taken);
    result = LINE_READ_OK;
    return true;
  }
}

LineReadResult CLineReader::ReadLine(std::string& line, std::chrono::milliseconds timeout)
{
  std::lock_guard<std::mutex> guard(lock_);
  // The deadline is fixed once, so all the polls of one call share the one timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  LineReadResult result = LINE_READ_END;
  while (!TakeLine(line, result)) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {interruptFd_, POLLIN, 0}};
    int waitMs = -1;
    if (timeout.count() >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Each poll waits between 0 and 60000 ms; a longer timeout is covered by polling again.
      waitMs = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
    }
    int ready = ::poll(fds, interruptFd_ >= 0 ? 2 : 1, waitMs);
    if (ready == 0 && timeout.count() >= 0 && std::chrono::steady_clock::now() >= deadline) return LINE_READ_TIMEOUT;
    // A poll failure other than EINTR ends the input; the next TakeLine then returns the buffered
    // last line or LINE_READ_END.
    if (ready < 0 && errno != EINTR) {
      ended_ = true;
      continue;
    }
    if (ready <= 0) continue;
    // The wake-up descriptor is checked before the input, so it wins even when input is ready; it
    // is not read here.
    if (interruptFd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) return LINE_READ_INTERRUPTED;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char chunk[512];
      // A read of 0 bytes, or an error other than EINTR or EAGAIN, ends the input.
      ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got > 0)
        buffer_.append(chunk, static_cast<size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        ended_ = true;
    }
  }
  return result;
}
