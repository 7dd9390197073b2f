// A source of typed lines that a waiting command reads (the console's input).
#pragma once

#include <chrono>
#include <string>

enum LineReadResult {
  LINE_READ_OK,
  LINE_READ_END,          // end of input (or a read error)
  LINE_READ_TOO_LONG,     // line cut off and discarded
  LINE_READ_INTERRUPTED,  // the wake-up descriptor became readable
  LINE_READ_TIMEOUT,
};

class ILineInput {
 public:
  virtual ~ILineInput() = default;
  // Waits for a complete line (without its newline); timeout < 0 waits until input or
  // interrupt.
  virtual LineReadResult ReadLine(std::string& line, std::chrono::milliseconds timeout) = 0;
};
