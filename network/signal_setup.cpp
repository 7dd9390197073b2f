/*
 * Switches on the module's extended transmit status reports at start-up and runs the Long Range
 * setup, keeping both outcomes in two atomic flags. NetworkManagement_SignalSetup resets the
 * flags, checks ModuleCapabilities for the setup function, asks which sub-commands it supports,
 * and always ends in NetworkManagement_LongRangeSetup. After a module restart,
 * NetworkManagement_ModuleRestarted sends the report setting again when it was on.
 */
#include "network/signal_setup.h"

#include <atomic>

#include "link/serialapi.h"
#include "network/long_range.h"
#include "network/node_table.h"
#include "services/logging.h"

namespace {

// Atomic because the dispatcher thread's restart handling reads and writes reportsOn, while the
// command thread reads both flags.
std::atomic<bool> reportsOn{false};
std::atomic<bool> nodeIdModeSwitched{false};

bool EnableReports()
{
  // Any result other than OK or no answer counts as a refusal; only OK turns the reports on.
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
  // Both flags are cleared first, so a setup that fails reads as off and not switched, rather than
  // what an earlier start-up found.
  reportsOn = false;
  nodeIdModeSwitched = false;
  CSerialAPI& link = TheSerialAPI();
  // Needs ModuleCapabilities from NetworkManagement_Init(true), and when those are all zero this
  // branch is taken. The Long Range setup still runs here, given an empty support set.
  if (!CapabilitiesSupportFunction(ModuleCapabilities, FUNC_ID_SERIAL_API_SETUP)) {
    LogPrint("Transmit status reports not supported by the module");
    nodeIdModeSwitched = NetworkManagement_LongRangeSetup(CSerialAPI::SetupSupport{});
    return;
  }
  const CSerialAPI::SetupSupport support = link.SerialAPI_SetupGetSupported();
  // No answer and an answer without the sub-command are logged differently; neither turns
  // reportsOn on.
  if (!support.Lists(SERIAL_API_SETUP_TX_STATUS_REPORT)) {
    LogPrint(support.answered ? "Transmit status reports not supported by the module (setup without the sub-command)"
                              : "Transmit status reports: no answer from the module - not enabled");
  } else {
    reportsOn = EnableReports();
  }
  nodeIdModeSwitched = NetworkManagement_LongRangeSetup(support);
}

bool NetworkManagement_NodeIdModeSwitched() { return nodeIdModeSwitched.load(); }

bool NetworkManagement_SignalReportsOn() { return reportsOn.load(); }

void NetworkManagement_ModuleRestarted()
{
  const SerialApiStarted start = TheSerialAPI().LastModuleStart();
  // The flag takes the new result, so a refusal after the restart turns it off.
  if (start.wakeUpReason.present)
    LogPrint("Serial API started - wake-up reason %s (%02X); requests in progress are lost",
             WakeUpReasonName(start.wakeUpReason.value), start.wakeUpReason.value);
  else
    LogPrint("Serial API started - wake-up reason not given; requests in progress are lost");
  // The module forgot its setup.
  if (reportsOn.load()) reportsOn = EnableReports();
}
