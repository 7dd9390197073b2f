/*
 * Adds a window row for one node after the network was read. The row is named by the node's
 * NodeClass entry, and its listening flag comes from a fresh protocol-info request.
 */
#include "network/node_list.h"

#include "link/serialapi.h"
#include "network/class_names.h"
#include "network/node_table.h"
#include "ui/window_ops.h"

void NodeList_AddNode(uint8_t nodeId)
{
  if (NodeList_FindRow(nodeId) >= 0) return;
  // A request that fills nothing leaves zeros, and the row then shows the node as not listening.
  uint8_t protocolInfo[NODE_PROTOCOL_INFO_LENGTH] = {};
  TheSerialAPI().GetNodeProtocolInfo(nodeId, protocolInfo);
  NodeList_AddRow(nodeId, GenericDeviceClassName(NodeClass.Get(nodeId)),
                  (protocolInfo[0] & NODE_CAPABILITY_LISTENING) != 0);
}
