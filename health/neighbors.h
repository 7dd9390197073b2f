// Neighbour lists of the nodes under test and the three neighbour dumps.
//
//   NetworkHealth_UpdateAllNeighbors();      // at every initialisation
//   NetworkHealth_DumpAllNeighbors();        // " Dump Node Neighbors"
//
// The routing-info requests are synchronous; run these on the command thread
// (or the dispatcher thread after a rediscovery step).
#pragma once

#include <cstddef>
#include <cstdint>

#include "health/context.h"

// 1 when nodeId (1..232 only) is set in the 29-byte mask.
uint8_t NetworkHealth_IsNodeInMask(const uint8_t* mask, unsigned nodeId);
constexpr uint8_t ROUTING_KEEP_NON_REPEATERS = 0;
constexpr uint8_t ROUTING_REMOVE_NON_REPEATERS = 1;

// The node's routing info (bad routes kept) into a cleared 29-byte mask.
void NetworkHealth_ReadRoutingInfo(uint8_t nodeId, uint8_t* mask, uint8_t removeNonRepeaters);
// "[1,2,3]" from a list of node IDs, cut to fit the buffer; returns the buffer.
char* NetworkHealth_FormatNodeList(char* buffer, size_t size, const uint8_t* nodeIds, int count);

void NetworkHealth_UpdateNeighbors(uint8_t controllerNodeId, NodeHealthRecord* record);
void NetworkHealth_UpdateAllNeighbors();
void NetworkHealth_DumpNodeNeighbors(uint8_t listIndex);
void NetworkHealth_DumpAllNeighbors();
