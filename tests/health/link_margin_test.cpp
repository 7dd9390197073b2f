// The margin search per direction: table tests over modelled links of every
// shape, bad outcomes of a level, and the probe over the power level test
// with what a node or the module may answer.
#include "health/link_margin.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <map>
#include <utility>

#include "health/health_links.h"
#include "health/link_probe.h"
#include "tests/fixtures/manual_clock.h"
#include "tests/health/powerlevel_fake_link.h"

namespace {

// A modelled radio: each direction has its margin; a frame at level L holds
// when margin - L >= 2, half of them when 0 < margin - L < 2, none below.
// `lost` frames of every level are lost whatever the level (a lossy link).
class ModelProbe : public ILinkProbe {
 public:
  // One direction of the model. With the default margin of 20, every level up to 18 keeps margin -
  // L >= 2, so a search holds down to its lowest level.
  struct Direction {
    double margin = 20;
    // Frames subtracted from the count at every level; the result is floored at zero. Lossy: 10 -
    // 3 = 7 of 10 at normal power, which already fails.
    int lost = 0;
  };
  // Keyed by (sender, receiver), so each direction has its own entry. A pair with no entry is
  // modelled with margin -50, which gives 0 frames at every level.
  std::map<std::pair<uint8_t, uint8_t>, Direction> links;
  std::map<uint8_t, LinkProbeOutcome> outcomeAtLevel;  // a level that ends otherwise
  // Counts every Send, including the ones answered from outcomeAtLevel.
  int calls = 0;

  LinkProbeOutcome Send(uint8_t sender, uint8_t receiver, uint8_t level, int32_t frames) override
  {
    ++calls;
    // The override is checked before the link model. It applies to any sender and receiver at that
    // level.
    if (auto it = outcomeAtLevel.find(level); it != outcomeAtLevel.end()) return it->second;
    const Direction d = links.count({sender, receiver}) ? links[{sender, receiver}] : Direction{-50, 0};
    const double m = d.margin - level;
    // Example with margin 7 and 10 frames: level 5 gives m = 2, so 10 frames. Level 6 gives m = 1,
    // so 10 / 2 = 5. Level 7 gives m = 0, so none.
    int32_t acked = m >= 2 ? frames : m <= 0 ? 0 : frames / 2;
    acked = std::max(0, acked - d.lost);
    // Every answer from the model is Measured. It reports the receiver as the node tested.
    return {LinkProbeStatus::Measured, acked, receiver};
  }
};

struct ShapeCase {
  const char* name;
  // The modelled margins for the two directions, A->B and B->A.
  ModelProbe::Direction ab, ba;
  // The state of the node sending in each direction. Sleeping or NoPowerlevel yields a "not
  // measured" line and no probe calls for that direction.
  LinkSenderState senderA, senderB;
  const char* lineAb;
  const char* lineBa;
  const char* weaker;
  // Counts the ModelProbe calls made by the A->B search alone. Every level sends the same number
  // of frames, so this also fixes the frames that search sends. Symmetric, margin 7: levels 0 to 5
  // hold and level 6 gets 5 of 10, giving 7 calls. Lossy: 7 of 10 at level 0 fails at once, giving
  // 1 call. ModuleWithoutTestFrames: the sender cannot send, giving 0 calls.
  int probesAb;  // levels searched A->B: the frames sent are exactly what the search needs
};

class LinkMarginShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(LinkMarginShapes, EachDirectionIsSearchedAndTheWeakerNamed)
{
  const ShapeCase& c = GetParam();
  ModelProbe probe;
  probe.links[{1, 5}] = c.ab;
  probe.links[{5, 1}] = c.ba;
  const LinkDirectionResult ab = LinkMargin_Search(probe, 1, 5, 10, c.senderA, 1);
  // The check sits between the two searches because calls keeps counting through the B->A search.
  EXPECT_EQ(probe.calls, c.probesAb);
  const LinkDirectionResult ba = LinkMargin_Search(probe, 5, 1, 10, c.senderB, 1);
  EXPECT_EQ(LinkMargin_DirectionLine(ab), c.lineAb);
  EXPECT_EQ(LinkMargin_DirectionLine(ba), c.lineBa);
  // Both directions must be measured before one can be named weaker. When either is not measured,
  // the line says which.
  EXPECT_EQ(LinkMargin_WeakerLine(ab, ba), c.weaker);
}

constexpr LinkSenderState kAwake = LinkSenderState::Awake;

INSTANTIATE_TEST_SUITE_P(
    Shapes, LinkMarginShapes,
    ::testing::Values(ShapeCase{"Symmetric",
                                {7, 0},
                                {7, 0},
                                kAwake,
                                kAwake,
                                "Link 001->005: holds to -5 dB (10/10 at -5, 5/10 at -6)",
                                "Link 005->001: holds to -5 dB (10/10 at -5, 5/10 at -6)",
                                "Link 001-005: both directions hold to -5 dB",
                                7},
                      ShapeCase{"Asymmetric",
                                {7, 0},
                                {2, 0},
                                kAwake,
                                kAwake,
                                "Link 001->005: holds to -5 dB (10/10 at -5, 5/10 at -6)",
                                "Link 005->001: holds only at normal power (10/10 at normal, 5/10 at -1)",
                                "Link 001-005: weaker direction 005->001",
                                7},
                      ShapeCase{"StrongToTheLowestLevel",
                                {30, 0},
                                {11, 0},
                                kAwake,
                                kAwake,
                                "Link 001->005: holds to -9 dB (10/10 at -9)",
                                "Link 005->001: holds to -9 dB (10/10 at -9)",
                                "Link 001-005: both directions hold to -9 dB",
                                10},
                      ShapeCase{"Lossy",
                                {20, 3},
                                {20, 0},
                                kAwake,
                                kAwake,
                                "Link 001->005: fails at normal power (7/10)",
                                "Link 005->001: holds to -9 dB (10/10 at -9)",
                                "Link 001-005: weaker direction 001->005",
                                1},
                      ShapeCase{"DeadOneWay",
                                {20, 0},
                                {-5, 0},
                                kAwake,
                                kAwake,
                                "Link 001->005: holds to -9 dB (10/10 at -9)",
                                "Link 005->001: fails at normal power (0/10)",
                                "Link 001-005: weaker direction 005->001",
                                10},
                      ShapeCase{"SleepingSender",
                                {20, 0},
                                {20, 0},
                                kAwake,
                                LinkSenderState::Sleeping,
                                "Link 001->005: holds to -9 dB (10/10 at -9)",
                                "Link 005->001: not measured: node 005 is asleep (a battery node)",
                                "Link 001-005: weaker direction not known (005->001 not measured)",
                                10},
                      ShapeCase{"NoPowerlevel",
                                {4, 0},
                                {20, 0},
                                kAwake,
                                LinkSenderState::NoPowerlevel,
                                "Link 001->005: holds to -2 dB (10/10 at -2, 5/10 at -3)",
                                "Link 005->001: not measurable: node 005 does not support Powerlevel",
                                "Link 001-005: weaker direction not known (005->001 not measured)",
                                4},
                      ShapeCase{"ModuleWithoutTestFrames",
                                {4, 0},
                                {20, 0},
                                LinkSenderState::NoPowerlevel,
                                kAwake,
                                "Link 001->005: not measurable: the module does not send test frames",
                                "Link 005->001: holds to -9 dB (10/10 at -9)",
                                "Link 001-005: weaker direction not known (001->005 not measured)",
                                0}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadLevelCase {
  const char* name;
  // The level where the modelled count is replaced by the case's outcome; level 0 is normal power.
  uint8_t level;
  LinkProbeOutcome outcome;
  const char* line;
};

class LinkMarginBadLevel : public ::testing::TestWithParam<BadLevelCase> {};

// A level that ends otherwise than with a count stops the search there: the
// levels before it are kept, nothing below it is rated.
TEST_P(LinkMarginBadLevel, StopsTheSearchKeepingWhatWasMeasured)
{
  const BadLevelCase& c = GetParam();
  ModelProbe probe;
  // Margin 20 lets every level before the bad one hold 10 of 10. The line can then say "holds to
  // -(level-1) dB so far", or "holds at normal power so far" when the bad level is 1.
  probe.links[{5, 1}] = {20, 0};
  probe.outcomeAtLevel[c.level] = c.outcome;
  const LinkDirectionResult r = LinkMargin_Search(probe, 5, 1, 10, kAwake, 1);
  EXPECT_EQ(LinkMargin_DirectionLine(r), c.line);
  // Levels 0 to level-1 are measured and the bad level is sent once, so RefusedAtMinus3 makes 4
  // calls. Nothing below it is tried.
  EXPECT_EQ(probe.calls, c.level + 1);
  EXPECT_FALSE(r.Complete());
  // Only the levels that ended with a valid count are kept. For this reason the bad outcome is not
  // among them.
  EXPECT_EQ(r.levels.size(), c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, LinkMarginBadLevel,
    ::testing::Values(
        BadLevelCase{"RefusedAtMinus3",
                     3,
                     {LinkProbeStatus::Refused, 0, 0},
                     "Link 005->001: holds to -2 dB so far (10/10 at -2); lower levels not measured: the module "
                     "refused the test request to node 005 at -3 dB"},
        BadLevelCase{"Unplugged",
                     0,
                     {LinkProbeStatus::NotReached, 0, 0},
                     "Link 005->001: not measured: node 005 did not acknowledge the test request at normal power "
                     "(unplugged or out of reach)"},
        BadLevelCase{"NoReportAtMinus1",
                     1,
                     {LinkProbeStatus::NoReport, 0, 0},
                     "Link 005->001: holds at normal power so far (10/10 at normal); lower levels not measured: no "
                     "report from node 005 at -1 dB"},
        BadLevelCase{"ReportForAnotherTestNode",
                     0,
                     {LinkProbeStatus::WrongTestNode, 10, 9},
                     "Link 005->001: not measured: node 005 reported a test of node 009 at normal power"},
        BadLevelCase{"ReportInProgress",
                     2,
                     {LinkProbeStatus::OutOfOrder, 0, 1},
                     "Link 005->001: holds to -1 dB so far (10/10 at -1); lower levels not measured: node 005 "
                     "reported a test still in progress at -2 dB"},
        // A count beyond the frames sent is caught even when a probe passes it on as measured.
        BadLevelCase{"ImpossibleCount",
                     0,
                     {LinkProbeStatus::Measured, 12, 1},
                     "Link 005->001: not measured: node 005 reported 12 of 10 frames acknowledged at normal power "
                     "(impossible)"},
        BadLevelCase{"NegativeCount",
                     4,
                     {LinkProbeStatus::Measured, -2, 1},
                     "Link 005->001: holds to -3 dB so far (10/10 at -3); lower levels not measured: node 005 "
                     "reported -2 of 10 frames acknowledged at -4 dB (impossible)"},
        BadLevelCase{"AnotherTestRunning",
                     0,
                     {LinkProbeStatus::Busy, 0, 0},
                     "Link 005->001: not measured: another power level test is running"}),
    [](const auto& info) { return std::string(info.param.name); });

// A direction just searched against the measurement stored before it: a loss of
// 3 dB or more is a drift; less, a gain, or either side not known is none.
TEST(LinkMargin, DriftAgainstThePreviousMeasurement)
{
  // Built as local time with tm_isdst -1, so mktime works out daylight saving itself. The time
  // printed in the expected lines then matches in any time zone.
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 16;
  local.tm_hour = 15;
  local.tm_min = 49;
  local.tm_isdst = -1;
  const std::time_t then = std::mktime(&local);
  struct {
    const char* name;
    // With margin M, level M - 2 is the lowest where m >= 2 still holds all frames. The cases show
    // that failing at normal power counts as one level below normal. NowFailsAtNormal: -2 dB
    // before against -1 now is 3 dB, a drift. LostTwo: -5 before and -3 now is 2 dB, so the line
    // is empty.
    double margin;  // of 5->1 now (holds to margin - 2)
    LinkSenderState sender;
    LinkMarginBefore before;
    const char* line;
  } const cases[] = {
      {"LostThree",
       4,
       kAwake,
       {true, 5, then},
       "Link 005->001: 3 dB weaker than on 2026-12-16 15:49 (-5 dB then) - DRIFT"},
      {"LostTwo", 5, kAwake, {true, 5, then}, ""},
      {"Gained", 9, kAwake, {true, 5, then}, ""},
      {"NowFailsAtNormal",
       -5,
       kAwake,
       {true, 2, then},
       "Link 005->001: 3 dB weaker than on 2026-12-16 15:49 (-2 dB then) - DRIFT"},
      {"NowHoldsOnlyAtNormal",
       2,
       kAwake,
       {true, 9, then},
       "Link 005->001: 9 dB weaker than on 2026-12-16 15:49 (-9 dB then) - DRIFT"},
      {"NothingStoredBefore", 2, kAwake, {false, 9, then}, ""},
      {"NotMeasuredNow", 2, LinkSenderState::Sleeping, {true, 9, then}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelProbe probe;
    probe.links[{5, 1}] = {c.margin, 0};
    // A fresh probe per case. The Sleeping case sends nothing, so there is no current level to
    // compare and no line.
    const LinkDirectionResult r = LinkMargin_Search(probe, 5, 1, 10, c.sender, 1);
    EXPECT_EQ(LinkMargin_DriftLine(r, c.before), c.line);
  }
}

// What needs attention names the weaker direction of a hop when it fails or holds only at
// normal power; a hop with room both ways, or not measured, is not named.
TEST(LinkMargin, WeakDirectionsNameTheWeakerOneWithoutMargin)
{
  // Builds one hop as two results: near->far from out and far->near from back. A value is the
  // level held to, where 0 means only normal power and -1 means it fails at normal power.
  auto hop = [](uint8_t near, uint8_t far, int out, int back) {
    // INT_MIN: that direction not measured.
    LinkMarginResult a, b;
    a.from = b.to = near;
    a.to = b.from = far;
    a.known = out != INT_MIN;
    // An unmeasured direction gets holdsTo 0. The cases expect it never to be named, so the known
    // flag must be what excludes it.
    a.holdsTo = a.known ? out : 0;
    b.known = back != INT_MIN;
    b.holdsTo = b.known ? back : 0;
    return std::vector<LinkMarginResult>{a, b};
  };
  struct {
    const char* name;
    std::vector<LinkMarginResult> directions;
    std::vector<std::string> named;
  } const cases[] = {
      {"AnswersWithoutMargin", hop(1, 5, 2, 0), {"link 005->001 holds only at normal power"}},
      {"FramesToTheNodeLost", hop(1, 5, -1, 4), {"link 001->005 fails at normal power"}},
      {"WeakerStillHasMargin", hop(1, 5, 9, 1), {}},
      {"AlikeWithoutMargin", hop(1, 5, 0, 0), {"link 001-005 holds only at normal power both ways"}},
      {"AlikeLost", hop(1, 5, -1, -1), {"link 001-005 fails at normal power both ways"}},
      {"OtherNotMeasured", hop(2, 9, INT_MIN, -1), {"link 009->002 fails at normal power"}},
      {"NeitherMeasured", hop(2, 9, INT_MIN, INT_MIN), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // WeakerStillHasMargin, 9 and 1: the weaker side keeps 1 dB, so nothing is named. AlikeLost:
    // both directions are equal, so the hop is named once with "both ways".
    EXPECT_EQ(LinkMargin_WeakDirections(c.directions), c.named);
  }
  // Each hop of a route on its own.
  std::vector<LinkMarginResult> route = hop(1, 4, 9, 9);
  // The second hop is appended to the first. Hop 1-4 holds 9 both ways, and in hop 4-6 only
  // 004->006, at 0, has no margin, so it is the one name expected.
  for (const LinkMarginResult& r : hop(4, 6, 0, 3)) route.push_back(r);
  EXPECT_EQ(LinkMargin_WeakDirections(route), std::vector<std::string>{"link 004->006 holds only at normal power"});
}

TEST(LinkMargin, StopBetweenLevelsKeepsTheLevelsMeasured)
{
  // Raises the stop flag from inside a send to simulate a stop arriving between levels.
  struct StoppingProbe : ModelProbe {
    std::atomic<bool>* stop = nullptr;
    LinkProbeOutcome Send(uint8_t s, uint8_t r, uint8_t level, int32_t frames) override
    {
      // The flag goes up while level 2 is being sent. Level 2 is still counted, and the search
      // sees the flag before level 3.
      if (level == 2) stop->store(true);
      return ModelProbe::Send(s, r, level, frames);
    }
  } probe;
  std::atomic<bool> stop{false};
  probe.stop = &stop;
  probe.links[{1, 5}] = {20, 0};
  const LinkDirectionResult r = LinkMargin_Search(probe, 1, 5, 10, kAwake, 1, &stop);
  // Three calls, for levels 0, 1 and 2. The search never sends level 3.
  EXPECT_EQ(probe.calls, 3);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(LinkMargin_DirectionLine(r),
            "Link 001->005: holds to -2 dB so far (10/10 at -2); lower levels not measured: stopped");
  // A stopped direction counts as not measured for the comparison. Passing the same result twice
  // therefore gives "neither direction measured".
  EXPECT_EQ(LinkMargin_WeakerLine(r, r), "Link 001-005: weaker direction not known (neither direction measured)");
}

// A node that reports once per test node set, with the report given by the test.
class ReportingLink : public CPowerLevelLink {
 public:
  // The report handed back on every accepted request. ReportsAreCheckedBeforeTheyCount overwrites
  // it whole before each send.
  uint8_t report[6] = {0x73, 0x06, 1, 1, 0, 10};
  // Zero makes SendData fail, which the probe turns into Refused.
  uint8_t accept = 1;
  int refuseFrameFrom = -1;  // local frames from this index on are refused
  int frames = 0;
  uint8_t RFPowerLevelGet() override { return 0; }
  uint8_t RFPowerLevelSet(uint8_t) override { return 1; }
  uint8_t SendTestFrame(uint8_t, uint8_t, TxDone done) override
  {
    // frames only advances while a refusal index is armed, because of the short-circuit. For this
    // reason the test resets it by hand before arming a new index.
    if (refuseFrameFrom >= 0 && frames++ >= refuseFrameFrom) return 0;
    // The completion runs before the function returns, so every frame finishes inside the call.
    done(0);
    return 1;
  }
  uint8_t SendData(uint8_t nodeId, const uint8_t*, uint8_t, uint8_t, TxDone done) override
  {
    if (!accept) return 0;
    done(0);
    // The report is fed in from inside SendData, as if the node answered at once. The probe has
    // its answer before SendData returns 1.
    PowerLevelTest_HandleCommand(0, nodeId, report, sizeof report);
    return 1;
  }
};

class LinkProbeOverPowerLevel : public ::testing::Test {
 protected:
  // PowerLevelTest_ state lives outside the fixture. Cancelling on both sides keeps a test left
  // pending from carrying into the next one.
  void SetUp() override { PowerLevelTest_Cancel(); }
  void TearDown() override { PowerLevelTest_Cancel(); }
  CManualTimers timers;
  ReportingLink link;
  // A probe whose first argument is 1, so Send(1, ...) goes out as local test frames through
  // SendTestFrame. A send from another node goes as a request through SendData.
  CPowerLevelLinkProbe probe{1, &link, &timers.Manager()};
};

TEST_F(LinkProbeOverPowerLevel, ReportsAreCheckedBeforeTheyCount)
{
  // The last two bytes carry the count as a signed value, so 0xFF 0xFE comes out as -2. A count is
  // also rejected above the 10 frames sent. The acknowledged value is passed through even when the
  // status rejects it.
  struct {
    const char* name;
    uint8_t report[6];
    LinkProbeStatus status;
    int32_t acknowledged;
  } cases[] = {
      {"Good", {0x73, 0x06, 1, 1, 0, 7}, LinkProbeStatus::Measured, 7},
      {"AnotherTestNode", {0x73, 0x06, 9, 1, 0, 10}, LinkProbeStatus::WrongTestNode, 10},
      {"InProgress", {0x73, 0x06, 1, 2, 0, 3}, LinkProbeStatus::OutOfOrder, 3},
      {"CountAboveFrames", {0x73, 0x06, 1, 1, 0, 11}, LinkProbeStatus::ImpossibleCount, 11},
      {"NegativeCount", {0x73, 0x06, 1, 1, 0xFF, 0xFE}, LinkProbeStatus::ImpossibleCount, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The next SendData hands this report back.
    std::copy(std::begin(c.report), std::end(c.report), link.report);
    // Sender 5 is not the probe's own node, so this goes as a request to node 5 at level 3 for 10
    // frames.
    const LinkProbeOutcome out = probe.Send(5, 1, 3, 10);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.acknowledged, c.acknowledged);
    // Each report closes the pending test, valid or not, so the next case can start a new one.
    EXPECT_FALSE(PowerLevelTest_Pending());
  }
}

TEST_F(LinkProbeOverPowerLevel, RefusedFramesAreNotCountedAsLost)
{
  link.accept = 0;
  // The request to node 5 is not accepted, so no frames were sent and the outcome is Refused
  // rather than a count of lost frames.
  EXPECT_EQ(probe.Send(5, 1, 0, 10).status, LinkProbeStatus::Refused);
  EXPECT_FALSE(PowerLevelTest_Pending());
  link.refuseFrameFrom = 0;  // the controller's first frame
  // Sender 1 uses local frames. Refusing the first one also ends in Refused with nothing left
  // pending.
  EXPECT_EQ(probe.Send(1, 5, 2, 10).status, LinkProbeStatus::Refused);
  EXPECT_FALSE(PowerLevelTest_Pending());
  link.frames = 0;
  link.refuseFrameFrom = 4;  // a frame in the middle of the level
  // A refusal after four frames went out still makes the whole level Refused instead of a partial
  // count.
  EXPECT_EQ(probe.Send(1, 5, 2, 10).status, LinkProbeStatus::Refused);
  link.refuseFrameFrom = -1;
  // With refusal off, the same level measures 10 of 10. The earlier refused attempts left no state
  // behind.
  const LinkProbeOutcome ok = probe.Send(1, 5, 2, 10);
  EXPECT_EQ(ok.status, LinkProbeStatus::Measured);
  EXPECT_EQ(ok.acknowledged, 10);
}

}  // namespace
