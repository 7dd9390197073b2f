// A stored node's explanation: a Long Range node is explained by its own rule (the margin
// check, both directions' margins, no routes), a classic node as before.
#include <gtest/gtest.h>

#include "report/stored_node.h"

TEST(StoredNodeExplanation, LongRangeNodeSaysItsRuleAndBothMargins)
{
  StoredHealthNode found;
  found.run.id = 12;
  found.run.startedAt = 0;
  HealthNodeResult& node = found.node;
  node.nodeId = 260;
  node.longRange = true;
  node.nh = 7;
  node.category = "GREEN";
  for (int i = 0; i < HEALTH_ROUNDS_PER_TEST; ++i) {
    node.nhRound[i] = 7;
    node.nhRoundBeforePowerTest[i] = 10;
  }
  node.tries = 10;
  node.signal.reports = 60;
  node.lr.summary.haveMargin = node.lr.summary.haveReverseMargin = true;
  node.lr.summary.marginDb = 21;
  node.lr.summary.reverseMarginDb = 8;
  const std::vector<std::string> lines = Report_StoredExplanationLines(found);
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "LR node 0260 NH 07 GREEN (stored health test, run 12 of -)");
  EXPECT_EQ(lines[1], "  round 1: 7 (10 before the margin check)");
  EXPECT_EQ(lines[8], "  last round: 0 of 10 frames lost, 0 latency steps (direct: no routes)");
  EXPECT_EQ(lines[9], "  forward margin 21 dB, reverse 8 dB");

  node.longRange = false;
  node.nodeId = 5;
  EXPECT_EQ(Report_StoredExplanationLines(found)[0], "Node 005 NH 07 GREEN (stored health test, run 12 of -)");
}
