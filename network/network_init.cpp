/*
 * Reads the module's identity and node list into the shared globals of node_table.h and fills the
 * window's node list. NetworkManagement_Init resets the counters, reads the home ID, own node ID
 * and SUC ID, then walks the init data node mask. RegisterNode turns each set bit into a
 * protocol-info read, a NodeClass entry, a log line and a node list row. With network health, it
 * then reads ModuleCapabilities and lets the health hook, or the function check, decide whether
 * the command buttons are enabled. InitNodeList reruns the read without health and counts the
 * nodes found.
 */
#include "network/network_init.h"

#include <cstring>

#include "link/serialapi.h"
#include "network/class_names.h"
#include "network/controller_role.h"
#include "network/health_hooks.h"
#include "network/long_range.h"
#include "network/node_table.h"
#include "services/logging.h"
#include "ui/window_ops.h"

// Checked against ModuleCapabilities by ModuleFunctionsSupported only when no health initialise
// hook is set.
const uint8_t NETWORK_ESSENTIAL_FUNCTIONS[6] = {0x13, 0x48, 0x56, 0x60, 0x80, 0x92};

namespace {

// Both texts are five characters, so the log columns line up.
const char* ListeningText(uint8_t capability) { return (capability & NODE_CAPABILITY_LISTENING) ? "TRUE " : "FALSE"; }

// One node of the init data mask: protocol info, class, nodes under test, log
// line and node list row.
void RegisterNode(uint8_t nodeId)
{
  // A node that does not answer keeps a zero protocol info rather than bytes of
  // an earlier answer.
  uint8_t protocolInfo[NODE_RECORD_PROTOCOL_INFO_LENGTH] = {};
  // The record, the class entry and the row below all come from this one answer.
  TheSerialAPI().GetNodeProtocolInfo(nodeId, protocolInfo);
  NodeTable.SetProtocolInfo(nodeId, protocolInfo);
  // Bytes follow the NodeRecord layout: 0 is capability, 1 is security, 4 is the generic class
  // (nodeType[1]).
  const uint8_t capability = protocolInfo[0];
  const uint8_t flirs = protocolInfo[1] & NODE_SECURITY_FLIRS_MASK;
  const uint8_t genericClass = protocolInfo[4];
  NodeClass.Set(nodeId, genericClass);

  bool listening = (capability & NODE_CAPABILITY_LISTENING) != 0;
  // The controller is never a node under test, and the count check keeps ListeningNodes in bounds;
  // nodes arrive in ascending ID order, so the list stays ascending.
  if (nodeId != OwnNodeId.load() && (listening || flirs != 0) && ListeningNodeCount < NODE_TABLE_SIZE) {
    ListeningNodes[ListeningNodeCount++] = nodeId;
    // A FLiRS node is never counted as a repeater, even with the routing bit set; a listening node
    // counts only when it also routes.
    if (flirs != 0) {
      FlirsFlags[nodeId - 1] = 1;
    } else if (capability & NODE_CAPABILITY_ROUTING) {
      ++RepeaterCount;
    }
  }
  const char* className = GenericDeviceClassName(genericClass);
  LogPrint("Node %03u %s %02X %s", nodeId, ListeningText(capability), flirs, className);
  NodeList_AddRow(nodeId, className, listening);
}

}  // namespace

void ReadModuleCapabilities()
{
  // Zeroed so that a call that writes nothing leaves both test bytes zero.
  uint8_t answer[SERIAL_API_CAPABILITIES_LENGTH] = {};
  std::memset(ModuleCapabilities, 0, sizeof ModuleCapabilities);
  TheSerialAPI().Serial_Get_Capabilities(answer);
  // Both first bytes zero is taken as no answer: ModuleCapabilities stays all zero, and every
  // function check then fails.
  if (answer[0] != 0 || answer[1] != 0) std::memcpy(ModuleCapabilities, answer, sizeof ModuleCapabilities);
}

void NetworkManagement_Init(bool withNetworkHealth)
{
  CSerialAPI& link = TheSerialAPI();
  // The counters restart here, while ListeningNodes and FlirsFlags are cleared further down;
  // RegisterNode appends to all of them.
  ListeningNodeCount = 0;
  RepeaterCount = 0;

  uint8_t ownNodeId = 0;
  link.ZW_MemoryGetID(HomeId, &ownNodeId);
  OwnNodeId.store(ownNodeId);
  SucNodeId.store(link.ZW_GetSUCNodeID());
  LogPrint("SUC ID %03u", SucNodeId.load());
  LogPrint("Device HomeID %02X%02X%02X%02X, NodeID %03u", HomeId[0], HomeId[1], HomeId[2], HomeId[3], ownNodeId);

  std::memset(NodeListMask, 0, sizeof NodeListMask);
  link.SerialAPI_GetInitData(&NodeListSerialApiVersion, &NodeListCapabilities, &NodeListMaskLength, NodeListMask);
  // Bit 0 of the init data capabilities marks a slave Serial API.
  if (NodeListCapabilities & 0x01) {
    LogPrint("Device is Slave");
  } else {
    LogPrint("Device is %s", ControllerRoleText());
  }

  // Only classic class entries are cleared, so Long Range nodes from this start-up keep their
  // names.
  NodeClass.ClearClassic();  // the Long Range nodes are read by the Long Range set-up
  std::memset(ListeningNodes, 0, sizeof ListeningNodes);
  std::memset(FlirsFlags, 0, sizeof FlirsFlags);

  // The walk never goes past the local mask, even when the module reports a longer one. Byte i,
  // bit j is node 8*i+j+1: byte 0 bit 0 is node 1, and byte 2 bit 3 is node 20.
  const unsigned maskLength = NodeListMaskLength > NODE_MASK_LENGTH ? NODE_MASK_LENGTH : NodeListMaskLength;
  for (unsigned i = 0; i < maskLength; ++i) {
    PumpMessages();
    const uint8_t maskByte = NodeListMask[i];
    if (maskByte == 0) continue;
    for (unsigned j = 0; j < 8; ++j) {
      if (maskByte & (1u << j)) RegisterNode(static_cast<uint8_t>(8 * i + j + 1));
      PumpMessages();
    }
  }
  LogPrint("Listening nodes registered %u", ListeningNodeCount);
  // Long Range rows go after the classic ones.
  NetworkManagement_ListLongRangeNodes();

  if (!withNetworkHealth) return;
  ReadModuleCapabilities();
  NetworkHealthHooks hooks = GetNetworkHealthHooks();
  // A health initialise hook gets the nodes under test and decides. Without a hook, every id of
  // NETWORK_ESSENTIAL_FUNCTIONS must be set in the module's function mask.
  uint8_t supported =
      hooks.initialise != nullptr
          ? hooks.initialise(ModuleCapabilities, ListeningNodes, ListeningNodeCount, FlirsFlags, RepeaterCount)
          : ModuleFunctionsSupported(NETWORK_ESSENTIAL_FUNCTIONS, sizeof NETWORK_ESSENTIAL_FUNCTIONS);
  if (supported) {
    LogPrint("NetworkManagement_Init: Essential functionality supported");
    EnableCommandButtons(true);
  } else {
    LogPrint("NetworkManagement_Init: Essential functionality NOT supported");
    EnableCommandButtons(false);
  }
}

void InitNodeList()
{
  LogPrint("Initialize nodeList with node info from device module");
  // Cleared first, so the rows come only from the read below.
  NodeList_Clear();
  NetworkManagement_Init(false);
  unsigned count = 0;
  // Counts every classic node with a non-zero class, including the controller when the mask lists
  // it; Long Range entries are not counted here.
  for (unsigned nodeId = 1; nodeId <= NODE_TABLE_SIZE; ++nodeId) {
    uint8_t nodeClass = NodeClass.Get(nodeId);
    if (nodeClass == 0) continue;
    LogPrint("Node %03u - %s", nodeId, GenericDeviceClassName(nodeClass));
    ++count;
  }
  LogPrint("Total of %03u nodes in network", count);
}
