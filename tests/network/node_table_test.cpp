// The node table holds classic nodes 1..232 and Long Range nodes 256..4000; an LR
// record exists only once written, and the IDs between and above hold nothing.
#include <gtest/gtest.h>

#include "network/node_table.h"

namespace {

class NodeTableTest : public ::testing::Test {
 protected:
  void TearDown() override
  {
    NodeTable.Clear();
    NodeClass.Clear();
  }
};

TEST_F(NodeTableTest, HoldsClassicAndLongRangeNodesAndNothingBetweenOrAbove)
{
  const uint8_t info[NODE_RECORD_PROTOCOL_INFO_LENGTH] = {0x93, 0x00, 0x00, 0x04, 0x10, 0x01};
  const uint8_t nif[] = {0x04, 0x10, 0x01, 0x25, 0x86};
  for (unsigned id : {1u, 232u, 233u, 255u, 256u, 4000u, 4001u, 65535u}) {
    NodeTable.SetProtocolInfo(id, info);
    const bool stored = NodeTable.SetNodeInformation(id, nif, sizeof nif);
    NodeClass.Set(id, 0x10);
    const bool held = (id >= 1 && id <= 232) || (id >= 256 && id <= 4000);
    EXPECT_EQ(stored, held) << id;
    EXPECT_EQ(NodeTable.Get(id).nodeType[1], held ? 0x10 : 0x00) << id;
    EXPECT_EQ(NodeTable.HasCommandClasses(id), held) << id;
    EXPECT_EQ(NodeClass.Get(id), held ? 0x10 : 0x00) << id;
  }
  // Only the LR nodes written take memory; an LR node never written reads as zero.
  EXPECT_EQ(NodeTable.LongRangeCount(), 2u);
  EXPECT_EQ(NodeTable.Get(300).capability, 0x00);
  EXPECT_EQ(NodeTable.LongRangeCount(), 2u) << "a read created a record";

  // A start-up that switched the node-ID mode reads the classic nodes again; the LR nodes stay.
  NodeTable.ClearClassic();
  NodeClass.ClearClassic();
  EXPECT_EQ(NodeTable.Get(1).capability, 0x00);
  EXPECT_EQ(NodeClass.Get(232), 0x00);
  EXPECT_EQ(NodeTable.Get(4000).capability, 0x93);
  EXPECT_EQ(NodeClass.Get(256), 0x10);

  // A removed LR node is forgotten.
  NodeTable.Remove(256);
  NodeClass.Set(256, 0);
  EXPECT_EQ(NodeTable.Get(256).capability, 0x00);
  EXPECT_EQ(NodeClass.Get(256), 0x00);
  EXPECT_EQ(NodeTable.LongRangeCount(), 1u);

  NodeTable.Clear();
  NodeClass.Clear();
  EXPECT_EQ(NodeTable.LongRangeCount(), 0u);
  EXPECT_EQ(NodeClass.Get(4000), 0x00);
}

}  // namespace
