/*
 * Decides whether a node can relay towards a destination from its routing info, printing each step
 * to the console. The repeater's full neighbour mask must contain the destination. If it also
 * contains the controller, the result is 1. Otherwise the mask is read again without
 * non-repeaters, and the node is accepted when a node in it is under test and rated above 7.
 */
#include "health/repeater.h"

#include <cstdio>

#include "health/neighbors.h"
#include "ui/window_ops.h"

uint8_t CheckRepeater(uint8_t repeater, uint8_t destination, uint8_t controllerNodeId, NetworkHealthContext* context)
{
  uint8_t abRoutingInfoNodeMask[HEALTH_NODE_MASK_LEN];
  ConsoleText_Printf("CheckRepeater(%i, %i, %i)\n", repeater, destination, controllerNodeId);
  ConsoleText_Printf("Repeater list for %i - ", repeater);
  NetworkHealth_ReadRoutingInfo(repeater, abRoutingInfoNodeMask, ROUTING_KEEP_NON_REPEATERS);
  for (unsigned node = 1; node <= HEALTH_MAX_NODES; ++node)
    if (NetworkHealth_IsNodeInMask(abRoutingInfoNodeMask, node)) ConsoleText_Printf("%i ", node);
  ConsoleText_Printf("\n");
  if (!NetworkHealth_IsNodeInMask(abRoutingInfoNodeMask, destination)) {
    ConsoleText_Printf("Not neighbor to destination\n");
    return 0;
  }
  if (NetworkHealth_IsNodeInMask(abRoutingInfoNodeMask, controllerNodeId)) {
    ConsoleText_Printf("Neighbor to Controller\n");
    return 1;
  }
  // Without a context no tested repeater can be looked up, so only the direct controller case can
  // give 1.
  if (context == nullptr) return 0;
  NetworkHealth_ReadRoutingInfo(repeater, abRoutingInfoNodeMask, ROUTING_REMOVE_NON_REPEATERS);
  for (unsigned node = 1; node <= HEALTH_MAX_NODES; ++node) {
    if (!NetworkHealth_IsNodeInMask(abRoutingInfoNodeMask, node)) continue;
    for (int i = 0; i < context->nodesUnderTestCount; ++i) {
      if (context->nodesUnderTest[i] != node) continue;
      const NodeHealthRecord& record = context->nodes[node - 1];
      // A record whose nodeId differs from the node has no test results; it gets a trace line but
      // never makes the result 1.
      if (record.nodeId == node) {
        if (record.nh > 7) {
          ConsoleText_Printf("Neighbor to Green Repeater %i\n", node);
          return 1;
        }
      } else {
        ConsoleText_Printf("Found Neighbor but no Network Health Test has been done on Repeater %i\n", node);
      }
    }
  }
  return 0;
}
