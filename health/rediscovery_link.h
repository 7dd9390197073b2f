// The one request rediscovery needs, behind a small interface so tests can
// script the module's neighbour update reports.
#pragma once

#include <cstdint>

class CRediscoveryLink {
 public:
  using StatusDone = void (*)(uint8_t status);
  virtual ~CRediscoveryLink() = default;
  // ZW_RequestNodeNeighborUpdate. The completion gets 0x21 (started), then 0x22
  // (done) or another value (failed); a request the module did not acknowledge
  // is reported failed at once, on the calling thread.
  virtual void RequestNodeNeighborUpdate(uint8_t nodeId, StatusDone done) = 0;
  // The latest request timed out: its reports must not reach the next one.
  virtual void AbandonNeighborUpdate() {}
};

// The link in use: the adapter over TheSerialAPI() unless a test installed one.
CRediscoveryLink& Rediscovery_Link();
// nullptr returns to the default.
void Rediscovery_SetLink(CRediscoveryLink* link);
