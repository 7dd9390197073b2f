// Neighbour lists from the module's routing table and the three neighbour dumps.
#include "health/neighbors.h"
#include "tests/health/engine_fixture.h"

namespace {

class NeighborsTest : public HealthEngineFixture {};

TEST_F(NeighborsTest, GatewayCentricListPutsAHeardControllerFirst)
{
  // Each case fills node 2's 'All' and 'Repeaters' lists on the fake link. It then expects the
  // gateway-centric list and the controllerAdded flag. In the second case node 1 is heard but is
  // not a repeater, so the result is {4,9} with 1 put first, giving {1,4,9} and a flag of 1. Node
  // 12 is heard but does not repeat, so it never appears.
  struct Case {
    const char* name;
    std::vector<uint8_t> all;
    std::vector<uint8_t> repeaters;
    std::vector<uint8_t> expected;
    uint8_t controllerAdded;
  };
  const Case cases[] = {
      {"controller is a repeating neighbour", {1, 4, 9}, {1, 4, 9}, {1, 4, 9}, 0},
      {"controller heard but not repeating", {1, 4, 9, 12}, {4, 9}, {1, 4, 9}, 1},
      {"controller not heard", {4, 12}, {4}, {4}, 0},
      {"no neighbours", {}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.allNeighbors[2] = c.all;
    link.repeaterNeighbors[2] = c.repeaters;
    NodeHealthRecord& record = Record(2);
    record.nodeId = 2;
    // Node 1 is passed as the controller, so the "controller" in the case names is node 1.
    NetworkHealth_UpdateNeighbors(1, &record);
    // Only the first neighborCount entries of the record's array are compared, so stale bytes past
    // the count are ignored.
    EXPECT_EQ(std::vector<uint8_t>(record.neighbors, record.neighbors + record.neighborCount), c.expected);
    EXPECT_EQ(record.controllerAdded, c.controllerAdded);
  }
}

TEST_F(NeighborsTest, InitialisationRefreshesEveryNodeUnderTest)
{
  link.allNeighbors[2] = {1, 3};
  link.repeaterNeighbors[2] = {1, 3};
  link.allNeighbors[3] = {2};
  link.repeaterNeighbors[3] = {2};
  // Initialise refreshes nodes 2 and 3 from the link, so both records are filled without calling
  // NetworkHealth_UpdateNeighbors directly.
  Initialise();
  EXPECT_EQ(Record(2).nodeId, 2);
  EXPECT_EQ(Record(2).neighborCount, 2);
  EXPECT_EQ(Record(3).neighborCount, 1);
  EXPECT_EQ(Record(3).neighbors[0], 2);
}

TEST_F(NeighborsTest, DumpShowsAllRepeaterAndGatewayCentricViews)
{
  link.allNeighbors[2] = {1, 3, 40};
  link.repeaterNeighbors[2] = {3};
  Initialise();
  // The record was built from {1,3,40}. Node 41 is added only on the link, so seeing it in the
  // 'All' line shows the dump queries the link rather than the stored record.
  link.allNeighbors[2] = {1, 3, 40, 41};  // the dump reads the module afresh
  MarkMessages();
  NetworkHealth_DumpAllNeighbors();
  EXPECT_EQ(CountMessages("Node 002 - 'All' 4 NBs [1,3,40,41]"), 1);
  EXPECT_EQ(CountMessages("Node 002 - 'Repeaters' 1 NBs [3]"), 1);
  // The gateway-centric view is the repeaters {3} with the heard controller 1 put first. That
  // gives 2 entries, and 40 and 41 are left out because they are not repeaters.
  EXPECT_EQ(CountMessages("Node 002 - 'GW centric' 2 NBs [1,3]"), 1);
  // Node 3 was given no neighbours on the link, so both of its views print a count of 0 and empty
  // brackets.
  EXPECT_EQ(CountMessages("Node 003 - 'All' 0 NBs []"), 1);
  EXPECT_EQ(CountMessages("Node 003 - 'GW centric' 0 NBs []"), 1);

  MarkMessages();
  // With no nodes under test the dump prints one notice instead of per-node lines. With a null
  // context it prints a different notice.
  SetNodes({});
  Initialise();
  NetworkHealth_DumpAllNeighbors();
  EXPECT_EQ(CountMessages("No nodes to dump neighbors on"), 1);
  NetworkHealth_SetContext(nullptr);
  NetworkHealth_DumpAllNeighbors();
  EXPECT_EQ(CountMessages("NetworkManagement_Init has not been called"), 1);
}

TEST(NeighborText, MaskTestAndListTextStayInBounds)
{
  uint8_t mask[HEALTH_NODE_MASK_LEN] = {};
  std::memset(mask, 0xFF, sizeof mask);
  // Every mask bit is set, yet node 0 and anything above 232 still report 0. The range check comes
  // before the bit lookup.
  for (unsigned node : {0u, 233u, 255u, 1000u}) EXPECT_EQ(NetworkHealth_IsNodeInMask(mask, node), 0) << node;
  EXPECT_EQ(NetworkHealth_IsNodeInMask(mask, 232), 1);

  uint8_t all[HEALTH_MAX_NODES];
  for (int i = 0; i < HEALTH_MAX_NODES; ++i) all[i] = static_cast<uint8_t>(i + 1);
  char small[12];
  // A 12-byte buffer fits "[1,2,3,4,5]" (11 characters plus terminator) but not the 14 bytes ",6]"
  // would need. The list is cut after a whole entry and still closed with a bracket.
  EXPECT_STREQ(NetworkHealth_FormatNodeList(small, sizeof small, all, HEALTH_MAX_NODES), "[1,2,3,4,5]");
  char large[1024];
  const std::string text = NetworkHealth_FormatNodeList(large, sizeof large, all, HEALTH_MAX_NODES);
  EXPECT_EQ(text.front(), '[');
  // With room for every entry the text ends at node 232, the last of the values
  // 1..HEALTH_MAX_NODES written above.
  EXPECT_EQ(text.substr(text.size() - 5), ",232]");
}

}  // namespace
