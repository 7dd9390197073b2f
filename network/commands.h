// Single commands to the current node (CurrentNodeId) or the module: one
// function per window button, so both front ends call the same code. They run
// on the command thread; their completions run on the dispatcher thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

extern std::atomic<uint8_t> BasicSetValue;  // last BASIC SET value sent, starts 0
extern std::atomic<uint8_t> LwrLocked;      // last route lock state sent, starts 0

// Answers of the LWR injection are read one line at a time; characters past
// this many on a line are dropped.
constexpr size_t LWR_INPUT_LINE_MAX = 9;

void ToggleIncomingFrames();          // 1005 "Display incomming frames"
void ToggleScreenLogging();           // 1006 "Toggle serial logging to Message Box "
void RequestNeighborUpdateCommand();  // 1007
void GetProtocolInfoCommand();        // 1008
void RequestNodeInfoCommand();        // 1009
void SendBasicSetCommand();           // 1010 "Send Data With Explore"
void BroadcastNodeInfoCommand();      // 1011
void CapabilityDumpCommand();         // 1012 "Get Api Capabilities"
void GetVersionCommand();             // 1013
void SetLearnModeCommand();           // 1015: same as 1035
void SetDefaultCommand();             // 1016
void SoftResetCommand();              // 1017
void InjectLwrCommand();              // 1032
void GetTxTimersCommand();            // 1033
void ClearTxTimersCommand();          // 1034
void ToggleLwrCommand();              // 1035

// Completions.
void NeighborUpdateDone(uint8_t status);
void RequestNodeInfoSent(uint8_t txStatus);
void SendDataDone(uint8_t txStatus, uint16_t txTime);
void SetDefaultDone();

// One line of the capability dump for function mask byte k: "%02x [" then the
// supported function ids as "%02X" separated by ",", then "]".
void FormatFunctionMaskLine(unsigned k, uint8_t maskByte, char* out, size_t size);
// "100k", "40k", "9.6k" or "Auto".
const char* RouteSpeedText(uint8_t speed);
// A number typed by the user: leading optional sign and digits; an empty
// line or text that is no number gives 0.
long ParseInputNumber(const char* text);
