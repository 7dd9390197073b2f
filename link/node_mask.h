// Node masks: 29 bytes over node IDs 1..232, node N is bit (N-1) mod 8 of
// byte (N-1) div 8. The module's supported-function bitmask uses the same
// layout over function ids 1..256.
#pragma once

#include <cstdint>

constexpr uint8_t NODE_MASK_LENGTH = 29;
constexpr uint8_t ZW_MAX_NODES = 232;

typedef uint8_t NodeMask[NODE_MASK_LENGTH];

// 1 when `nodeId` is set in the 29-byte mask, else 0. Node IDs outside
// 1..232 (and a null mask) give 0.
uint8_t IsNodeInMask(const uint8_t* nodeMask, uint8_t nodeId);
// Sets or clears one node; node IDs outside 1..232 are ignored.
void NodeMask_Set(uint8_t* nodeMask, uint8_t nodeId, bool on);
