#include "health/powerlevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/fixtures/manual_clock.h"
#include "tests/health/powerlevel_fake_link.h"

namespace {

std::vector<PowerLevelTestResult> results;

void Record(PowerLevelTestResult result) { results.push_back(result); }

class PowerLevelTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    PowerLevelTest_Cancel();
    PowerLevelTest_InitWith(&link, &timers.Manager());
    results.clear();
  }
  void TearDown() override { PowerLevelTest_Cancel(); }

  size_t CountCalls(const std::string& call)
  {
    auto calls = link.Calls();
    return std::count(calls.begin(), calls.end(), call);
  }

  CManualTimers timers;
  PowerLevelFakeLink link;
};

TEST_F(PowerLevelTest, LocalTestCountsAcknowledgedFramesAndRestoresRfLevel)
{
  link.rfLevel = 3;
  link.localFrameStatus = [](int i) { return (i == 1 || i == 4 || i == 8) ? 1 : 0; };
  PowerLevelTest_Setup(1, 1, 5, 4, 10, 0);
  EXPECT_EQ(PowerLevelTest_Set(Record), 1);
  link.Deliver();

  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES);
  EXPECT_EQ(results[0].source, 1);
  EXPECT_EQ(results[0].destination, 5);
  EXPECT_EQ(results[0].powerLevel, 4);
  EXPECT_EQ(results[0].acknowledged, 7);
  EXPECT_EQ(results[0].frames, 10);
  auto calls = link.Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), "RFPowerLevelGet");
  EXPECT_EQ(calls[1], "RFPowerLevelSet(4)");
  EXPECT_EQ(calls.back(), "RFPowerLevelSet(3)");
  EXPECT_EQ(CountCalls("SendTestFrame(5,4)"), 10u);
  EXPECT_EQ(link.rfLevel, 3);
  EXPECT_FALSE(PowerLevelTest_Pending());
  EXPECT_EQ(timers.Manager().PendingCount(), 0u);
}

TEST_F(PowerLevelTest, LocalTestOutcomeFollowsTheLastFrame)
{
  struct Case {
    const char* name;
    int32_t frames;
    std::function<int(int)> status;
    int32_t expectedStatus;
    int32_t expectedAcks;
    size_t expectedSent;
  };
  const Case cases[] = {
      {"last frame lost", 10, [](int i) { return i == 9 ? 1 : 0; }, POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_FAILED, 9,
       10},
      {"zero frames send one", 0, [](int) { return 0; }, POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES, 1, 1},
      // A frame the module refuses counts as lost; the test goes on without waiting.
      {"refused frame counts as lost", 4, [](int i) { return i == 2 ? -1 : 0; },
       POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerLevelFakeLink local;
    local.localFrameStatus = c.status;
    PowerLevelTest_InitWith(&local, &timers.Manager());
    results.clear();
    PowerLevelTest_Setup(1, 1, 5, 6, c.frames, 0);
    PowerLevelTest_Set(Record);
    local.Deliver();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, c.expectedStatus);
    EXPECT_EQ(results[0].acknowledged, c.expectedAcks);
    EXPECT_EQ(results[0].frames, c.frames);
    auto calls = local.Calls();
    EXPECT_EQ(static_cast<size_t>(std::count(calls.begin(), calls.end(), "SendTestFrame(5,6)")), c.expectedSent);
    EXPECT_FALSE(PowerLevelTest_Pending());
  }
}

TEST_F(PowerLevelTest, SwapTurnsALocalSetupIntoASetCommandToTheFormerDestination)
{
  link.remoteAcks = [](uint8_t, uint8_t, uint8_t) { return 300; };
  PowerLevelTest_Setup(1, 1, 7, 3, 300, 1);
  EXPECT_EQ(PowerLevelTest_Set(Record), 1);

  auto frames = link.DataFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].nodeId, 7);
  EXPECT_EQ(frames[0].txOptions, 0x05);
  EXPECT_EQ(frames[0].data, (std::vector<uint8_t>{0x73, 0x04, 0x01, 0x03, 0x01, 0x2C}));
  EXPECT_EQ(CountCalls("RFPowerLevelGet"), 0u);

  link.Deliver();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES);
  EXPECT_EQ(results[0].source, 7);
  EXPECT_EQ(results[0].destination, 1);
  EXPECT_EQ(results[0].acknowledged, 300);
  EXPECT_EQ(timers.Manager().PendingCount(), 0u);
}

TEST_F(PowerLevelTest, SetCommandNotAcknowledgedEndsAtOnce)
{
  link.remoteAcks = [](uint8_t, uint8_t, uint8_t) { return -1; };
  PowerLevelTest_Setup(1, 4, 9, 2, 10, 1);
  PowerLevelTest_Set(Record);
  link.Deliver();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, POWLEV_TEST_TRANSMIT_COMPLETE_NO_ACK);
  EXPECT_EQ(results[0].source, 4);
  EXPECT_EQ(results[0].destination, 9);
  EXPECT_EQ(results[0].acknowledged, 0);
  EXPECT_EQ(timers.Manager().PendingCount(), 0u);
  timers.Advance(31);
  EXPECT_EQ(results.size(), 1u);
}

TEST_F(PowerLevelTest, SilentNodeTimesOutAfter30SecondsAndLateReportIsDropped)
{
  link.silent = true;
  PowerLevelTest_Setup(1, 4, 9, 2, 10, 0);
  PowerLevelTest_Set(Record);
  link.Deliver();
  timers.Advance(29);
  EXPECT_TRUE(results.empty());
  timers.Advance(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, POWLEV_TEST_NODE_REPORT_ZW_TEST_TIMEOUT);
  EXPECT_EQ(results[0].source, 4);
  EXPECT_EQ(results[0].destination, 9);

  const uint8_t late[6] = {0x73, 0x06, 9, 1, 0, 10};
  PowerLevelTest_HandleCommand(0, 4, late, sizeof late);
  EXPECT_EQ(results.size(), 1u);
}

TEST_F(PowerLevelTest, LocalTimeoutRestoresRfLevelAndIgnoresLaterFrames)
{
  link.rfLevel = 2;
  PowerLevelTest_Setup(1, 1, 5, 8, 10, 0);
  PowerLevelTest_Set(Record);  // first frame's completion stays queued
  timers.Advance(30);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, POWLEV_TEST_NODE_REPORT_ZW_TEST_TIMEOUT);
  EXPECT_EQ(link.rfLevel, 2);
  link.Deliver();
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(CountCalls("SendTestFrame(5,8)"), 1u);
}

TEST_F(PowerLevelTest, ReportsThatDoNotBelongToTheTestAreIgnored)
{
  link.silent = true;
  PowerLevelTest_Setup(1, 4, 9, 2, 10, 0);
  PowerLevelTest_Set(Record);
  link.Deliver();

  const uint8_t fromOther[6] = {0x73, 0x06, 9, 1, 0, 10};
  PowerLevelTest_HandleCommand(0, 5, fromOther, sizeof fromOther);
  const uint8_t shortReport[5] = {0x73, 0x06, 9, 1, 0};
  PowerLevelTest_HandleCommand(0, 4, shortReport, sizeof shortReport);
  const uint8_t otherCommand[6] = {0x73, 0x03, 9, 1, 0, 10};
  PowerLevelTest_HandleCommand(0, 4, otherCommand, sizeof otherCommand);
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(PowerLevelTest_Pending());

  // Report status 3 is undefined and arrives as 19; the count is a signed 16-bit value.
  const uint8_t odd[6] = {0x73, 0x06, 9, 3, 0xFF, 0xFE};
  PowerLevelTest_HandleCommand(0, 4, odd, sizeof odd);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, 19);
  EXPECT_EQ(results[0].acknowledged, -2);
  EXPECT_EQ(timers.Manager().PendingCount(), 0u);
}

TEST_F(PowerLevelTest, SecondTestIsRefusedWhileOneIsPending)
{
  link.silent = true;
  PowerLevelTest_Setup(1, 4, 9, 2, 10, 0);
  PowerLevelTest_Set(Record);
  PowerLevelTest_Setup(1, 6, 7, 5, 3, 0);
  EXPECT_EQ(PowerLevelTest_Set(Record), 0);
  // The refused caller gets its own failure at once; the running test goes on.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, POWLEV_TEST_TRANSMIT_COMPLETE_FAIL);
  EXPECT_EQ(results[0].source, 6);
  EXPECT_EQ(results[0].destination, 7);
  EXPECT_EQ(link.DataFrames().size(), 1u);
  EXPECT_TRUE(PowerLevelTest_Pending());
  timers.Advance(30);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].status, POWLEV_TEST_NODE_REPORT_ZW_TEST_TIMEOUT);
  EXPECT_EQ(results[1].source, 4);
  EXPECT_EQ(results[1].powerLevel, 2);
}

TEST_F(PowerLevelTest, WithoutATimerTheReportStillEndsTheTest)
{
  for (int i = 0; i < 255; ++i) timers.Manager().Start(100, [](uint32_t) {});
  PowerLevelTest_Setup(1, 4, 9, 2, 10, 0);
  ::testing::internal::CaptureStdout();
  PowerLevelTest_Set(Record);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("PowerLevelTest_Set  no timer! ERROR!"), std::string::npos);
  link.Deliver();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES);
}

TEST(PowerLevelStatusNameTest, NamesEveryCode)
{
  EXPECT_STREQ(PowerLevelStatusName(1), "POWLEV_TEST_TRANSMIT_COMPLETE_NO_ACK");
  EXPECT_STREQ(PowerLevelStatusName(17), "POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES");
  EXPECT_STREQ(PowerLevelStatusName(19), "POWLEV_TEST_NODE_REPORT_ZW_TEST_TIMEOUT");
  EXPECT_STREQ(PowerLevelStatusName(5), "POWERLEVEL_TEST_UNKNOWN_CMD?");
  EXPECT_STREQ(PowerLevelStatusName(20), "POWERLEVEL_TEST_UNKNOWN_CMD?");
}

}  // namespace
