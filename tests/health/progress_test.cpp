// The time left of a health test, estimated from the nodes done so far.
#include "health/progress.h"

#include <gtest/gtest.h>

namespace {

struct EstimateCase {
  const char* name;
  int node, nodes;
  double doneSeconds, onNodeSeconds, nodeShare;
  int64_t left;
};

class ProgressEstimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(ProgressEstimate, TimeLeftFromTheNodesDone)
{
  const EstimateCase& c = GetParam();
  EXPECT_EQ(NetworkHealth_EstimateLeft(c.node, c.nodes, c.doneSeconds, c.onNodeSeconds, c.nodeShare), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Progress, ProgressEstimate,
    ::testing::Values(
        // Nothing done yet: no guess.
        EstimateCase{"FirstNode", 1, 10, 0, 5, 0.5, -1},
        // 2 nodes in 20 s: 10 s each, 8 to go, 4 s into the third.
        EstimateCase{"FromTheNodesDone", 3, 10, 20, 4, 0.3, 76},
        // The last node taking longer than the average: nothing left, not a negative time.
        EstimateCase{"LastNodeSlow", 10, 10, 90, 25, 0.9, 0},
        // A slow start before the first node (waiting for node information) does not count.
        EstimateCase{"LastNodeOnTime", 10, 10, 90, 9, 0.9, 1},
        // One node alone goes by its rounds.
        EstimateCase{"OneNodeByRounds", 1, 1, 0, 30, 0.5, 30}, EstimateCase{"OneNodeJustStarted", 1, 1, 0, 0, 0, -1}),
    [](const ::testing::TestParamInfo<EstimateCase>& info) { return std::string(info.param.name); });

TEST(ProgressText, SaysEstimatingBeforeTheFirstNode)
{
  HealthProgress progress;
  progress.node = 1;
  progress.nodes = 10;
  progress.nodeId = 2;
  progress.round = 1;
  progress.rounds = 6;
  progress.elapsedSeconds = 7;
  EXPECT_EQ(NetworkHealth_ProgressText(progress),
            "Health test: node 1 of 10 (002), round 1 of 6, 0:07 elapsed, time left: estimating");
  progress.leftSeconds = 63;
  EXPECT_EQ(NetworkHealth_ProgressText(progress),
            "Health test: node 1 of 10 (002), round 1 of 6, 0:07 elapsed, about 1:03 left");
}

}  // namespace
