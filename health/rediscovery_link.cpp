/*
 * Supplies the link that rediscovery requests go through: a link installed by a test when one is
 * stored, otherwise a function-local adapter that forwards both calls to TheSerialAPI().
 */
#include "health/rediscovery_link.h"

#include <atomic>

#include "link/serialapi.h"

namespace {

class CSerialApiRediscoveryLink : public CRediscoveryLink {
 public:
  void RequestNodeNeighborUpdate(uint8_t nodeId, StatusDone done) override
  {
    TheSerialAPI().ZW_RequestNodeNeighborUpdate(nodeId, done);
  }
  void AbandonNeighborUpdate() override { TheSerialAPI().ZW_AbandonNeighborUpdate(); }
};

std::atomic<CRediscoveryLink*> installedLink{nullptr};

}  // namespace

CRediscoveryLink& Rediscovery_Link()
{
  static CSerialApiRediscoveryLink serialLink;
  // Read on every call, so a link installed or cleared from another thread applies to the next
  // request; storing nullptr returns to the serial adapter.
  CRediscoveryLink* link = installedLink.load();
  return link != nullptr ? *link : serialLink;
}

void Rediscovery_SetLink(CRediscoveryLink* link) { installedLink.store(link); }
