// Inclusion ("Add Node"), exclusion ("Remove Node") and failed-node removal
// ("Remove Fail Node"). The toggles run on the command thread; the status
// callbacks run on the link's dispatcher thread.
//
// A front end that must not go on before the module reported the end of an
// inclusion or exclusion calls WaitForInclusionEnd; on a time-out it ends the
// mode itself with the same toggle (which asks the module to stop).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "link/node_id.h"

constexpr uint8_t ADD_NODE_ANY = 0x01;
constexpr uint8_t ADD_NODE_STOP = 0x05;
constexpr uint8_t ADD_NODE_OPTION_HIGH_POWER = 0x80;
constexpr uint8_t ADD_NODE_OPTION_NETWORK_WIDE = 0x40;
constexpr uint8_t REMOVE_NODE_ANY = 0x01;
constexpr uint8_t REMOVE_NODE_STOP = 0x05;

constexpr uint8_t ADD_NODE_STATUS_LEARN_READY = 0x01;
constexpr uint8_t ADD_NODE_STATUS_NODE_FOUND = 0x02;
constexpr uint8_t ADD_NODE_STATUS_ADDING_SLAVE = 0x03;
constexpr uint8_t ADD_NODE_STATUS_ADDING_CONTROLLER = 0x04;
constexpr uint8_t ADD_NODE_STATUS_PROTOCOL_DONE = 0x05;
constexpr uint8_t ADD_NODE_STATUS_DONE = 0x06;
constexpr uint8_t ADD_NODE_STATUS_FAILED = 0x07;

constexpr uint8_t REMOVE_NODE_STATUS_LEARN_READY = 0x01;
constexpr uint8_t REMOVE_NODE_STATUS_NODE_FOUND = 0x02;
constexpr uint8_t REMOVE_NODE_STATUS_REMOVING_SLAVE = 0x03;
constexpr uint8_t REMOVE_NODE_STATUS_REMOVING_CONTROLLER = 0x04;
constexpr uint8_t REMOVE_NODE_STATUS_DONE = 0x06;
constexpr uint8_t REMOVE_NODE_STATUS_FAILED = 0x07;


// A controller's inclusion mode has no end of its own until a node is found;
// one minute is what installers expect to press a button in.
constexpr std::chrono::seconds INCLUSION_WAIT_TIMEOUT{60};

enum class InclusionMode : uint8_t { None, Add, Remove };

extern std::atomic<int32_t> InclusionActive;  // non-zero while either mode runs
extern std::atomic<NodeId> IncludedNodeId;    // classic or Long Range
extern std::atomic<uint8_t> IncludedNodeClass;
extern std::atomic<NodeId> RemovedNodeId;
extern std::atomic<uint8_t> RemovedNodeClass;

// Class of a node reported with its node information (basic, generic, ...):
// 0 without information, the basic class for controllers (below 3), else the
// generic class.
uint8_t ReportedNodeClass(const uint8_t* nodeInfo, uint8_t length);

// Button actions. Each returns false and does nothing while the other mode runs
// (the window shows that button disabled). A stop ends the mode in the window at
// once and asks the module to stop with the status callback, so a node the
// module is still adding or removing reaches the node list when it reports DONE.
bool ToggleAddNode();
bool ToggleRemoveNode();
// Starts the removal of the current node as a failed node; true when the module
// accepted it, so that its completion will follow.
bool RemoveFailedNodeCommand();
// Blocks until the completion of the failed-node removal started last arrived
// or the time-out passed; gives the completion status, or -1 on time-out.
int WaitForRemoveFailedNodeEnd(std::chrono::milliseconds timeout);

// Status callbacks (dispatcher thread).
void AddNodeStatus(uint8_t status, NodeId nodeId, const uint8_t* nodeInfo, uint8_t length);
void RemoveNodeStatus(uint8_t status, NodeId nodeId, const uint8_t* nodeInfo, uint8_t length);
// Acts on the node the request named, whichever node is current by then.
void RemoveFailedNodeDone(uint8_t status);

InclusionMode CurrentInclusionMode();
// Blocks until no inclusion or exclusion runs or the time-out passed; true
// when the mode ended.
bool WaitForInclusionEnd(std::chrono::milliseconds timeout);
