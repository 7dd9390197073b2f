// Explained ratings: the rule table behind the explanations is the round
// rating's own table, and each kind of round reads as what happened to it.
#include <gtest/gtest.h>

#include "health/powerlevel.h"
#include "health/rating.h"
#include "report/explain.h"
#include "report/network_view.h"

namespace {

TEST(RatingRuleTest, RuleValuesAreTheRoundRating)
{
  // Tries of 0, 1 and 10 with every per from 0 to tries, 0 to 9 route changes and 0 to 4
  // neighbours. The rule that RatingRuleFor picks must turn back, through RatingRuleValue, into
  // exactly the score HealthRoundRating gives. The explanation table and the rating therefore
  // cannot disagree for any of these inputs.
  for (int32_t tries : {0, 1, 10})
    for (int32_t per = 0; per <= tries; ++per)
      for (int32_t rc = 0; rc <= 9; ++rc)
        for (int32_t neighbors = 0; neighbors <= 4; ++neighbors)
          ASSERT_EQ(RatingRuleValue(RatingRuleFor(per, rc, tries, neighbors)),
                    HealthRoundRating(per, rc, tries, neighbors))
              << "per " << per << " rc " << rc << " tries " << tries << " neighbours " << neighbors;
}

// Field order is status, source, destination, power level, acknowledged, frames. Power level and
// frame count are fixed constants, so only the acknowledged count varies. The cases below expect
// Link(4, 6, 7, 17) to read as "7 of 10 frames acknowledged".
PowerLevelTestResult Link(uint8_t source, uint8_t destination, int32_t acknowledged, int32_t status)
{
  return {status, source, destination, HEALTH_LINK_TEST_POWER_LEVEL, acknowledged, HEALTH_LINK_TEST_FRAMES};
}

// One parameterised case: a round that is copied into all six slots of a record, that round's
// expected text, and the expected node summary.
struct RoundCase {
  const char* name;
  RoundResult kept;
  const char* text;     // the whole round text
  // An empty summary means the node gets no remark; the stable, unsupported-check and
  // single-change cases expect it.
  const char* summary;  // the node's summary when all six rounds are like this one
};

// Builds a measured round of 10 tries whose route has one repeater, 004, at speed 3. nhBefore is
// the score before the power-level check and nh the score after it, so a failed check reads "-> 9
// ... -> 7" for nhBefore 9 and nh 7.
RoundResult Round(int32_t per, int32_t rc, int32_t neighbors, uint8_t check, int32_t nhBefore, int32_t nh,
                  std::vector<PowerLevelTestResult> links = {})
{
  RoundResult r{};
  r.measured = 1;
  r.tries = 10;
  r.per = per;
  r.rc = rc;
  r.neighborCount = neighbors;
  // With repeater 004 and node 6, the route's links are 001-004 and 004-006, which are the links
  // the cases pass in.
  r.route = {{4, 0, 0, 0}, 3};
  r.powerCheck = check;
  r.nhBeforePowerTest = nhBefore;
  r.nh = nh;
  // Checks beyond HEALTH_LWR_LINKS are dropped; unused slots keep the value-initialised contents
  // of r.
  for (size_t i = 0; i < links.size() && i < HEALTH_LWR_LINKS; ++i) r.linkResult[i] = links[i];
  return r;
}

class ExplainRoundTest : public ::testing::TestWithParam<RoundCase> {};

// All six rounds are identical, so round 3 (index 2) stands for every one of them. The record's NH
// must equal the round's nh, because six equal scores average to that score.
TEST_P(ExplainRoundTest, ReadsAsWhatHappened)
{
  NodeHealthRecord record{};
  record.nodeId = 6;
  for (RoundResult& r : record.roundResults) r = GetParam().kept;
  const RatingExplanation why = ExplainRating(record);
  ASSERT_EQ(why.rounds.size(), 6u);
  EXPECT_EQ(why.rounds[2].text, std::string("round 3: ") + GetParam().text);
  EXPECT_EQ(why.summary, GetParam().summary);
  EXPECT_EQ(why.nh, GetParam().kept.nh);
}

// Cases with lost frames run no check or an unsupported one, and their text stops at the score ("1
// of 10 frames lost -> 3"). "LinkShortOfFrames" scores 9 from the round, then the failed link
// 004-006 lowers it to 7. The name callback makes each case's name the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Rounds, ExplainRoundTest,
    ::testing::Values(
        RoundCase{
            "Stable", Round(0, 0, 5, HEALTH_POWER_CHECK_PASSED, 10, 10, {Link(1, 4, 10, 17), Link(4, 6, 10, 17)}),
            "no frame lost, no route change, 5 neighbours -> 10; every link of its route passed the power-level "
            "check",
            ""},
        RoundCase{"OneChange", Round(0, 1, 5, HEALTH_POWER_CHECK_PASSED, 9, 9),
                  "no frame lost, 1 route change, 5 neighbours -> 9; every link of its route passed the power-level "
                  "check",
                  ""},
        RoundCase{"LinkShortOfFrames",
                  Round(0, 1, 5, HEALTH_POWER_CHECK_FAILED, 9, 7, {Link(1, 4, 10, 17), Link(4, 6, 7, 17)}),
                  "no frame lost, 1 route change, 5 neighbours -> 9; link 004-006 failed the power-level check (7 of "
                  "10 frames acknowledged) -> 7",
                  "the link 004-006 of its route failed the power-level check"},
        RoundCase{"LinkTimedOut", Round(0, 0, 2, HEALTH_POWER_CHECK_FAILED, 8, 6, {Link(1, 4, 0, 19)}),
                  "no frame lost, no route change, only 2 neighbours -> 8; link 001-004 failed the power-level check "
                  "(Report TIMEOUT) -> 6",
                  "the link 001-004 of its route failed the power-level check"},
        RoundCase{"CheckNotStarted", Round(0, 0, 3, HEALTH_POWER_CHECK_NOT_STARTED, 10, 7),
                  "no frame lost, no route change, 3 neighbours -> 10; the power-level check could not start -> 7",
                  "the power-level check could not start"},
        RoundCase{"NoSupport", Round(0, 0, 3, HEALTH_POWER_CHECK_UNSUPPORTED, 10, 10),
                  "no frame lost, no route change, 3 neighbours -> 10; no power-level check: a link of its route has "
                  "no end that supports it",
                  ""},
        RoundCase{"FewNeighbours", Round(0, 0, 1, HEALTH_POWER_CHECK_PASSED, 8, 8),
                  "no frame lost, no route change, only 1 neighbour -> 8; every link of its route passed the "
                  "power-level check",
                  "only 1 repeating neighbour"},
        RoundCase{"Lossy", Round(3, 0, 5, HEALTH_POWER_CHECK_NOT_NEEDED, 1, 1), "3 of 10 frames lost -> 1",
                  "3 of 10 frames lost in rounds 1-6"},
        RoundCase{"OneLost", Round(1, 4, 5, HEALTH_POWER_CHECK_UNSUPPORTED, 3, 3), "1 of 10 frames lost -> 3",
                  "1 of 10 frames lost in rounds 1-6"},
        RoundCase{"RouteFlapping", Round(0, 6, 5, HEALTH_POWER_CHECK_NOT_NEEDED, 4, 4),
                  "no frame lost, 6 route changes -> 4", "its route changed up to 6 times in rounds 1-6"},
        RoundCase{"Unreachable", Round(10, 0, 5, HEALTH_POWER_CHECK_NOT_NEEDED, 0, 0), "all 10 frames lost -> 0",
                  "no frame reached it"}),
    [](const ::testing::TestParamInfo<RoundCase>& info) { return info.param.name; });

TEST(ExplainRatingTest, MixedRoundsNameTheirRoundsAndTheAverage)
{
  NodeHealthRecord record{};
  record.nodeId = 6;
  // Rounds 2, 3 and 5 (indices 1, 2 and 4) lose 3 frames and score 1; the other rounds score 10.
  const int32_t per[6] = {0, 3, 3, 0, 3, 0};
  for (int i = 0; i < 6; ++i)
    record.roundResults[i] = per[i] ? Round(3, 0, 5, HEALTH_POWER_CHECK_NOT_NEEDED, 1, 1)
                                    : Round(0, 0, 5, HEALTH_POWER_CHECK_PASSED, 10, 10);
  const RatingExplanation why = ExplainRating(record);
  EXPECT_EQ(why.summary, "3 of 10 frames lost in rounds 2, 3 and 5");
  // 10+1+1+10+1+10 = 33, and 33 / 6 = 5.5, which the integer average shows as 5 with the rounding
  // stated.
  EXPECT_EQ(why.average, "NH = (10+1+1+10+1+10) / 6 = 5 (rounded down)");
  EXPECT_EQ(why.nh, 5);
}

TEST(ExplainRatingTest, RoundsNotMeasuredAreNeverRated)
{
  NodeHealthRecord record{};
  record.nodeId = 6;
  // Only round 1 is filled; the other five stay as record{} left them and are never measured by
  // Round().
  record.roundResults[0] = Round(0, 0, 5, HEALTH_POWER_CHECK_PASSED, 10, 10);
  const RatingExplanation why = ExplainRating(record);
  EXPECT_EQ(why.measuredRounds, 1);
  EXPECT_EQ(why.rounds[1].text, "round 2: not measured");
  EXPECT_EQ(why.rounds[1].rule, RATING_RULE_NOT_MEASURED);
}

}  // namespace

namespace {

// The map keeps a link that failed its check in an earlier round when the last
// round (which lost frames) ran none; the newest failure of a link counts.
TEST(ReportLinkChecks, AnEarlierFailedCheckStaysWhenTheLastRoundRanNone)
{
  const int32_t fail = POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_FAILED;
  const int32_t pass = POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES;
  NodeHealthRecord record{};
  record.nodeId = 6;
  // Rounds 2 and 4 both fail link 001-006, with 2 and then 7 frames acknowledged. Round 5 passes
  // 001-004, and round 6 loses frames and runs no check. Only the round-4 failure, acknowledged 7,
  // is listed: the newest failure of a link counts, and the passed check is not listed.
  record.roundResults[1] = Round(0, 0, 1, HEALTH_POWER_CHECK_FAILED, 8, 6, {Link(1, 6, 2, fail)});
  record.roundResults[3] = Round(0, 0, 1, HEALTH_POWER_CHECK_FAILED, 8, 6, {Link(1, 6, 7, fail)});
  record.roundResults[4] = Round(0, 0, 1, HEALTH_POWER_CHECK_PASSED, 8, 8, {Link(1, 4, 10, pass)});
  record.roundResults[5] = Round(3, 0, 1, HEALTH_POWER_CHECK_NOT_NEEDED, 1, 1);
  std::vector<PowerLevelTestResult> checks = ReportNode_LinkChecks(record);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].source, 1);
  EXPECT_EQ(checks[0].destination, 6);
  EXPECT_EQ(checks[0].acknowledged, 7);

  // The last round's own checks come first and are not repeated.
  record.linkResult[0] = Link(1, 6, 9, fail);
  // A failed 001-006 with 9 acknowledged in the record's own linkResult takes the place of the
  // round-4 entry, so the list stays one long.
  checks = ReportNode_LinkChecks(record);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].acknowledged, 9);
}

}  // namespace
