// Repeater check: can a node serve as a repeater towards a destination?
//
//   if (CheckRepeater(repeater, destination, OwnNodeId, NetworkHealth_Context())) ...
//
// Reads the repeater's routing info (synchronous requests); its trace goes to
// standard output only.
#pragma once

#include <cstdint>

#include "health/context.h"

// 1 when the repeater hears the destination and either the controller or a
// GREEN repeating node under test.
uint8_t CheckRepeater(uint8_t repeater, uint8_t destination, uint8_t controllerNodeId, NetworkHealthContext* context);
