// Network health test engine: initialisation, the node-information phase, the
// test frames with their latency, and the sequence of frames, rounds and nodes.
//
//   NetworkManagement_NetworkHealth_Init(...)      // after every network initialisation
//   NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL); // start, or stop when one runs
//   NetworkHealth_WaitTestEnd(std::chrono::seconds(120));
//
// Each node gets 6 rounds of 10 test frames; each frame is sent from the
// completion of the one before, so exactly one frame is outstanding.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "health/context.h"
#include "health/health_end.h"
#include "link/node_id.h"

constexpr uint8_t HEALTH_TX_OPTIONS = 0x25;  // ACK | AUTO_ROUTE | EXPLORE
constexpr uint8_t HEALTH_TEST_FRAME_LEN = 10;
constexpr uint32_t HEALTH_NODE_INFO_WAIT_S = 8;
constexpr int32_t HEALTH_ROUTE_CHANGE_MARGIN_MS = 160;
// How often a test frame the module does not take is offered before the node is given up.
constexpr int HEALTH_REFUSED_FRAME_TRIES = 3;

using NetworkHealthSendDone = void (*)(uint8_t txStatus, uint16_t txTime);

// Called by network initialisation; returns 1 when the module supports the six
// functions network health needs. capabilities is the capability record (8
// identity bytes, then the 32-byte supported-function mask).
uint8_t NetworkManagement_NetworkHealth_Init(const uint8_t* capabilities, const uint8_t* nodesUnderTest,
                                             uint8_t nodesUnderTestCount, const uint8_t* flirsFlags,
                                             uint8_t repeaterCount, NetworkHealthContext* context);
// 1 when every id of the list is set in the context's supported-function mask.
uint8_t SerialApiFunctionsSupported(const uint8_t* functionIds, size_t count);

// Installs NetworkManagement_NetworkHealth_Init (with the program's context) and
// the node-information hook into network management.
void NetworkHealth_InstallHooks();

// What the start command runs to read the network again (default: empty the
// node list, NetworkManagement_Init with network health). nullptr restores it.
void NetworkHealth_SetReinitialise(void (*reinit)());
// Reads the network again with that function (command thread).
void NetworkHealth_Reinitialise();
// Called at the end of every initialisation (maintenance restarts its second
// tick there; firstCall creates its log).
void NetworkHealth_SetInitExtension(void (*extension)(bool firstCall));

// The start/stop command: "Full Net Work" (FULL) and "Current Node" (SINGLE).
void NetworkHealth_TestCommand(int32_t mode);
// Stops a running test after the node in progress (no re-initialisation).
void NetworkHealth_StopTest();
// Ends a running test now: the node in progress is not completed (its finished rounds are
// kept), its pending power level test is abandoned, and the report of the nodes that were
// completed is written. For a lost port and for a program that must end at once.
void NetworkHealth_EndTestNow(HealthTestEnd reason);
// The serial port went away: a running test ends now (HEALTH_END_PORT_LOST).
void NetworkHealth_PortLost();

uint8_t NetworkHealth_BeginTest(int32_t mode);
void DoRequestForNodeInformation(uint8_t listIndex);
void NetworkHealth_NodeInfoSent(uint8_t txStatus);
// Continuation of the node-information phase (the wait ended one way or another).
void NetworkHealth_NodeInfoContinue(uint8_t timerId);
// A node information frame arrived: ends the wait, if one is held.
void NetworkHealth_NodeInformationReceived(uint8_t nodeId);
uint8_t NetworkHealth_StartInMode();
void NetworkHealth_Stopped(uint8_t status);

uint8_t NetworkHealthStart(NetworkHealthDoneCallback done);
uint8_t NetworkHealth_StartNextNode();
uint8_t NetworkHealth_StartNodeTest(NodeHealthRecord* record);
void NetworkHealth_ResetRound(NodeHealthRecord* record);
// Clears the frame statistics and route analysis that a round accumulates.
void NetworkHealth_ResetStatistics(NodeHealthRecord* record);

uint8_t NetworkHealth_SendTestFrame(NodeId nodeId, NetworkHealthSendDone done);
// Transmit time in ms of the frame whose completion is being handled: the module's
// transmit time when the completion carries one, else the time measured by the host.
int32_t NetworkHealth_LastFrameLatencyMs();
uint8_t NetworkHealth_SendMeasuredFrame(NodeId nodeId, const uint8_t* data, uint8_t length,
                                        NetworkHealthSendDone done);
void NetworkHealth_SendDone(uint8_t txStatus, uint16_t txTime);
void NetworkHealth_FrameDone(uint8_t txStatus, uint16_t txTime);
void NetworkHealth_TestDone();

// The mode the running (or last) test was started in; the report uses it to
// tell a stopped FULL test from a SINGLE one.
int32_t NetworkHealth_StartedMode();

// When the last test started and how and when it ended. While a test runs,
// endedAt is the epoch and reason says how it will end if it ended now
// (HEALTH_END_COMPLETED until something asked it to stop).
HealthTestEnding NetworkHealth_LastEnd();
// In the running or last test: the node finished its six rounds / was left unfinished.
bool NetworkHealth_Completed(NodeId nodeId);
bool NetworkHealth_NotCompleted(NodeId nodeId);

// True while a test or its node-information phase is in progress, also after a
// stop until the node in progress has finished.
bool NetworkHealth_TestActive();
// While a test asks its nodes for their node information (before any node's rounds): the
// list position of the node asked.
bool NetworkHealth_AskingNodeInformation(int& listIndex);
// Waits until no test is active. Returns false when nothing moved (no frame,
// link test or node-information step finished) for idleLimit.
bool NetworkHealth_WaitTestEnd(std::chrono::milliseconds idleLimit);
// Something moved: restarts the waiter's idle limit (without waking it; cheap on every frame).
void NetworkHealth_NotifyProgress();
