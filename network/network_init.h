// Network initialisation: reads the module's identity, node list and node
// protocol info into the node table (network/node_table.h), fills the node
// list of the window and hands the nodes under test to network health.
// All functions run on the command thread.
#pragma once

#include <cstdint>

// The six Serial API functions network health needs.
extern const uint8_t NETWORK_ESSENTIAL_FUNCTIONS[6];

// withNetworkHealth: also read ModuleCapabilities, call the health hook and
// enable or disable the command buttons with its verdict.
void NetworkManagement_Init(bool withNetworkHealth);
// Button "Init Node List/Dump Node info.": re-reads the network without
// touching the command buttons and lists the known nodes.
void InitNodeList();
// Refreshes ModuleCapabilities; a module that does not answer leaves it zero.
void ReadModuleCapabilities();
