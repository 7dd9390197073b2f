/*
 * Holds the node table, the class table, and the network and module globals that initialisation
 * writes. CNodeTable keeps classic records in a fixed array and Long Range records in a map that
 * grows only when written; all of it is reached under one mutex and handed out as copies.
 * CNodeClassTable keeps classic classes as relaxed atomics and Long Range classes in a separately
 * locked map that holds only non-zero classes. The two free functions test the function bitmask
 * that follows the eight identity bytes of ModuleCapabilities.
 */
#include "network/node_table.h"

#include <cstring>

CNodeTable NodeTable;
CNodeClassTable NodeClass;

uint8_t HomeId[4] = {};
std::atomic<uint8_t> OwnNodeId{0};
std::atomic<uint8_t> SucNodeId{0};
uint8_t NodeListMask[NODE_MASK_LENGTH] = {};
uint8_t NodeListSerialApiVersion = 0;
uint8_t NodeListCapabilities = 0;
uint8_t NodeListMaskLength = 0;
std::atomic<uint8_t> ControllerCapabilities{0};

uint8_t ListeningNodes[NODE_TABLE_SIZE] = {};
uint8_t ListeningNodeCount = 0;
uint8_t FlirsFlags[NODE_TABLE_SIZE] = {};
uint8_t RepeaterCount = 0;
uint8_t ModuleCapabilities[MODULE_CAPABILITIES_LENGTH] = {};

// Classic IDs index records_ at nodeId-1, so node 1 is at 0 and node 232 is at 231. Map operator[]
// creates an empty record for a Long Range ID not yet seen. Callers hold lock_.
NodeRecord* CNodeTable::Writable(unsigned nodeId)
{
  if (IsValidNodeId(nodeId)) return &records_[nodeId - 1];
  if (IsLongRangeNodeId(nodeId)) return &longRange_[NodeId(nodeId)];
  return nullptr;
}

NodeRecord CNodeTable::Get(unsigned nodeId) const
{
  // Starts zeroed, so unknown IDs and unwritten Long Range nodes yield an all-zero record; the
  // copy is taken under the lock, so a concurrent write is never half-seen.
  NodeRecord copy{};
  std::lock_guard<std::mutex> guard(lock_);
  if (IsValidNodeId(nodeId)) {
    copy = records_[nodeId - 1];
  } else if (IsLongRangeNodeId(nodeId)) {
    const auto at = longRange_.find(NodeId(nodeId));
    if (at != longRange_.end()) copy = at->second;
  }
  return copy;
}

void CNodeTable::SetProtocolInfo(unsigned nodeId, const uint8_t* protocolInfo)
{
  if (!IsNetworkNodeId(nodeId) || protocolInfo == nullptr) return;
  std::lock_guard<std::mutex> guard(lock_);
  // The first six record bytes are the protocol info, so this one copy fills capability, security,
  // reserved and nodeType.
  std::memcpy(Writable(nodeId), protocolInfo, NODE_RECORD_PROTOCOL_INFO_LENGTH);
}

bool CNodeTable::SetNodeInformation(unsigned nodeId, const uint8_t* bytes, size_t length)
{
  if (!IsNetworkNodeId(nodeId) || bytes == nullptr || length < NODE_DEVICE_CLASS_LENGTH) return false;
  // Example: 5 bytes give 2 command classes after the 3 class bytes; 40 bytes would give 37, which
  // is cut to 30.
  size_t classCount = length - NODE_DEVICE_CLASS_LENGTH;
  if (classCount > NODE_COMMAND_CLASS_MAX) classCount = NODE_COMMAND_CLASS_MAX;
  std::lock_guard<std::mutex> guard(lock_);
  NodeRecord& record = *Writable(nodeId);
  std::memcpy(record.deviceClass, bytes, NODE_DEVICE_CLASS_LENGTH);
  // Clearing first means a shorter frame leaves no command classes of an earlier one behind, and
  // the zero after the last class marks the end.
  std::memset(record.commandClasses, 0, sizeof record.commandClasses);
  std::memcpy(record.commandClasses, bytes + NODE_DEVICE_CLASS_LENGTH, classCount);
  return true;
}

// Reads through Get, so it takes the lock and works on a copy.
bool CNodeTable::HasCommandClasses(unsigned nodeId) const { return Get(nodeId).commandClasses[0] != 0; }

void CNodeTable::Remove(unsigned nodeId)
{
  // Classic records stay in the array until the next Clear or ClearClassic.
  if (!IsLongRangeNodeId(nodeId)) return;
  std::lock_guard<std::mutex> guard(lock_);
  longRange_.erase(NodeId(nodeId));
}

size_t CNodeTable::LongRangeCount() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return longRange_.size();
}

void CNodeTable::Clear()
{
  std::lock_guard<std::mutex> guard(lock_);
  std::memset(records_, 0, sizeof records_);
  longRange_.clear();
}

void CNodeTable::ClearClassic()
{
  std::lock_guard<std::mutex> guard(lock_);
  std::memset(records_, 0, sizeof records_);
}

uint8_t CNodeClassTable::Get(unsigned nodeId) const
{
  // Classic IDs read the atomic without a lock; only Long Range lookups take longRangeLock_.
  if (IsValidNodeId(nodeId)) return classes_[nodeId - 1].load(std::memory_order_relaxed);
  if (!IsLongRangeNodeId(nodeId)) return 0;
  std::lock_guard<std::mutex> guard(longRangeLock_);
  const auto at = longRange_.find(NodeId(nodeId));
  return at != longRange_.end() ? at->second : 0;
}

void CNodeClassTable::Set(unsigned nodeId, uint8_t nodeClass)
{
  if (IsValidNodeId(nodeId)) {
    classes_[nodeId - 1].store(nodeClass, std::memory_order_relaxed);
  } else if (IsLongRangeNodeId(nodeId)) {
    std::lock_guard<std::mutex> guard(longRangeLock_);
    // Storing 0 removes the entry, so the map holds only Long Range nodes that have a class.
    if (nodeClass != 0)
      longRange_[NodeId(nodeId)] = nodeClass;
    else
      longRange_.erase(NodeId(nodeId));
  }
}

void CNodeClassTable::Clear()
{
  ClearClassic();
  std::lock_guard<std::mutex> guard(longRangeLock_);
  longRange_.clear();
}

void CNodeClassTable::ClearClassic()
{
  for (auto& entry : classes_) entry.store(0, std::memory_order_relaxed);
}

bool CapabilitiesSupportFunction(const uint8_t* capabilities, uint8_t functionId)
{
  if (capabilities == nullptr || functionId == 0) return false;
  // The function mask starts after the eight identity bytes. Example: function 10 is index 9,
  // which is mask byte 1 (capabilities[9]), bit 1.
  const uint8_t* mask = capabilities + 8;
  unsigned index = functionId - 1u;
  return ((mask[index / 8] >> (index % 8)) & 1u) != 0;
}

uint8_t ModuleFunctionsSupported(const uint8_t* functionIds, size_t count)
{
  // Stops at the first unsupported id. With count 0 the loop does not run and 1 is returned.
  for (size_t i = 0; i < count; ++i) {
    if (!CapabilitiesSupportFunction(ModuleCapabilities, functionIds[i])) return 0;
  }
  return 1;
}
