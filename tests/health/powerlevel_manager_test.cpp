#include "health/powerlevel_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/fixtures/manual_clock.h"
#include "tests/health/powerlevel_fake_link.h"

namespace {

int callbackCount = 0;
PowerLevelManagerResult lastLink1, lastLink2;

void StoreResults(const PowerLevelManagerResult& link1, const PowerLevelManagerResult& link2)
{
  ++callbackCount;
  lastLink1 = link1;
  lastLink2 = link2;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class PowerLevelManagerTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    PowerLevelTest_Cancel();
    callbackCount = 0;
    lastLink1 = lastLink2 = {};
  }
  void TearDown() override { PowerLevelTest_Cancel(); }

  // Runs the manager with the fake link answering inside each request; returns
  // its console output.
  std::string Run(uint8_t dest1, uint8_t repeater, uint8_t dest2)
  {
    link.inlineDelivery = true;
    ::testing::internal::CaptureStdout();
    PowerLevelTestManager_StartWith(&link, &timers.Manager(), 1, dest1, repeater, dest2, StoreResults);
    return ::testing::internal::GetCapturedStdout();
  }

  CManualTimers timers;
  PowerLevelFakeLink link;
};

struct SearchCase {
  const char* name;
  int firstGoodLevel;  // highest level at which link 1 carries all frames; -1 = none
  int32_t expectedCode;
  uint8_t expectedLevel;
  size_t expectedTries;
  bool link2Tested;
};

class PowerLevelManagerSearch : public PowerLevelManagerTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(PowerLevelManagerSearch, FindsTheHighestLevelThatCarriesAllFrames)
{
  const SearchCase& c = GetParam();
  link.remoteAcks = [&](uint8_t source, uint8_t, uint8_t level) {
    if (source == 5) return 10;  // link 2 (destination 2 -> repeater) always good at level 9
    return int(level) <= c.firstGoodLevel ? 10 : 7;
  };
  std::string out = Run(6, 4, 5);

  ASSERT_EQ(callbackCount, 1);
  EXPECT_EQ(lastLink1.code, c.expectedCode);
  EXPECT_EQ(lastLink1.result.powerLevel, c.expectedLevel);
  EXPECT_EQ(lastLink1.result.source, 4);
  EXPECT_EQ(lastLink1.result.destination, 6);
  EXPECT_NE(out.find("\n\nTest Power Level between source 4 to dest. 6."), std::string::npos);
  EXPECT_NE(out.find("\nTry levels: " + std::to_string(c.expectedLevel) + "\n Busy!"), std::string::npos);
  size_t link2Tries = c.link2Tested ? 1 : 0;
  EXPECT_EQ(Occurrences(out, "\nTry levels: "), c.expectedTries + link2Tries);
  if (c.link2Tested) {
    EXPECT_NE(out.find("\n\nTest Power Level between source 5 to dest. 4."), std::string::npos);
    EXPECT_EQ(lastLink2.code, POWLEV_MAN_SUCCESS);
    EXPECT_EQ(lastLink2.result.powerLevel, 9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, PowerLevelManagerSearch,
    ::testing::Values(SearchCase{"GoodAtLevel9", 9, POWLEV_MAN_SUCCESS, 9, 1, true},
                      SearchCase{"GoodAtLevel6", 6, POWLEV_MAN_SUCCESS, 6, 4, true},
                      SearchCase{"GoodAtLevel4", 4, POWLEV_MAN_WARNING_OVER_INSTALLER_LEVEL, 4, 6, true},
                      SearchCase{"NeverGood", -1, POWLEV_MAN_WARNING_OVER_INSTALLER_LEVEL, 0, 10, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PowerLevelManagerTest, FirstLinkTimingOutLeavesLinkTwoUntested)
{
  link.silent = true;
  std::thread manager([&] { PowerLevelTestManager_StartWith(&link, &timers.Manager(), 1, 6, 4, 5, StoreResults); });
  ASSERT_TRUE(link.WaitForDataFrames(1));
  link.Deliver();
  timers.Advance(30);  // the timeout fires here and wakes the manager
  manager.join();

  EXPECT_EQ(callbackCount, 1);
  EXPECT_EQ(lastLink1.code, POWLEV_MAN_FAILED);
  EXPECT_EQ(lastLink1.result.status, POWLEV_TEST_NODE_REPORT_ZW_TEST_TIMEOUT);
  EXPECT_EQ(link.DataFrames().size(), 1u);
}

TEST_F(PowerLevelManagerTest, ZeroNodeIdsAreReportedAndNothingRuns)
{
  ::testing::internal::CaptureStdout();
  PowerLevelTestManager_StartWith(&link, &timers.Manager(), 1, 0, 0, 5, StoreResults);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\nError! repeater node ID is 0!!\n\nError! destination 1 node ID is 0!!\n");
  EXPECT_EQ(callbackCount, 0);
  EXPECT_TRUE(link.Calls().empty());
}

}  // namespace
