// The link survey over modelled links: the neighbour pairs it takes from the
// routing table, and a survey cut by a stop or a lost port keeping every link
// it measured (the one in progress marked cut short, the rest not reached).
#include "health/link_survey.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Each direction holds to its own level; frames at lower levels are lost. The
// hook runs before a level goes out (a stop or a lost port in the middle).
class LevelProbe : public ILinkProbe {
 public:
  std::map<std::pair<uint8_t, uint8_t>, int> holds;  // missing: lost at normal power
  std::function<void(uint8_t, uint8_t, uint8_t)> before;
  bool portGone = false;  // the module refuses every request once the port has gone
  LinkProbeOutcome Send(uint8_t sender, uint8_t receiver, uint8_t level, int32_t frames) override
  {
    if (before) before(sender, receiver, level);
    if (portGone) return {LinkProbeStatus::Refused, 0, 0};
    auto it = holds.find({sender, receiver});
    const bool held = it != holds.end() && level <= it->second;
    return {LinkProbeStatus::Measured, held ? frames : 0, receiver};
  }
};

std::vector<uint8_t> Row(uint8_t node)
{
  static const std::map<uint8_t, std::vector<uint8_t>> rows = {
      {1, {2, 3}}, {2, {1, 3, 9}}, {3, {1, 2, 4}}, {4, {3}}, {5, {}},
  };
  auto it = rows.find(node);
  return it == rows.end() ? std::vector<uint8_t>() : it->second;
}

TEST(LinkSurvey, PairsComeFromTheRoutingTableOfTheNodesAsked)
{
  using Pairs = std::vector<std::pair<uint8_t, uint8_t>>;
  const std::vector<uint8_t> members = {1, 2, 3, 4, 5};
  // The whole network: each pair once, lower ID first; 9 is not a member.
  EXPECT_EQ(LinkSurvey_Pairs(members, {}, Row), (Pairs{{1, 2}, {1, 3}, {2, 3}, {3, 4}}));
  // Given nodes: the pairs with one end among them.
  EXPECT_EQ(LinkSurvey_Pairs(members, {4}, Row), (Pairs{{3, 4}}));
  EXPECT_EQ(LinkSurvey_Pairs(members, {2, 4}, Row), (Pairs{{1, 2}, {2, 3}, {3, 4}}));
  EXPECT_TRUE(LinkSurvey_Pairs(members, {5}, Row).empty());
}

struct CutCase {
  const char* name;
  bool portLost;  // else a stop
  const char* ending;
};

class LinkSurveyCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(LinkSurveyCut, KeepsEveryLinkMeasuredAndMarksTheOneInProgress)
{
  LevelProbe probe;
  probe.holds = {{{1, 2}, 5}, {{2, 1}, 3}, {{1, 3}, 9}, {{3, 1}, 9}, {{2, 3}, 1}, {{3, 2}, 1}};
  std::atomic<bool> stop{false};
  // The cut comes while 3->1 is at -4 dB: 1-2 is whole, 1-3 cut short, 2-3 not reached.
  probe.before = [&](uint8_t from, uint8_t to, uint8_t level) {
    if (from != 3 || to != 1 || level != 4) return;
    if (GetParam().portLost)
      probe.portGone = true;
    else
      stop = true;
  };
  LinkSurveyHooks hooks;
  hooks.portLost = [&] { return probe.portGone; };
  std::vector<size_t> shown;
  hooks.progress = [&](size_t index, const LinkSurveyLink&) { shown.push_back(index); };
  const LinkSurveyResult r = LinkSurvey_Run(probe, {{1, 2}, {1, 3}, {2, 3}}, 1, 10, &stop, hooks);

  EXPECT_EQ(r.ending, GetParam().ending);
  EXPECT_EQ(shown, (std::vector<size_t>{0, 1}));
  ASSERT_EQ(r.links.size(), 3u);
  EXPECT_TRUE(r.links[0].reached);
  EXPECT_FALSE(r.links[0].CutShort());
  EXPECT_EQ(r.links[0].ab.holdsTo, 5);
  EXPECT_EQ(r.links[0].ba.holdsTo, 3);
  EXPECT_TRUE(r.links[1].reached);
  EXPECT_TRUE(r.links[1].CutShort());
  EXPECT_TRUE(r.links[1].ab.Complete());
  EXPECT_FALSE(r.links[1].ba.Complete());
  EXPECT_EQ(LinkMargin_DirectionLine(r.links[1].ba).rfind("Link 003->001: holds to -", 0), 0u)
      << LinkMargin_DirectionLine(r.links[1].ba);
  EXPECT_FALSE(r.links[2].reached);
  EXPECT_NE(LinkMargin_DirectionLine(r.links[1].ba).find("so far"), std::string::npos);
  // Frames sent: exactly the levels searched (7 + 5 for 1-2, 10 + 5 for 1-3).
  EXPECT_EQ(r.levelsSent, 27);
  EXPECT_EQ(r.framesSent, r.levelsSent * 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkSurveyCut,
                         ::testing::Values(CutCase{"Stop", false, "stopped"}, CutCase{"PortLost", true, "port lost"}),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST(LinkSurvey, EstimateSaysTheShortestAndLongestRun)
{
  EXPECT_EQ(LinkSurvey_EstimateText(1, 10),
            "1 link, both ways: 0:01 if every direction stops at its first level, up "
            "to 0:09 if every one holds to -9 dB");
  EXPECT_EQ(LinkSurvey_ProgressText(2, 24, 2, 3, 75), "Link survey: link 3 of 24 (002-003), 1:15 elapsed");
}

}  // namespace
