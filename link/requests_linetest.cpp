// Serial line test frames (0xEE): [subcommand][data]. Subcommands 1..6 are
// printed and queued; 7 waits for the module's answer.
#include <cstdio>
#include <string>

#include "link/serialapi.h"
#include "ui/window_ops.h"

namespace {
// Subcommands 2 and 6 carry at most this many byte pairs after their count byte.
constexpr uint8_t LINE_TEST_MAX_PAIRS = 4;
// Subcommand 3 carries at most this many bytes in each of its two arrays.
constexpr uint8_t LINE_TEST_MAX_ARRAY = 8;
}  // namespace

// Prints the frame's Length() bytes from Data() as hex on the console, then queues the frame;
// nothing waits for an answer.
void CSerialAPI::SerialLineTestQueue(const CRequestFrame& frame)
{
  std::string line = "Data transmitted on Serial Line: ";
  char hex[3];
  for (uint8_t i = 0; i < frame.Length(); ++i) {
    std::snprintf(hex, sizeof hex, "%02X", frame.Data()[i]);
    line += hex;
  }
  ConsoleText_Write((line + "\n").c_str());
  Queue(frame);
}

void CSerialAPI::SerialLineTest_Byte(uint8_t value)
{
  SerialLineTestQueue(CRequestFrame(FUNC_ID_SERIAL_LINE_TEST).Add(1).Add(value));
}

void CSerialAPI::SerialLineTest_Pairs(uint8_t subcommand, uint8_t count, const uint8_t* first, const uint8_t* second)
{
  // Any other subcommand, or too many pairs, drops the request with no frame and no console line.
  if ((subcommand != 2 && subcommand != 6) || count > LINE_TEST_MAX_PAIRS) return;
  if (count > 0 && (first == nullptr || second == nullptr)) return;
  CRequestFrame frame(FUNC_ID_SERIAL_LINE_TEST);
  frame.Add(subcommand).Add(count);
  // The pairs go interleaved: first[0], second[0], first[1], second[1], and so on.
  for (uint8_t i = 0; i < count; ++i) frame.Add(first[i]).Add(second[i]);
  SerialLineTestQueue(frame);
}

void CSerialAPI::SerialLineTest_Arrays(uint8_t value, uint8_t count, const uint8_t* first, const uint8_t* second)
{
  if (count > LINE_TEST_MAX_ARRAY) return;
  if (count > 0 && (first == nullptr || second == nullptr)) return;
  CRequestFrame frame(FUNC_ID_SERIAL_LINE_TEST);
  // Unlike the pairs, the two arrays go whole, one after the other, behind a single count byte.
  frame.Add(3).Add(value).Add(count).Add(first, count).Add(second, count);
  SerialLineTestQueue(frame);
}

void CSerialAPI::SerialLineTest_Word(uint8_t value, uint16_t word)
{
  // The word goes most significant byte first: 0x1234 is sent as 0x12 then 0x34.
  SerialLineTestQueue(
      CRequestFrame(FUNC_ID_SERIAL_LINE_TEST).Add(4).Add(value).Add(uint8_t(word >> 8)).Add(uint8_t(word & 0xFF)));
}

void CSerialAPI::SerialLineTest_TwoBytes(uint8_t first, uint8_t second)
{
  SerialLineTestQueue(CRequestFrame(FUNC_ID_SERIAL_LINE_TEST).Add(5).Add(first).Add(second));
}

uint8_t CSerialAPI::SerialLineTest_Response()
{
  uint8_t response[256];
  // Only subcommand 7 waits for the answer through Exchange. Payload byte 0 is the result, and 0
  // is returned when no payload came.
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_SERIAL_LINE_TEST).Add(7), response);
  return byLen > 3 ? response[3] : 0;
}
