// Bounded line input from a file descriptor (standard input in the program, a pipe in
// tests), interruptible through a wake-up descriptor (the SIGINT self-pipe).
//
//   CLineReader reader(STDIN_FILENO, interruptFd);
//   std::string line;
//   while (reader.ReadLine(line) == LINE_READ_OK) ...
//
// A line longer than CONSOLE_MAX_LINE_LENGTH is reported as LINE_READ_TOO_LONG and the
// rest of it, up to its newline, is discarded. Thread-safe: one reader at a time.
#pragma once

#include "ui/line_input.h"

#include <chrono>
#include <mutex>
#include <string>

constexpr size_t CONSOLE_MAX_LINE_LENGTH = 1024;

class CLineReader : public ILineInput {
 public:
  // interruptFd may be -1. Neither descriptor is closed by the reader.
  explicit CLineReader(int fd, int interruptFd = -1);

  // Waits for a complete line (without its "\n" or "\r\n"); a last line without a
  // newline is returned at end of input. timeout < 0 waits until input or interrupt.
  LineReadResult ReadLine(std::string& line,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(-1)) override;

 private:
  bool TakeLine(std::string& line, LineReadResult& result);

  std::mutex lock_;
  int fd_;
  int interruptFd_;
  std::string buffer_;  // bytes read past the last returned line
  bool discarding_ = false;
  bool ended_ = false;
};
