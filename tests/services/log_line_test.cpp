#include "services/log_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const LogStamp kStamp{2024, 3, 5, 7, 8, 9, 45};
const std::string kPrefix = "20240305-07.08.09.045 ";

TEST(LogLine, StampFormat)
{
  EXPECT_EQ(FormatLogLine(kStamp, "SUC ID 001"), kPrefix + "SUC ID 001\n");
  EXPECT_EQ(kPrefix.size(), 22u);
  EXPECT_EQ(FormatLogLine(LogStamp{2025, 12, 31, 23, 59, 59, 999}, ""), "20251231-23.59.59.999 \n");
}

// A field from outside (the stick's version text, a file's field name) cannot drive the
// terminal or the log's reader: its control characters are escaped; tabs and the line ends of
// a message of several lines stay as they were.
TEST(LogLine, ControlCharactersEscaped)
{
  EXPECT_EQ(FormatLogLine(kStamp, "Z-Wave \x1B]0;owned\x07 4.05"), kPrefix + "Z-Wave \\x1b]0;owned\\x07 4.05\n");
  EXPECT_EQ(FormatLogLine(kStamp, "NHS = GREEN\n"), kPrefix + "NHS = GREEN\n\n");
  EXPECT_EQ(FormatLogLine(kStamp, "removed\t\t- ZW_FAILED_NODE_REMOVED"),
            kPrefix + "removed\t\t- ZW_FAILED_NODE_REMOVED\n");
}

struct CutCase {
  const char* name;
  std::string message;
  std::string expectedMessage;  // what the line carries between stamp and newline
};

class LogLineCut : public testing::TestWithParam<CutCase> {};

TEST_P(LogLineCut, LineNeverExceeds1023Bytes)
{
  std::string line = FormatLogLine(kStamp, GetParam().message);
  EXPECT_LE(line.size(), static_cast<size_t>(LOG_LINE_MAX_BYTES));
  EXPECT_EQ(line, kPrefix + GetParam().expectedMessage + "\n");
}

const std::string k1000(1000, 'a');
// "é" is two bytes: 999 'b' then "é" would end at byte 1001 of the message.
const std::string kUtf8 = std::string(999, 'b') + "\xC3\xA9";

INSTANTIATE_TEST_SUITE_P(
    Messages, LogLineCut,
    testing::Values(CutCase{"Exactly1000CharsWrittenWhole", k1000, k1000}, CutCase{"Char1001Cut", k1000 + "z", k1000},
                    CutCase{"VeryLongCut", std::string(5000, 'q'), std::string(1000, 'q')},
                    CutCase{"PercentPassesThrough", "100% done %s %n", "100% done %s %n"},
                    CutCase{"NoHalfUtf8Character", kUtf8, std::string(999, 'b')}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST(LogLine, ReadStampGivesPlausibleLocalTime)
{
  LogStamp stamp;
  ASSERT_EQ(ReadLogStamp(stamp), LOG_STAMP_OK);
  EXPECT_GE(stamp.year, 2000u);
  EXPECT_LE(stamp.millisecond, 999u);
  EXPECT_EQ(FormatLogLine(stamp, "x").size(), 24u);
}

}  // namespace
