// 800-series modules at start-up: Long Range support (the "Serial API started"
// frame's supported protocols, the region), the node-ID mode the module is in,
// the switch of that mode the user asked for (--node-ids) and the Long Range
// channel, each said in a start-up line. Modules without the Serial API setup's
// region and node-ID-type sub-commands are not asked anything more.
#pragma once

#include <cstdint>
#include <string>

#include "link/serialapi.h"

// --node-ids: auto keeps the module's mode and switches a Long Range module to
// 16-bit; 8 and 16 ask for that mode.
enum class NodeIdChoice : uint8_t { Auto, Eight, Sixteen };
void NetworkManagement_SetNodeIdChoice(NodeIdChoice choice);
NodeIdChoice NetworkManagement_GetNodeIdChoice();
// "auto", "8" or "16"; false for anything else.
bool ParseNodeIdChoice(const char* text, NodeIdChoice& choice);

#include <vector>

// A Long Range node as the start-up found it.
struct LongRangeNode {
  NodeId id = 0;
  bool listening = false;
  uint8_t genericClass = 0;
};

struct LongRangeInfo {
  bool supported = false;  // the module runs Z-Wave Long Range
  bool regionKnown = false;
  uint8_t region = 0;  // Serial API setup region code
  bool channelKnown = false;
  uint8_t channel = 0;               // 0xDB answer
  bool wideNodeIds = false;          // 16-bit node-ID mode after the start-up
  std::vector<LongRangeNode> nodes;  // ascending; only in 16-bit mode
};
LongRangeInfo NetworkManagement_LongRange();
// Forgets what the last module said (a new start-up begins).
void NetworkManagement_ResetLongRange();

// After the transmit-status setup, with the setup's supported sub-commands
// (answered false when the module has no setup). Returns true when the
// node-ID mode was switched: the node list must be read again. Command thread.
bool NetworkManagement_LongRangeSetup(const CSerialAPI::SetupSupport& support);

// Long Range nodes reach the controller directly (star topology): what classic
// nodes do through routes, and what this tool does not do for them yet, is
// refused with one of these reasons.
constexpr const char* LONG_RANGE_NO_ROUTES =
    "Long Range nodes have no routes, neighbours or repeaters: they reach the controller directly";
constexpr const char* LONG_RANGE_SMART_START =
    "Long Range nodes join by SmartStart with S2, which this tool does not do";
// "Node 0256 is a Long Range node: " + reason.
std::string LongRangeRefusal(NodeId nodeId, const char* reason);

// True when the start-up found the Long Range node (and no removal forgot it).
bool NetworkManagement_HasLongRangeNode(NodeId nodeId);
// A removed Long Range node leaves the list, the node table and the window's node list.
void NetworkManagement_ForgetLongRangeNode(NodeId nodeId);
// Adds a row to the window's node list for each Long Range node found that has none (after
// the classic rows: a node list read again gets them back).
void NetworkManagement_ListLongRangeNodes();

// "EU", "US_LR", ...; "unknown" for other codes.
const char* RegionName(uint8_t code);
bool IsLongRangeRegion(uint8_t code);
