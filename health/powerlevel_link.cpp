#include "health/powerlevel_link.h"

#include <atomic>

#include "link/serialapi.h"

namespace {

// ZW_SendData hands the transmit time too; the power level test needs only
// the status, so the pending TxDone is kept here for the trampoline.
std::atomic<CPowerLevelLink::TxDone> sendDataDone{nullptr};

void SendDataTrampoline(uint8_t txStatus, uint16_t /*txTime*/)
{
  CPowerLevelLink::TxDone done = sendDataDone.load();
  if (done) done(txStatus);
}

class CSerialApiPowerLevelLink : public CPowerLevelLink {
 public:
  std::atomic<CSerialAPI*> api{nullptr};

  uint8_t RFPowerLevelGet() override { return api.load()->ZW_RFPowerLevelGet(); }
  uint8_t RFPowerLevelSet(uint8_t level) override { return api.load()->ZW_RFPowerLevelSet(level); }
  uint8_t SendTestFrame(uint8_t nodeId, uint8_t powerLevel, TxDone done) override
  {
    return api.load()->ZW_SendTestFrame(nodeId, powerLevel, done);
  }
  uint8_t SendData(uint8_t nodeId, const uint8_t* data, uint8_t length, uint8_t txOptions, TxDone done) override
  {
    sendDataDone.store(done);
    return api.load()->ZW_SendData(nodeId, data, length, txOptions, done ? SendDataTrampoline : nullptr);
  }
};

}  // namespace

CPowerLevelLink* PowerLevelLinkOver(CSerialAPI* link)
{
  static CSerialApiPowerLevelLink adapter;
  if (!link) return nullptr;
  adapter.api.store(link);
  return &adapter;
}
