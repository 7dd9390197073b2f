#include "health/rating.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "services/logging.h"
#include "tests/fixtures/recording_window.h"

namespace {

// ---- Round rating table -------------------------------------------------

struct RatingCase {
  const char* name;
  int32_t per, rc, tries, neighbors;
  int32_t nh;
  const char* category;
};

class RoundRating : public ::testing::TestWithParam<RatingCase> {};

TEST_P(RoundRating, FirstMatchingRowGivesNhAndCategory)
{
  const RatingCase& c = GetParam();
  NodeHealthRecord record{};
  record.nodeId = 12;
  record.per = c.per;
  record.rc = c.rc;
  record.tries = c.tries;
  record.neighborCount = c.neighbors;
  PendingIconNode = 0;
  NetworkHealth_RateRound(&record);
  EXPECT_EQ(record.nh, c.nh);
  EXPECT_EQ(record.nhs, HealthCategory(c.nh));
  EXPECT_STREQ(record.nhs, c.category);
  EXPECT_EQ(PendingIconNode.load(), 12);
}

INSTANTIATE_TEST_SUITE_P(Table, RoundRating,
                         ::testing::Values(RatingCase{"AllFailed", 10, 0, 10, 5, 0, "FAILED"},
                                           RatingCase{"NoFramesAtAll", 0, 0, 0, 5, 0, "FAILED"},
                                           RatingCase{"NineFailed", 9, 0, 10, 5, 1, "RED"},
                                           RatingCase{"ThreeFailed", 3, 0, 10, 5, 1, "RED"},
                                           RatingCase{"TwoFailed", 2, 0, 10, 5, 2, "RED"},
                                           RatingCase{"OneFailedOutranksRouteChanges", 1, 7, 10, 5, 3, "RED"},
                                           RatingCase{"FiveRouteChanges", 0, 5, 10, 5, 4, "YELLOW"},
                                           RatingCase{"NineRouteChanges", 0, 9, 10, 5, 4, "YELLOW"},
                                           RatingCase{"FourRouteChanges", 0, 4, 10, 5, 5, "YELLOW"},
                                           RatingCase{"TwoRouteChanges", 0, 2, 10, 0, 5, "YELLOW"},
                                           RatingCase{"StableThreeNeighbours", 0, 0, 10, 3, 10, "GREEN"},
                                           RatingCase{"OneChangeThreeNeighbours", 0, 1, 10, 3, 9, "GREEN"},
                                           RatingCase{"StableTwoNeighbours", 0, 0, 10, 2, 8, "GREEN"},
                                           RatingCase{"OneChangeNoNeighbours", 0, 1, 10, 0, 8, "GREEN"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HealthCategoryTest, BoundariesAndIconKinds)
{
  const struct {
    int32_t nh;
    const char* text;
    int icon;
  } rows[] = {{11, "GREEN", 1}, {8, "GREEN", 1}, {7, "YELLOW", 2}, {4, "YELLOW", 2},
              {3, "RED", 3},    {1, "RED", 3},   {0, "FAILED", 4}, {-1, "FAILED", 4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.nh);
    EXPECT_STREQ(HealthCategory(row.nh), row.text);
    EXPECT_EQ(HealthCategoryIconKind(HealthCategory(row.nh)), row.icon);
  }
  // Identity, not text: an equal string elsewhere is no category.
  std::string green = "GREEN";
  EXPECT_EQ(HealthCategoryIconKind(green.c_str()), 0);
  EXPECT_EQ(HealthCategoryIconKind(nullptr), 0);
}

// ---- Frame statistics and route analysis ---------------------------------

LastWorkingRoute Route(uint8_t r1, uint8_t r2 = 0, uint8_t speed = 3)
{
  return LastWorkingRoute{{r1, r2, 0, 0}, speed};
}

class RouteAnalysis : public ::testing::Test {
 protected:
  void SetUp() override
  {
    record.nodeId = 7;
    record.routeChangeThreshold = 170;
    record.minLatency = 2147483647;
    for (auto& frame : record.frames) {
      frame.latency = 30;
      frame.lwr = Route(2);
      frame.lwrFound = 1;
    }
  }
  // Runs the engine's per-frame calls over the whole round.
  void AnalyseRound(uint8_t print)
  {
    for (int i = 0; i < HEALTH_FRAMES_PER_ROUND; ++i) {
      NetworkHealth_AccumulateFrame(&record, i);
      NetworkHealth_AnalyseRoute(&record, i, print);
    }
  }
  size_t CountMessages(const std::string& part)
  {
    size_t n = 0;
    for (const auto& line : window->Messages())
      if (line.find(part) != std::string::npos) ++n;
    return n;
  }

  CScopedRecordingWindow window;
  NodeHealthRecord record{};
};

TEST_F(RouteAnalysis, FailedFramesCountInTheMeanButNotInMinimumAndMaximum)
{
  const int32_t latencies[] = {100, 300, 200, 10, 40, 40, 40, 40, 40, 40};
  for (int i = 0; i < 10; ++i) record.frames[i].latency = latencies[i];
  record.frames[1].failed = 1;
  record.frames[3].failed = 1;
  AnalyseRound(0);
  EXPECT_EQ(record.per, 2);
  EXPECT_EQ(record.minLatency, 40);
  EXPECT_EQ(record.maxLatency, 200);
  EXPECT_DOUBLE_EQ(record.avgLatency, 85.0);
}

TEST_F(RouteAnalysis, OneRouteChangeInACleanRound)
{
  for (int i = 5; i < 10; ++i) record.frames[i].lwr = Route(3);
  AnalyseRound(1);
  EXPECT_EQ(record.rc, 1);
  EXPECT_EQ(record.frames[5].routeChanged, 1);
  EXPECT_EQ(record.uniqueLwr, 2);  // slot 0 and slot 5
  EXPECT_EQ(record.frames[5].uniqueLwr, 1);
  EXPECT_EQ(record.frames[6].uniqueLwr, 0);
  record.tries = 10;
  record.neighborCount = 3;
  NetworkHealth_RateRound(&record);
  EXPECT_EQ(record.nh, 9);
  EXPECT_EQ(CountMessages("Route quality - Change (0), uniq LWR TRUE"), 1u);
  EXPECT_EQ(CountMessages("Node 007 test 005 Success... Latency 30 ms"), 1u);
  EXPECT_EQ(CountMessages("Node 007 LWR - FOUND [0x03, 0x00, 0x00, 0x00 at 100k]"), 5u);
}

TEST_F(RouteAnalysis, LatencyRiseCountsOnlyAboveTheThreshold)
{
  const struct {
    const char* name;
    int32_t latency;  // of slot 1; slot 0 has 30
    uint8_t changed;
  } rows[] = {{"rise equal to the threshold", 200, 0}, {"one ms more", 201, 1}, {"a drop", 5, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    NodeHealthRecord r = record;
    r.frames[1].latency = row.latency;
    NetworkHealth_AnalyseRoute(&r, 1, 0);
    EXPECT_EQ(r.frames[1].routeChanged, row.changed);
    EXPECT_EQ(r.rc, row.changed);
  }
}

TEST_F(RouteAnalysis, UniqueRoutesIgnoreFailedFramesAndReturningRoutes)
{
  record.frames[1].lwr = Route(3);
  record.frames[2].lwr = Route(2);  // back to slot 0's route: a change, not unique
  record.frames[3].lwr = Route(4);
  record.frames[3].failed = 1;            // failed: never unique
  record.frames[4].lwr = Route(4);        // first success on route 4: unique
  record.frames[5].lwr = Route(4, 0, 2);  // speed differs: another route
  for (int i = 6; i < 10; ++i) record.frames[i].lwr = Route(4, 0, 2);
  AnalyseRound(0);
  EXPECT_EQ(record.rc, 4);         // slots 1, 2, 3, 5
  EXPECT_EQ(record.uniqueLwr, 2);  // slot 1 and slot 5; slot 4 repeats failed slot 3's route
  EXPECT_EQ(record.frames[2].uniqueLwr, 0);
  EXPECT_EQ(record.frames[4].uniqueLwr, 0);
  EXPECT_EQ(CountMessages("Route quality - Change"), 4u);  // printed for the changes only
  EXPECT_EQ(CountMessages("Route quality - Stable"), 0u);
}

TEST_F(RouteAnalysis, SlotBeyondTheRoundIsRejected)
{
  NodeHealthRecord before = record;
  NetworkHealth_AnalyseRoute(&record, 10, 1);
  EXPECT_EQ(std::memcmp(&before, &record, sizeof record), 0);
  ASSERT_EQ(window->Messages().size(), 1u);
  EXPECT_NE(window->Messages()[0].find("Node 007 test 010 NOT valid - Only test 000..009"), std::string::npos);
}

// ---- Link sequence along the route --------------------------------------

std::string Sequence(const RouteLinkPlan& plan)
{
  std::string out;
  for (int link = 0; link <= plan.hops; ++link) {
    RouteLinkEnds ends = RouteLinkSender(plan, link);
    if (!out.empty()) out += " ";
    out += std::to_string(ends.source) + ">" + std::to_string(ends.destination);
  }
  return out;
}

RouteLinkPlan Plan(std::vector<uint8_t> repeaters, std::vector<uint8_t> support, bool flirs = false)
{
  RouteLinkPlan plan;
  for (size_t i = 0; i < repeaters.size(); ++i) plan.route.repeaters[i] = repeaters[i];
  plan.hops = LastWorkingRouteHops(plan.route);
  for (size_t i = 0; i < support.size(); ++i) plan.support[i] = support[i];
  plan.controllerId = 1;
  plan.dutId = 9;
  plan.dutIsFlirs = flirs;
  return plan;
}

TEST(RouteLinkPlanTest, SendersFromTheControllerSideTowardsTheNode)
{
  const struct {
    const char* name;
    RouteLinkPlan plan;
    bool supported;
    const char* sequence;
  } rows[] = {
      {"direct, controller sends", Plan({}, {1, 0}), true, "1>9"},
      {"direct, node sends", Plan({}, {0, 1}), true, "9>1"},
      {"direct, nobody", Plan({}, {0, 0}), false, nullptr},
      {"one repeater, all support", Plan({2}, {1, 1, 1}), true, "1>2 9>2"},
      {"two repeaters, only the repeaters", Plan({2, 3}, {0, 1, 1, 0}), true, "2>1 2>3 3>9"},
      {"three repeaters, middle one lacks", Plan({2, 3, 4}, {1, 1, 0, 1, 1}), true, "1>2 2>3 4>3 9>4"},
      {"four repeaters, all support", Plan({2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}), true, "1>2 2>3 3>4 4>5 9>5"},
      {"four repeaters, a dead link", Plan({2, 3, 4, 5}, {1, 1, 0, 0, 1, 1}), false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RouteLinksSupportPowerLevel(row.plan), row.supported);
    if (row.sequence) {
      EXPECT_EQ(Sequence(row.plan), row.sequence);
    }
  }
}

TEST(RouteLinkPlanTest, FlirsNodeMustSupportTheClassAndAlwaysSends)
{
  const struct {
    const char* name;
    RouteLinkPlan plan;
    bool supported;
    const char* sequence;
  } rows[] = {
      {"direct, node lacks the class", Plan({}, {1, 0}, true), false, nullptr},
      {"direct, node has it", Plan({}, {1, 1}, true), true, "9>1"},
      {"behind a repeater, node lacks it", Plan({2}, {1, 1, 0}, true), false, nullptr},
      {"behind a repeater, node has it", Plan({2}, {1, 1, 1}, true), true, "1>2 9>2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RouteLinksSupportPowerLevel(row.plan), row.supported);
    if (row.sequence) {
      EXPECT_EQ(Sequence(row.plan), row.sequence);
    }
  }
}

TEST(RouteLinkPlanTest, HopsCountUpToTheLastRepeater)
{
  EXPECT_EQ(LastWorkingRouteHops(Route(0)), 0);
  EXPECT_EQ(LastWorkingRouteHops(LastWorkingRoute{{4, 5, 6, 7}, 3}), 4);
  EXPECT_EQ(LastWorkingRouteHops(LastWorkingRoute{{4, 0, 6, 0}, 3}), 3);
}

}  // namespace
