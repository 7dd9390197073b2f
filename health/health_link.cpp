#include "health/health_link.h"

#include <atomic>

#include "link/serialapi.h"

namespace {

class CSerialApiHealthLink : public CHealthLink {
 public:
  uint8_t SendData(NodeId nodeId, const uint8_t* data, uint8_t length, uint8_t txOptions, SendDataDone done) override
  {
    return TheSerialAPI().ZW_SendData(nodeId, data, length, txOptions, done);
  }
  uint8_t GetLastWorkingRoute(uint8_t nodeId, uint8_t* route) override
  {
    return TheSerialAPI().ZW_GetLastWorkingRoute(nodeId, route);
  }
  uint8_t RequestNodeInfo(uint8_t nodeId, TxStatusDone done) override
  {
    return TheSerialAPI().ZW_RequestNodeInfo(nodeId, done);
  }
  void GetRoutingInfo(uint8_t nodeId, uint8_t* mask, uint8_t removeBad, uint8_t removeNonRepeaters) override
  {
    TheSerialAPI().ZW_GetRoutingInfo(nodeId, mask, removeBad, removeNonRepeaters);
  }
  uint8_t GetSUCNodeID() override { return TheSerialAPI().ZW_GetSUCNodeID(); }
  void MemoryGetID(uint8_t* homeId, uint8_t* nodeId) override { TheSerialAPI().ZW_MemoryGetID(homeId, nodeId); }
  bool PortLost() override { return TheSerialAPI().PortLost(); }
  const TxStatusReport* CurrentTxStatusReport() override { return CSerialAPI::CurrentTxStatusReport(); }
  bool GetBackgroundRssi(BackgroundRssi* out) override { return TheSerialAPI().ZW_GetBackgroundRSSI(out); }
};

std::atomic<CHealthLink*> installedLink{nullptr};

}  // namespace

CHealthLink& NetworkHealth_DefaultLink()
{
  static CSerialApiHealthLink link;
  return link;
}

CHealthLink& NetworkHealth_Link()
{
  CHealthLink* link = installedLink.load();
  return link != nullptr ? *link : NetworkHealth_DefaultLink();
}

void NetworkHealth_SetLink(CHealthLink* link) { installedLink.store(link); }
