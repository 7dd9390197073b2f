#pragma once
// Power level test manager: for link 1 (repeater -> destination 1) and link 2
// (destination 2 -> repeater) finds the highest power level number (lowest
// transmit power) at which all 10 test frames get through, from level 9 down.
//
//   PowerLevelTestManager_Start(&TheSerialAPI(), ownId, dest1, repeater, dest2, OnResults);
//
// Start blocks the calling thread until both searches end (each test ends
// within 30 s) and prints its progress to standard output.

#include <cstdint>

#include "health/powerlevel.h"

constexpr int32_t POWLEV_MAN_SUCCESS = 0;
constexpr int32_t POWLEV_MAN_WARNING_OVER_INSTALLER_LEVEL = 1;
constexpr int32_t POWLEV_MAN_FAILED = 2;
constexpr int32_t POWLEV_MAN_WAITING = 3;

constexpr uint8_t POWLEV_MAN_START_LEVEL = 9;
constexpr uint8_t POWLEV_MAN_INSTALLER_LEVEL = 6;  // levels below need a warning
constexpr int32_t POWLEV_MAN_FRAMES = 10;

struct PowerLevelManagerResult {
  int32_t code = 0;
  PowerLevelTestResult result{};
};

using PowerLevelManagerCallback = void (*)(const PowerLevelManagerResult& link1,
                                           const PowerLevelManagerResult& link2);

void PowerLevelTestManager_Start(CSerialAPI* link, uint8_t ownNodeId, uint8_t destination1, uint8_t repeater,
                                 uint8_t destination2, PowerLevelManagerCallback callback);
// Same over an explicit link and timer service (tests).
void PowerLevelTestManager_StartWith(CPowerLevelLink* link, CTimerManager* timers, uint8_t ownNodeId,
                                     uint8_t destination1, uint8_t repeater, uint8_t destination2,
                                     PowerLevelManagerCallback callback);

// The nodes of the last run (0 before any run) and its two records.
struct PowerLevelManagerNodes {
  uint8_t repeater = 0;
  uint8_t destination1 = 0;
  uint8_t destination2 = 0;
};
PowerLevelManagerNodes PowerLevelTestManager_Nodes();
void PowerLevelTestManager_Results(PowerLevelManagerResult* link1, PowerLevelManagerResult* link2);
