/*
 * Settles, after the module started, which node-ID width the link uses and what the module offers
 * for Z-Wave Long Range, and keeps that as one LongRangeInfo snapshot.
 * NetworkManagement_LongRangeSetup reads the region and start-up flags and switches the width when
 * the user's choice asks for it and the module can. It then reads the LR node list into the node
 * table and class map, publishes the snapshot and adds missing node list rows. Readers take copies
 * under infoLock, while reset and forget change the snapshot first and then the tables outside the
 * lock.
 */
#include "network/long_range.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "link/long_range_list.h"
#include "network/class_names.h"
#include "network/node_table.h"
#include "services/logging.h"
#include "ui/window_ops.h"

namespace {

constexpr uint8_t FUNC_ID_GET_LONG_RANGE_CHANNEL = 0xDB;

// Read once at the start of each setup, so a change takes effect at the next setup.
std::atomic<NodeIdChoice> nodeIdChoice{NodeIdChoice::Auto};
// Guards info, which setup and reset replace whole and forget edits. Readers get copies, never
// references.
std::mutex infoLock;
LongRangeInfo info;

const char* ChoiceText(NodeIdChoice choice)
{
  switch (choice) {
    case NodeIdChoice::Eight: return "--node-ids 8";
    case NodeIdChoice::Sixteen: return "--node-ids 16";
    default: return "--node-ids auto";
  }
}

const char* ChannelName(uint8_t channel)
{
  switch (channel) {
    case 0x01: return "A";
    case 0x02: return "B";
    case 0x03: return "chosen by the module";
    default: return "none";
  }
}

// The mode the user's choice asks for, given what the module is and can do.
bool WantWide(NodeIdChoice choice, bool wide, bool longRange)
{
  switch (choice) {
    case NodeIdChoice::Eight: return false;
    case NodeIdChoice::Sixteen: return true;
    // Auto asks for 16-bit when the module already runs in it or supports Long Range. For example,
    // an 8-bit module in region US_LR gives true, so setup tries to switch.
    default: return wide || longRange;
  }
}

// The LR node list, then each node's protocol info; a line per node as for classic nodes.
void ReadLongRangeNodes(LongRangeInfo& found)
{
  CSerialAPI& link = TheSerialAPI();
  std::vector<std::string> problems;
  const std::vector<NodeId> ids = link.ZW_GetLongRangeNodes(problems);
  // Problems reading the list are logged, and the ids that were read are still processed.
  for (const std::string& problem : problems) LogPrint("%s", problem.c_str());
  for (NodeId id : ids) {
    uint8_t protocolInfo[NODE_RECORD_PROTOCOL_INFO_LENGTH] = {};
    // A node whose protocol info the module does not give keeps its table entry unchanged, yet is
    // listed with zero bytes: not listening and generic class 0.
    if (link.GetNodeProtocolInfo(id, protocolInfo)) NodeTable.SetProtocolInfo(id, protocolInfo);
    LongRangeNode node;
    node.id = id;
    node.listening = (protocolInfo[0] & NODE_CAPABILITY_LISTENING) != 0;
    node.genericClass = protocolInfo[4];
    LogPrint("Node %04u %s %02X %s LR", unsigned(id), node.listening ? "TRUE " : "FALSE",
             protocolInfo[1] & NODE_SECURITY_FLIRS_MASK, GenericDeviceClassName(node.genericClass));
    NodeClass.Set(id, node.genericClass);
    // Appended in the order the list returned them; the binary searches below rely on that order
    // being ascending.
    found.nodes.push_back(node);
  }
  LogPrint("Long Range nodes registered %u", unsigned(found.nodes.size()));
}

}  // namespace

void NetworkManagement_SetNodeIdChoice(NodeIdChoice choice) { nodeIdChoice = choice; }
NodeIdChoice NetworkManagement_GetNodeIdChoice() { return nodeIdChoice.load(); }

bool ParseNodeIdChoice(const char* text, NodeIdChoice& choice)
{
  // A null text counts as empty and is refused, and on refusal choice keeps its value.
  const std::string value = text != nullptr ? text : "";
  if (value == "auto")
    choice = NodeIdChoice::Auto;
  else if (value == "8")
    choice = NodeIdChoice::Eight;
  else if (value == "16")
    choice = NodeIdChoice::Sixteen;
  else
    return false;
  return true;
}

const char* RegionName(uint8_t code)
{
  switch (code) {
    case 0x00: return "EU";
    case 0x01: return "US";
    case 0x02: return "ANZ";
    case 0x03: return "HK";
    case 0x05: return "IN";
    case 0x06: return "IL";
    case 0x07: return "RU";
    case 0x08: return "CN";
    case 0x09: return "US_LR";
    case 0x0A: return "US_LR_END_DEVICE";
    case 0x0B: return "EU_LR";
    case 0x20: return "JP";
    case 0x21: return "KR";
    default: return "unknown";
  }
}

bool IsLongRangeRegion(uint8_t code) { return code == 0x09 || code == 0x0A || code == 0x0B; }

LongRangeInfo NetworkManagement_LongRange()
{
  std::lock_guard<std::mutex> guard(infoLock);
  return info;
}

void NetworkManagement_ResetLongRange()
{
  {
    std::lock_guard<std::mutex> guard(infoLock);
    info = LongRangeInfo{};
  }
  // Cleared outside infoLock, which covers only info.
  NodeTable.Clear();
  NodeClass.Clear();
}

std::string LongRangeRefusal(NodeId nodeId, const char* reason)
{
  return "Node " + FormatNodeId(nodeId) + " is a Long Range node: " + (reason != nullptr ? reason : "");
}

bool NetworkManagement_HasLongRangeNode(NodeId nodeId)
{
  std::lock_guard<std::mutex> guard(infoLock);
  // lower_bound needs info.nodes sorted by id. The comparator compares a node with a bare id.
  const auto at = std::lower_bound(info.nodes.begin(), info.nodes.end(), nodeId,
                                   [](const LongRangeNode& node, NodeId id) { return node.id < id; });
  return at != info.nodes.end() && at->id == nodeId;
}

void NetworkManagement_ForgetLongRangeNode(NodeId nodeId)
{
  {
    std::lock_guard<std::mutex> guard(infoLock);
    const auto at = std::lower_bound(info.nodes.begin(), info.nodes.end(), nodeId,
                                     [](const LongRangeNode& node, NodeId id) { return node.id < id; });
    if (at != info.nodes.end() && at->id == nodeId) info.nodes.erase(at);
  }
  // The node table, class map and node list are updated even when the id was not in info.
  NodeTable.Remove(nodeId);
  NodeClass.Set(nodeId, 0);
  NodeList_RemoveNode(nodeId);
}

void NetworkManagement_ListLongRangeNodes()
{
  // Iterates a copy, so no lock is held during window calls. Ids that already have a row are
  // skipped, so calling it again adds no duplicates.
  for (const LongRangeNode& node : NetworkManagement_LongRange().nodes)
    if (NodeList_FindRow(node.id) < 0)
      NodeList_AddRow(node.id, GenericDeviceClassName(node.genericClass), node.listening);
}

bool NetworkManagement_LongRangeSetup(const CSerialAPI::SetupSupport& support)
{
  CSerialAPI& link = TheSerialAPI();
  LongRangeInfo found;
  // Switching the width needs the NODE_ID_TYPE_SET sub-command; without it, any wanted switch is
  // logged as refused.
  const bool canSwitch = support.Lists(SERIAL_API_SETUP_NODE_ID_TYPE_SET);
  const NodeIdChoice choice = nodeIdChoice.load();
  const bool wide = link.WideNodeIds();
  if (wide) LogPrint("Module uses 16-bit node IDs");

  // Modules that know neither sub-command are driven as ever, unless the user asked for 16-bit.
  if (!canSwitch && !support.Lists(SERIAL_API_SETUP_RF_REGION_GET)) {
    if (choice == NodeIdChoice::Sixteen && !wide)
      LogPrint("Node IDs: the module cannot switch to 16-bit (%s) - staying in 8-bit", ChoiceText(choice));
    // Here the snapshot records only the width. Region, support and nodes stay unknown, and no
    // rows are added.
    found.wideNodeIds = wide;
    std::lock_guard<std::mutex> guard(infoLock);
    info = found;
    return false;
  }

  const SerialApiStarted started = link.LastModuleStart();
  // The start-up report's supported protocols are used only when present, and a Long Range region
  // below can still set supported.
  if (started.supportedProtocols.present)
    found.supported = (started.supportedProtocols.value & SUPPORTED_PROTOCOL_LONG_RANGE) != 0;
  if (support.Lists(SERIAL_API_SETUP_RF_REGION_GET) &&
      link.SerialAPI_SetupRegionGet(&found.region) == SERIAL_API_SETUP_OK) {
    found.regionKnown = true;
    found.supported = found.supported || IsLongRangeRegion(found.region);
    LogPrint("Module region %s (%02X)", RegionName(found.region), found.region);
  }
  LogPrint(found.supported ? "Module supports Z-Wave Long Range" : "Module without Z-Wave Long Range");

  bool switched = false;
  const bool wantWide = WantWide(choice, wide, found.supported);
  // For example, Auto on an 8-bit module with an LR region gives wantWide true against wide false,
  // so the module is asked for 16-bit. A refusal or no answer keeps 8-bit, and switched stays
  // false.
  if (wantWide != wide) {
    const NodeIdWidth width = wantWide ? NodeIdWidth::Word : NodeIdWidth::Byte;
    const uint8_t result = canSwitch ? link.SerialAPI_SetupNodeIdType(width) : SERIAL_API_SETUP_UNSUPPORTED;
    if (result == SERIAL_API_SETUP_OK) {
      switched = true;
      LogPrint("Node IDs: switched to %s (%s)", wantWide ? "16-bit" : "8-bit", ChoiceText(choice));
    } else {
      LogPrint("Node IDs: the module %s the switch to %s (%s) - staying in %s",
               result == SERIAL_API_SETUP_NO_ANSWER ? "did not answer" : "refused", wantWide ? "16-bit" : "8-bit",
               ChoiceText(choice), wide ? "16-bit" : "8-bit");
    }
  } else {
    LogPrint("Node IDs: %s, the module's mode (%s)", wide ? "16-bit" : "8-bit", ChoiceText(choice));
  }
  // Read again rather than derived from the switch result, so the snapshot holds the width the
  // link reports after the attempt.
  found.wideNodeIds = link.WideNodeIds();
  if (found.supported && !found.wideNodeIds)
    LogPrint("Long Range nodes are not reachable with 8-bit node IDs: only classic nodes are listed");

  // LR ids need 16-bit ids, so the list is read only in that mode and only when the module lists
  // the function.
  if (found.wideNodeIds && found.supported &&
      CapabilitiesSupportFunction(ModuleCapabilities, FUNC_ID_GET_LONG_RANGE_NODES))
    ReadLongRangeNodes(found);

  if (found.supported && CapabilitiesSupportFunction(ModuleCapabilities, FUNC_ID_GET_LONG_RANGE_CHANNEL) &&
      link.ZW_GetLongRangeChannel(&found.channel)) {
    found.channelKnown = true;
    LogPrint("Long Range channel %s", ChannelName(found.channel));
  }
  {
    std::lock_guard<std::mutex> guard(infoLock);
    // Published before the rows are added, because ListLongRangeNodes reads the snapshot through
    // NetworkManagement_LongRange.
    info = found;
  }
  NetworkManagement_ListLongRangeNodes();
  // True only when a width switch succeeded during this call.
  return switched;
}
