// Start-up of the radio figures a modern module can report: the extended
// transmit status is switched on when the module lists the Serial API setup
// function and its TX status report sub-command. Older modules are left as
// they are. The start-up lines say which it was.
#pragma once

#include <cstdint>

// After NetworkManagement_Init (ModuleCapabilities is read). Command thread.
void NetworkManagement_SignalSetup();
// True when the last NetworkManagement_SignalSetup switched the module's
// node-ID mode (network/long_range.h): the nodes must be read again.
bool NetworkManagement_NodeIdModeSwitched();
// True once the module accepted the TX status report setting.
bool NetworkManagement_SignalReportsOn();
// The module restarted ("Serial API started"): logs the wake-up reason and
// switches the reports on again when they were on. Dispatcher thread.
void NetworkManagement_ModuleRestarted();
