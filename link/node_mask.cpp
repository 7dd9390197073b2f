/*
 * Reads and writes single bits of a 29-byte node mask; a null mask or a node ID outside 1..232 is
 * ignored.
 */
#include "link/node_mask.h"

uint8_t IsNodeInMask(const uint8_t* nodeMask, uint8_t nodeId)
{
  if (nodeMask == nullptr || nodeId == 0 || nodeId > ZW_MAX_NODES) return 0;
  // Node IDs start at 1, so node 9 is index 8: byte 1, bit 0.
  unsigned index = nodeId - 1u;
  return (nodeMask[index / 8] >> (index % 8)) & 1u;
}

void NodeMask_Set(uint8_t* nodeMask, uint8_t nodeId, bool on)
{
  if (nodeMask == nullptr || nodeId == 0 || nodeId > ZW_MAX_NODES) return;
  unsigned index = nodeId - 1u;
  uint8_t bit = uint8_t(1u << (index % 8));
  if (on)
    nodeMask[index / 8] |= bit;
  else
    nodeMask[index / 8] &= uint8_t(~bit);
}
