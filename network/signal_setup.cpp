#include "network/signal_setup.h"

#include <atomic>

#include "link/serialapi.h"
#include "network/node_table.h"
#include "services/logging.h"

namespace {

std::atomic<bool> reportsOn{false};

bool EnableReports()
{
  const uint8_t result = TheSerialAPI().SerialAPI_SetupTxStatusReport(true);
  switch (result) {
    case SERIAL_API_SETUP_OK: LogPrint("Transmit status reports enabled (RSSI per hop, noise floor)"); return true;
    case SERIAL_API_SETUP_NO_ANSWER:
      LogPrint("Transmit status reports: no answer from the module - not enabled");
      return false;
    default: LogPrint("Transmit status reports: the module refused the setting - not enabled"); return false;
  }
}

}  // namespace

void NetworkManagement_SignalSetup()
{
  reportsOn = false;
  CSerialAPI& link = TheSerialAPI();
  if (link.WideNodeIds())
    LogPrint("Module uses 16-bit node IDs - not switched back; node IDs above 232 are not handled");
  if (!CapabilitiesSupportFunction(ModuleCapabilities, FUNC_ID_SERIAL_API_SETUP)) {
    LogPrint("Transmit status reports not supported by the module");
    return;
  }
  bool answered = false;
  if (!link.SerialAPI_SetupSupports(SERIAL_API_SETUP_TX_STATUS_REPORT, &answered)) {
    LogPrint(answered ? "Transmit status reports not supported by the module (setup without the sub-command)"
                      : "Transmit status reports: no answer from the module - not enabled");
    return;
  }
  reportsOn = EnableReports();
}

bool NetworkManagement_SignalReportsOn() { return reportsOn.load(); }

void NetworkManagement_ModuleRestarted()
{
  const SerialApiStarted start = TheSerialAPI().LastModuleStart();
  if (start.wakeUpReason.present)
    LogPrint("Serial API started - wake-up reason %s (%02X); requests in progress are lost",
             WakeUpReasonName(start.wakeUpReason.value), start.wakeUpReason.value);
  else
    LogPrint("Serial API started - wake-up reason not given; requests in progress are lost");
  // The module forgot its setup.
  if (reportsOn.load()) reportsOn = EnableReports();
}
