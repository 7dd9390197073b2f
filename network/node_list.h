// Node list rows that need the module: the row of a node added after the
// network was read.
#pragma once

#include <cstdint>

// Adds the row of a node that has none: asks the module for the node's
// protocol info (listening flag) and names it by its NodeClass entry. A node
// that already has a row costs nothing and sends no request.
void NodeList_AddNode(uint8_t nodeId);
