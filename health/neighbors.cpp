/*
 * Builds and prints neighbour lists for the nodes under test from the routing info the link
 * reports as node bitmasks. NetworkHealth_ReadRoutingInfo clears a mask and has the link fill it.
 * MaskToList and NetworkHealth_IsNodeInMask turn set bits into node IDs, and
 * NetworkHealth_FormatNodeList renders an ID list as bracketed text. NetworkHealth_UpdateNeighbors
 * reads each node's routing info twice, once with and once without non-repeaters, to store a list
 * with the controller first. The dumps print both raw masks plus that stored list.
 */
#include "health/neighbors.h"

#include <cstdio>
#include <cstring>

#include "health/health_link.h"
#include "services/logging.h"

namespace {

// Passed as the bad-routes argument on every routing-info read in this file.
constexpr uint8_t ROUTING_KEEP_BAD_ROUTES = 0;
constexpr size_t NODE_LIST_TEXT_LEN = 1024;

// Node IDs set in a mask, ascending; returns their number.
int MaskToList(const uint8_t* mask, uint8_t* nodeIds)
{
  // nodeIds must have room for HEALTH_MAX_NODES entries; IDs come out in ascending order because
  // the scan runs upward.
  int count = 0;
  for (unsigned node = 1; node <= HEALTH_MAX_NODES; ++node)
    if (NetworkHealth_IsNodeInMask(mask, node)) nodeIds[count++] = static_cast<uint8_t>(node);
  return count;
}

}  // namespace

void NetworkHealth_ReadRoutingInfo(uint8_t nodeId, uint8_t* mask, uint8_t removeNonRepeaters)
{
  // Clearing first means any bits the link does not write read as absent.
  std::memset(mask, 0, HEALTH_NODE_MASK_LEN);
  NetworkHealth_Link().GetRoutingInfo(nodeId, mask, ROUTING_KEEP_BAD_ROUTES, removeNonRepeaters);
}

namespace {

void DumpMask(uint8_t nodeId, uint8_t removeNonRepeaters, const char* label)
{
  uint8_t abRoutingInfoNodeMask[HEALTH_NODE_MASK_LEN];
  uint8_t nodeIds[HEALTH_MAX_NODES];
  char text[NODE_LIST_TEXT_LEN];
  NetworkHealth_ReadRoutingInfo(nodeId, abRoutingInfoNodeMask, removeNonRepeaters);
  const int count = MaskToList(abRoutingInfoNodeMask, nodeIds);
  // The printed count is the number of bits set in the mask just read.
  LogPrint("Node %03u - '%s' %u NBs %s", nodeId, label, count,
           NetworkHealth_FormatNodeList(text, sizeof text, nodeIds, count));
}

}  // namespace

uint8_t NetworkHealth_IsNodeInMask(const uint8_t* mask, unsigned nodeId)
{
  // A null mask or an out-of-range ID reads as absent instead of indexing outside the mask. For
  // example, node 9 is bit 0 of byte 1.
  if (mask == nullptr || nodeId < 1 || nodeId > HEALTH_MAX_NODES) return 0;
  return (mask[(nodeId - 1) / 8] >> ((nodeId - 1) % 8)) & 1;
}

char* NetworkHealth_FormatNodeList(char* buffer, size_t size, const uint8_t* nodeIds, int count)
{
  if (size == 0) return buffer;
  size_t used = 0;
  auto append = [&](const char* text) {
    const size_t length = std::strlen(text);
    // Keep room for the closing bracket and the terminator.
    if (used + length + 2 > size) return false;
    std::memcpy(buffer + used, text, length);
    used += length;
    return true;
  };
  buffer[0] = '\0';
  // Below 3 bytes not even "[]" fits, so an empty string is returned.
  if (size < 3) return buffer;
  append("[");
  char number[8];
  for (int i = 0; i < count; ++i) {
    std::snprintf(number, sizeof number, i == 0 ? "%u" : ",%u", nodeIds[i]);
    // The loop stops at the first number that does not fit, so no partial number is ever written.
    if (!append(number)) break;
  }
  buffer[used++] = ']';
  buffer[used] = '\0';
  return buffer;
}

void NetworkHealth_UpdateNeighbors(uint8_t controllerNodeId, NodeHealthRecord* record)
{
  if (record == nullptr) return;
  int count = 0;
  // This first read keeps non-repeaters and serves only to test whether the controller is a direct
  // neighbour. If it is, the controller goes first and is flagged as added.
  NetworkHealth_ReadRoutingInfo(record->nodeId, record->neighborMask, ROUTING_KEEP_NON_REPEATERS);
  if (controllerNodeId != record->nodeId && NetworkHealth_IsNodeInMask(record->neighborMask, controllerNodeId)) {
    record->neighbors[count++] = controllerNodeId;
    record->controllerAdded = 1;
  } else {
    record->controllerAdded = 0;
  }
  // The second read overwrites the mask with repeaters only. This repeater-only mask is the one
  // left in record->neighborMask.
  NetworkHealth_ReadRoutingInfo(record->nodeId, record->neighborMask, ROUTING_REMOVE_NON_REPEATERS);
  for (unsigned node = 1; node <= HEALTH_MAX_NODES; ++node) {
    if (!NetworkHealth_IsNodeInMask(record->neighborMask, node)) continue;
    if (node == controllerNodeId) {
      // Already first in the list: a repeating controller is not counted as added.
      record->controllerAdded = 0;
      continue;
    }
    // Caps the list at the array size. The controller already takes one slot when it was added.
    if (count < HEALTH_MAX_NODES) record->neighbors[count++] = static_cast<uint8_t>(node);
  }
  record->neighborCount = count;
}

void NetworkHealth_UpdateAllNeighbors()
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) return;
  for (int i = 0; i < context->nodesUnderTestCount; ++i) {
    NodeHealthRecord* record = NetworkHealth_Record(context->nodesUnderTest[i]);
    if (record == nullptr) continue;
    // Sets nodeId before the update because NetworkHealth_UpdateNeighbors reads routing info by
    // record->nodeId.
    record->nodeId = context->nodesUnderTest[i];
    NetworkHealth_UpdateNeighbors(context->controllerNodeId, record);
  }
}

void NetworkHealth_DumpNodeNeighbors(uint8_t listIndex)
{
  NetworkHealthContext* context = NetworkHealth_Context();
  // listIndex is a position in nodesUnderTest, not a node ID. An index past the end prints
  // nothing.
  if (context == nullptr || listIndex >= context->nodesUnderTestCount) return;
  const uint8_t nodeId = context->nodesUnderTest[listIndex];
  NodeHealthRecord* record = NetworkHealth_Record(nodeId);
  if (record == nullptr) return;
  DumpMask(nodeId, ROUTING_KEEP_NON_REPEATERS, "All");
  DumpMask(nodeId, ROUTING_REMOVE_NON_REPEATERS, "Repeaters");
  char text[NODE_LIST_TEXT_LEN];
  int count = record->neighborCount;
  // Clamps the stored count to the array bounds before formatting.
  if (count < 0) count = 0;
  if (count > HEALTH_MAX_NODES) count = HEALTH_MAX_NODES;
  LogPrint("Node %03u - 'GW centric' %u NBs %s", nodeId, count,
           NetworkHealth_FormatNodeList(text, sizeof text, record->neighbors, count));
}

void NetworkHealth_DumpAllNeighbors()
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) {
    LogPrint("NetworkManagement_Init has not been called");
    return;
  }
  if (context->nodesUnderTestCount == 0) {
    LogPrint("No nodes to dump neighbors on");
    return;
  }
  for (int i = 0; i < context->nodesUnderTestCount; ++i) NetworkHealth_DumpNodeNeighbors(static_cast<uint8_t>(i));
}
