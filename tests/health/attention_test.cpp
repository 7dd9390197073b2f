// "What needs attention" grouped by cause: nodes that share a failed link, an unhealthy
// repeater or a noisy place become one entry, worst first.
#include "health/summary.h"

#include <gtest/gtest.h>

namespace {

AttentionFacts Node(uint8_t id, int severity, std::vector<std::pair<uint8_t, uint8_t>> links = {},
                    std::vector<uint8_t> repeaters = {}, uint8_t noiseAt = 0)
{
  AttentionFacts f;
  f.nodeId = id;
  f.severity = severity;
  f.failedLinks = std::move(links);
  f.badRepeaters = std::move(repeaters);
  f.noiseAt = noiseAt;
  f.noiseDbm = noiseAt != 0 ? -80 : 0;
  return f;
}

struct Group {
  std::string cause;  // "" a node of its own
  std::vector<uint8_t> nodes;
};

struct GroupCase {
  const char* name;
  std::vector<AttentionFacts> facts;
  std::vector<Group> groups;
};

class AttentionGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(AttentionGroups, NodesSharingACauseAreOneEntryWorstFirst)
{
  std::vector<Group> got;
  for (const AttentionGroup& g : NetworkHealth_GroupAttention(GetParam().facts)) got.push_back({g.cause, g.nodes});
  ASSERT_EQ(got.size(), GetParam().groups.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].cause, GetParam().groups[i].cause) << i;
    EXPECT_EQ(got[i].nodes, GetParam().groups[i].nodes) << i;
  }
}

const char* const LINK_1_88 = "the link 001-088 failed the power-level check";

INSTANTIATE_TEST_SUITE_P(
    Summary, AttentionGroups,
    ::testing::Values(
        // Different causes: each node its own entry, worst first (FAILED, RED, YELLOW).
        GroupCase{"NothingShared", {Node(5, 2, {{1, 5}}), Node(6, 1), Node(7, 0)}, {{"", {7}}, {"", {6}}, {"", {5}}}},
        // The grid case: many nodes behind one failed link are one entry; its worst node first.
        GroupCase{
            "SharedFailedLink",
            {Node(90, 2, {{1, 88}, {88, 90}}), Node(91, 1, {{1, 88}, {88, 91}}), Node(92, 2, {{1, 88}}), Node(7, 0)},
            {{"", {7}}, {LINK_1_88, {91, 90, 92}}}},
        GroupCase{"SharedRepeater",
                  {Node(20, 2, {}, {12}), Node(21, 2, {}, {12}), Node(12, 1)},
                  {{"", {12}}, {"their routes run through Node 012, which is RED or FAILED itself", {20, 21}}}},
        GroupCase{"SharedNoise",
                  {Node(30, 2, {}, {}, 44), Node(31, 2, {}, {}, 44), Node(32, 2, {}, {}, 45)},
                  {{"a loud noise floor near Node 044", {30, 31}}, {"", {32}}}},
        // A node with two causes goes with the one shared by more nodes.
        GroupCase{"BiggestSharedCauseWins",
                  {Node(40, 2, {{1, 50}}, {}, 44), Node(41, 2, {}, {}, 44), Node(42, 2, {}, {}, 44),
                   Node(43, 2, {{1, 50}})},
                  {{"a loud noise floor near Node 044", {40, 41, 42}}, {"", {43}}}},
        // The bigger entry first among equally bad ones.
        GroupCase{"LargerGroupFirst",
                  {Node(60, 2, {{1, 61}}), Node(62, 2, {{1, 61}}), Node(63, 2, {{1, 88}}), Node(64, 2, {{1, 88}}),
                   Node(65, 2, {{1, 88}})},
                  {{LINK_1_88, {63, 64, 65}}, {"the link 001-061 failed the power-level check", {60, 62}}}}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

TEST(AttentionSummary, SharedCauseIsOneLineOfTheClosingSummary)
{
  HealthTestSummary summary;
  summary.tested = 4;
  summary.green = 1;
  summary.yellow = 2;
  summary.red = 1;
  summary.notGreen = {{90, 7, "YELLOW"}, {91, 2, "RED"}, {92, 7, "YELLOW"}};
  summary.sharedCauses = {{LINK_1_88, {91, 90}}};
  const std::vector<std::string> lines = NetworkHealth_SummaryLines(summary);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Summary: 4 nodes tested - GREEN 1, YELLOW 2, RED 1, FAILED 0");
  EXPECT_EQ(lines[1], "Summary: Node 092 NH 07 YELLOW");
  EXPECT_EQ(lines[2], "Summary: 2 nodes (RED 1, YELLOW 1) share a cause: " + std::string(LINK_1_88) + " - 091 090");
}

}  // namespace
