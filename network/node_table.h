// The program's picture of the Z-Wave network: one NodeRecord per node ID,
// the class used to name each node, the network identity and the nodes that
// network health may test.
//
// Threads: NetworkManagement_Init runs on the command thread while the
// dispatcher thread's incoming-frame handlers update single records. The
// table is therefore only reached through CNodeTable, whose members copy
// whole records under a lock (never held while calling the link). NodeClass
// entries are atomic bytes.
//
// The "nodes under test" values (ListeningNodes, ListeningNodeCount,
// FlirsFlags, RepeaterCount, ModuleCapabilities) and the identity (HomeId,
// NodeListMask...) are written only by NetworkManagement_Init and
// ReadModuleCapabilities on the command thread; readers on other threads use
// the copies handed to network health (network/health_hooks.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "link/node_id.h"
#include "link/node_mask.h"

constexpr unsigned NODE_TABLE_SIZE = 232;                 // node IDs 1..232
constexpr unsigned NODE_RECORD_PROTOCOL_INFO_LENGTH = 6;  // capability .. nodeType
constexpr unsigned NODE_DEVICE_CLASS_LENGTH = 3;
constexpr unsigned NODE_COMMAND_CLASS_MAX = 30;
constexpr unsigned MODULE_CAPABILITIES_LENGTH = 40;  // 8 id bytes + 32-byte function mask

constexpr uint8_t NODE_CAPABILITY_LISTENING = 0x80;
constexpr uint8_t NODE_CAPABILITY_ROUTING = 0x40;
constexpr uint8_t NODE_SECURITY_FLIRS_MASK = 0x60;

inline bool IsValidNodeId(unsigned nodeId) { return nodeId >= 1 && nodeId <= NODE_TABLE_SIZE; }

// Field order and sizes are the wire layout: the first six bytes are the
// protocol info that GetNodeProtocolInfo returns.
struct NodeRecord {
  uint8_t capability;  // 0x80 always listening, 0x40 routing
  uint8_t security;    // 0x60 non-zero: FLiRS
  uint8_t reserved;
  uint8_t nodeType[3];                             // Basic, Generic, Specific
  uint8_t deviceClass[3];                          // basic, generic, specific of the last node information
  uint8_t commandClasses[NODE_COMMAND_CLASS_MAX];  // 0 ends a shorter list
};
static_assert(sizeof(NodeRecord) == 39, "NodeRecord has no gaps");

// Classic nodes 1..232 in a fixed array; Long Range nodes 256..4000 in a map that
// holds only the nodes written, so memory grows with the LR nodes present.
class CNodeTable {
 public:
  // Zero record for node IDs outside 1..232 and 256..4000, and LR nodes not written.
  NodeRecord Get(unsigned nodeId) const;
  // Writes capability .. nodeType (6 bytes). Ignored outside 1..232 and 256..4000.
  void SetProtocolInfo(unsigned nodeId, const uint8_t* protocolInfo);
  // Node information frame: basic, generic, specific, command classes.
  // Needs at least 3 bytes; keeps the first 30 command classes and clears the
  // rest of the list. Returns false (record untouched) when not stored.
  bool SetNodeInformation(unsigned nodeId, const uint8_t* bytes, size_t length);
  // True when the record lists at least one command class.
  bool HasCommandClasses(unsigned nodeId) const;
  // Forgets a Long Range node's record (a classic node's record is kept, as ever).
  void Remove(unsigned nodeId);
  size_t LongRangeCount() const;
  void Clear();
  // Classic records only: the Long Range nodes read in this start-up stay.
  void ClearClassic();

 private:
  // The record of a node the table may hold, created for LR nodes; null otherwise. Under lock_.
  NodeRecord* Writable(unsigned nodeId);

  mutable std::mutex lock_;
  NodeRecord records_[NODE_TABLE_SIZE] = {};
  std::map<NodeId, NodeRecord> longRange_;
};

// Class used to name a node in lists; 0 = no node known.
class CNodeClassTable {
 public:
  uint8_t Get(unsigned nodeId) const;
  void Set(unsigned nodeId, uint8_t nodeClass);  // ignored outside 1..232 and 256..4000
  void Clear();
  void ClearClassic();

 private:
  std::atomic<uint8_t> classes_[NODE_TABLE_SIZE] = {};
  mutable std::mutex longRangeLock_;
  std::map<NodeId, uint8_t> longRange_;  // LR nodes with a class other than 0
};

extern CNodeTable NodeTable;
extern CNodeClassTable NodeClass;

// Network identity and module state, written by NetworkManagement_Init.
extern uint8_t HomeId[4];  // most significant byte first
extern std::atomic<uint8_t> OwnNodeId;
extern std::atomic<uint8_t> SucNodeId;  // 0 = none
extern uint8_t NodeListMask[NODE_MASK_LENGTH];
extern uint8_t NodeListSerialApiVersion;
extern uint8_t NodeListCapabilities;  // 0x01 = slave Serial API
extern uint8_t NodeListMaskLength;    // as reported (the walk takes at most 29)
extern std::atomic<uint8_t> ControllerCapabilities;

// Nodes under test: every listening or FLiRS node but the controller, ascending.
extern uint8_t ListeningNodes[NODE_TABLE_SIZE];
extern uint8_t ListeningNodeCount;
extern uint8_t FlirsFlags[NODE_TABLE_SIZE];  // node N at N-1; 1 = FLiRS
extern uint8_t RepeaterCount;                // listening routing non-FLiRS nodes
// abController_SerialAPI_Capabilities: version, revision, manufacturer id (2),
// product type (2), product id (2), FUNCID_SUPPORTED_BITMASK (32).
extern uint8_t ModuleCapabilities[MODULE_CAPABILITIES_LENGTH];

// Function id f is supported when bit (f-1)%8 of mask byte (f-1)/8 is set.
// Function id 0 is never supported.
bool CapabilitiesSupportFunction(const uint8_t* capabilities, uint8_t functionId);
// 1 when every id of the list is supported by ModuleCapabilities (an empty
// list is supported), else 0.
uint8_t ModuleFunctionsSupported(const uint8_t* functionIds, size_t count);
