// The requests network health uses, behind one small interface.
//
// The program uses the adapter over TheSerialAPI() (NetworkHealth_DefaultLink());
// tests install a scripted one with NetworkHealth_SetLink. Timers come from
// TheTimerManager(). Completions may arrive on any thread, also from inside
// the request call.
#pragma once

#include <cstdint>

#include "link/node_id.h"
#include "link/signal_report.h"

class CHealthLink {
 public:
  using SendDataDone = void (*)(uint8_t txStatus, uint16_t txTime);
  using TxStatusDone = void (*)(uint8_t txStatus);

  virtual ~CHealthLink() = default;

  // ZW_SendData; non-zero when the module accepted the frame.
  virtual uint8_t SendData(NodeId nodeId, const uint8_t* data, uint8_t length, uint8_t txOptions,
                           SendDataDone done) = 0;
  // ZW_GetLastWorkingRoute into route[5]; 1 when a route was found.
  virtual uint8_t GetLastWorkingRoute(uint8_t nodeId, uint8_t* route) = 0;
  // ZW_RequestNodeInfo; non-zero when accepted.
  virtual uint8_t RequestNodeInfo(uint8_t nodeId, TxStatusDone done) = 0;
  // ZW_GetRoutingInfo into a 29-byte mask (left as is when no answer came).
  virtual void GetRoutingInfo(uint8_t nodeId, uint8_t* mask, uint8_t removeBad, uint8_t removeNonRepeaters) = 0;
  // ZW_GetSUCNodeID (a synchronous request; used to measure the baseline).
  virtual uint8_t GetSUCNodeID() = 0;
  // ZW_MemoryGetID: home ID (4 bytes) and the controller's own node ID.
  virtual void MemoryGetID(uint8_t* homeId, uint8_t* nodeId) = 0;
  // The serial port went away: nothing more can be sent.
  virtual bool PortLost() { return false; }
  // The extended status of the completion being delivered, called from inside
  // a SendData completion; null when there is none (older modules).
  virtual const TxStatusReport* CurrentTxStatusReport() { return nullptr; }
  // Background RSSI per channel; false without an answer.
  virtual bool GetBackgroundRssi(BackgroundRssi* out)
  {
    (void)out;
    return false;
  }
};

// The link in use (the default one unless a test installed another).
CHealthLink& NetworkHealth_Link();
// Installs a link; nullptr returns to the default.
void NetworkHealth_SetLink(CHealthLink* link);
// The adapter over TheSerialAPI().
CHealthLink& NetworkHealth_DefaultLink();
