// Frames the module passes on from the network: application commands, bridge
// commands and controller updates (all on the link's dispatcher thread), and
// the dump of what the node table knows about one node (command thread).
#pragma once

#include <atomic>
#include <cstdint>

#include "link/node_id.h"

// When set, the informational "Node %u says ..." lines are printed.
extern std::atomic<uint8_t> ShowIncomingFrames;  // starts 1
// Class of the node of the last controller update that carried node information.
extern std::atomic<uint8_t> UpdatedNodeClass;

constexpr uint8_t UPDATE_STATE_NODE_INFO_RECEIVED = 0x84;
constexpr uint8_t UPDATE_STATE_NODE_INFO_REQ_DONE = 0x80;
constexpr uint8_t UPDATE_STATE_NEW_ID_ASSIGNED = 0x40;
constexpr uint8_t UPDATE_STATE_DELETE_DONE = 0x20;

// "singlecast", "broadcast", "multicast", "explorer" or "Unknown frametype".
const char* FrameTypeText(uint8_t rxStatus);

void ApplicationCommandHandler(uint8_t rxStatus, NodeId sourceNode, const uint8_t* cmd, uint8_t cmdLength);
void ApplicationCommandHandler_Bridge(uint8_t rxStatus, NodeId destNode, NodeId sourceNode,
                                      const uint8_t* multicastMask, const uint8_t* cmd, uint8_t cmdLength);
void ApplicationControllerUpdate(uint8_t status, NodeId nodeId, const uint8_t* info, uint8_t infoLength);

// Button "Dump Node Info": every line both stamped (LogPrint) and unstamped
// (MessageList_Add).
void DumpNodeInfo(NodeId nodeId);
