#pragma once
// Power level test: one link, source sends test frames at reduced power to a
// destination and the acknowledged frames are counted.
//
//   PowerLevelTest_Init(&TheSerialAPI());
//   PowerLevelTest_Setup(ownId, source, destination, level, frames, swap);
//   PowerLevelTest_Set(OnResult);   // OnResult gets exactly one result, <= 30 s later
//
// A local test (source = controller) lowers the module's RF level, sends the
// frames with ZW_SendTestFrame and restores the RF level; a remote test sends
// POWERLEVEL_TEST_NODE_SET to the source and waits for its report, which the
// incoming-frame dispatcher hands to PowerLevelTest_HandleCommand.
// Only one test runs at a time; the state is process-wide and may be touched
// from the command thread, the link's dispatcher thread and the timer worker.

#include <cstdint>

#include "health/context.h"  // PowerLevelTestResult
#include "network/command_classes.h"

class CSerialAPI;
class CTimerManager;

using PowerLevelTestCallback = void (*)(PowerLevelTestResult result);

// Result status codes.
constexpr int32_t POWLEV_TEST_TRANSMIT_COMPLETE_OK = 0;
constexpr int32_t POWLEV_TEST_TRANSMIT_COMPLETE_NO_ACK = 1;
constexpr int32_t POWLEV_TEST_TRANSMIT_COMPLETE_FAIL = 2;
constexpr int32_t POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_FAILED = 16;
constexpr int32_t POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES = 17;
constexpr int32_t POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_INPROGRESS = 18;
constexpr int32_t POWLEV_TEST_NODE_REPORT_ZW_TEST_TIMEOUT = 19;

constexpr uint8_t POWERLEVEL_TEST_NODE_SET = 0x04;
constexpr uint8_t POWERLEVEL_TEST_NODE_REPORT = 0x06;
constexpr uint8_t POWERLEVEL_TX_OPTIONS = 0x05;  // ACK | AUTO_ROUTE
constexpr uint32_t POWERLEVEL_TIMEOUT_SECONDS = 30;

// Name of a status code as the result line shows it.
const char* PowerLevelStatusName(int32_t status);

// The requests a power level test makes. The program uses the adapter over
// CSerialAPI that PowerLevelTest_Init(CSerialAPI*) installs; tests install a fake.
// Completions may arrive on any thread, also from inside the request call.
class CPowerLevelLink {
 public:
  using TxDone = void (*)(uint8_t txStatus);
  virtual ~CPowerLevelLink() = default;
  virtual uint8_t RFPowerLevelGet() = 0;
  virtual uint8_t RFPowerLevelSet(uint8_t level) = 0;
  virtual uint8_t SendTestFrame(uint8_t nodeId, uint8_t powerLevel, TxDone done) = 0;
  virtual uint8_t SendData(uint8_t nodeId, const uint8_t* data, uint8_t length, uint8_t txOptions, TxDone done) = 0;
};

// Clears the test state and binds it to the link (null: no link) and the
// program-wide timer service.
void PowerLevelTest_Init(CSerialAPI* link);
// Same with an explicit link and timer service (timers null: the program-wide one).
void PowerLevelTest_InitWith(CPowerLevelLink* link, CTimerManager* timers);

void PowerLevelTest_Setup(uint8_t ownNodeId, uint8_t source, uint8_t destination, uint8_t powerLevel, int32_t frames,
                          uint8_t swap);
// Starts the prepared test; returns the module's answer (0 = refused, no link,
// or another test pending). A refused or unanswered test ends with status 19
// after 30 s; Setup changes only what the next Set starts.
uint8_t PowerLevelTest_Set(PowerLevelTestCallback callback);
// Incoming COMMAND_CLASS_POWERLEVEL frame; acts on POWERLEVEL_TEST_NODE_REPORT only.
void PowerLevelTest_HandleCommand(uint8_t rxStatus, uint8_t sourceNode, const uint8_t* payload, uint8_t length);

// True while a started test has not delivered its result. A Set made while
// one is pending does not disturb it: it returns 0 and hands its own callback
// a POWLEV_TEST_TRANSMIT_COMPLETE_FAIL result at once, so every Set ends with
// exactly one result.
bool PowerLevelTest_Pending();
// Abandons a pending test without a result (its RF level is restored).
void PowerLevelTest_Cancel();
// Source, destination, power level and frames the last Setup prepared (after the swap).
PowerLevelTestResult PowerLevelTest_Current();
