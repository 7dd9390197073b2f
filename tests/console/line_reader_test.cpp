/*
 * Checks a console line reader that reads from a pipe. Each case writes its whole input and closes
 * the write end before reading, so the reader meets end of input right after the data. Describe
 * turns each read result into a short string, so a case's expected results fit in one vector. The
 * second test checks a timeout, then an interrupt sent through a second pipe.
 */
#include "ui/console/line_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A pipe whose write end the test fills and closes.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe()
  {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void Write(const std::string& text) { ASSERT_EQ(::write(fds[1], text.data(), text.size()), (ssize_t)text.size()); }
  void CloseWriter()
  {
    ::close(fds[1]);
    // Set to -1 so the destructor does not close this descriptor a second time.
    fds[1] = -1;
  }
};

std::string Describe(CLineReader& reader)
{
  std::string line;
  switch (reader.ReadLine(line, std::chrono::milliseconds(2000))) {
    case LINE_READ_OK: return "line:" + line;
    case LINE_READ_END: return "end";
    case LINE_READ_TOO_LONG: return "too-long";
    case LINE_READ_INTERRUPTED: return "interrupted";
    case LINE_READ_TIMEOUT: return "timeout";
  }
  return "?";
}

TEST(LineReader, SplitsBoundsAndEnds)
{
  struct Case {
    const char* label;
    std::string input;
    std::vector<std::string> expected;
  };
  // One byte over the bound must give too-long, while a line of exactly the bound is still
  // returned.
  const std::string longLine(CONSOLE_MAX_LINE_LENGTH + 1, 'x');
  // Five times the bound checks that the excess is thrown away up to its newline rather than
  // returned as further lines.
  const std::string hugeLine(5 * CONSOLE_MAX_LINE_LENGTH, 'y');
  const Case cases[] = {
      {"plain", "node 5\nnodes\n", {"line:node 5", "line:nodes", "end"}},
      {"crlf and last line without newline", "a\r\n\nb", {"line:a", "line:", "line:b", "end"}},
      {"line one over the bound", longLine + "\nok\n", {"too-long", "line:ok", "end"}},
      {"huge line is discarded to its newline", hugeLine + "\nok\n", {"too-long", "line:ok", "end"}},
      {"huge last line", hugeLine, {"too-long", "end"}},
      {"longest allowed line",
       std::string(CONSOLE_MAX_LINE_LENGTH, 'z') + "\n",
       {"line:" + std::string(CONSOLE_MAX_LINE_LENGTH, 'z'), "end"}},
  };
  for (const Case& c : cases) {
    Pipe pipe;
    pipe.Write(c.input);
    pipe.CloseWriter();
    CLineReader reader(pipe.fds[0]);
    std::vector<std::string> got;
    for (size_t i = 0; i < c.expected.size(); ++i) got.push_back(Describe(reader));
    EXPECT_EQ(got, c.expected) << c.label;
  }
}

TEST(LineReader, InterruptAndTimeout)
{
  Pipe input;
  Pipe interrupt;
  CLineReader reader(input.fds[0], interrupt.fds[0]);
  std::string line;
  // Neither pipe has data yet, so the 10 ms wait runs out.
  EXPECT_EQ(reader.ReadLine(line, std::chrono::milliseconds(10)), LINE_READ_TIMEOUT);
  interrupt.Write("x");
  // The byte written to the interrupt pipe ends this read, even though the input pipe is still
  // empty.
  EXPECT_EQ(reader.ReadLine(line), LINE_READ_INTERRUPTED);
}

}  // namespace
