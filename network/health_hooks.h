// Calls from network management into network health, installed by health/
// (or a test) at start-up so that network/ does not link health/.
//
// Every hook may be left null: NetworkManagement_Init then checks the six
// essential functions itself against ModuleCapabilities, and incoming frames
// that health would consume are only reported.
//
// Threads: `initialise` runs on the command thread inside
// NetworkManagement_Init; the other hooks run on the link's dispatcher thread.
// Install the hooks before the link delivers frames; SetNetworkHealthHooks
// itself is safe from any thread.
#pragma once

#include <cstdint>

#include "link/node_id.h"

// The numbers of a VERSION report.
struct VersionReportValues {
  uint8_t libraryType = 0;
  uint8_t protocolVersion = 0;
  uint8_t protocolSubVersion = 0;
  uint8_t applicationVersion = 0;
  uint8_t applicationSubVersion = 0;
};

struct NetworkHealthHooks {
  // NetworkManagement_NetworkHealth_Init. The arrays are the program-wide
  // ones of network/node_table.h and change at the next NetworkManagement_Init:
  // copy what must outlive the call. Returns 1 when the module supports the
  // functions network health needs, else 0.
  uint8_t (*initialise)(const uint8_t* capabilities, const uint8_t* listeningNodes, uint8_t listeningNodeCount,
                        const uint8_t* flirsFlags, uint8_t repeaterCount) = nullptr;

  // A node information frame of nodeId was stored in the NodeTable. If the
  // node-information wait holds a timer job, the hook cancels it and continues
  // the phase. The hook and the expiry of that timer job must claim the held
  // id with one atomic exchange, so that only one of them continues.
  void (*nodeInformationReceived)(uint8_t nodeId) = nullptr;

  // A VERSION report arrived from sourceNode (every report, also outside a
  // sweep). Same claiming rule as above for the version sweep's timer job.
  void (*versionReportReceived)(NodeId sourceNode, const VersionReportValues& values) = nullptr;

  // Every COMMAND_CLASS_POWERLEVEL frame, arguments unchanged
  // (PowerLevelTest_HandleCommand).
  void (*powerLevelCommand)(uint8_t rxStatus, uint8_t sourceNode, const uint8_t* cmd, uint8_t cmdLength) = nullptr;

  // The serial port went away: stop what runs so that its report is written.
  void (*portLost)() = nullptr;
};

void SetNetworkHealthHooks(const NetworkHealthHooks& hooks);
NetworkHealthHooks GetNetworkHealthHooks();
