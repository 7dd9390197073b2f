// Headless commands of network health, one function per command. Each runs on
// the command thread and returns when its work is done: a health test once its
// report is written (or nothing moved for idleLimit, then it is stopped), a
// power level test once its result is in.
//
//   HealthCommand_FullNetwork();                 // "health-full"
//   HealthCommand_CurrentNode(5);                // "health-node" (0: CurrentNodeId)
//   HealthCommand_PowerTest(1, 5, 6, 10);        // "power-test S D LEVEL FRAMES"
//   HealthCommand_PowerManager(5, 3, 7);         // "power-manager D1 R D2"
//   HealthCommand_CheckRepeater("3", "7");      // "check-repeater R D"
//   HealthCommand_DumpNeighbors();               // "dump-neighbors"
//
// Each returns true when the command did its work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "link/node_id.h"

constexpr std::chrono::milliseconds HEALTH_COMMAND_IDLE_LIMIT{std::chrono::seconds(120)};

// `stopped`, when given and set (also while the test starts), stops the test as the
// window's stop does.
bool HealthCommand_FullNetwork(std::chrono::milliseconds idleLimit = HEALTH_COMMAND_IDLE_LIMIT,
                               const std::atomic<bool>* stopped = nullptr);
bool HealthCommand_CurrentNode(NodeId nodeId, std::chrono::milliseconds idleLimit = HEALTH_COMMAND_IDLE_LIMIT,
                               const std::atomic<bool>* stopped = nullptr);
// Stops a running health test; waits (bounded) until its node in progress has finished.
bool HealthCommand_StopTest(std::chrono::milliseconds idleLimit = HEALTH_COMMAND_IDLE_LIMIT);
bool HealthCommand_PowerTest(uint8_t source, uint8_t destination, uint8_t powerLevel, int32_t frames);
bool HealthCommand_PowerManager(uint8_t destination1, uint8_t repeater, uint8_t destination2);
bool HealthCommand_CheckRepeater(const char* repeaterText, const char* destinationText);
bool HealthCommand_DumpNeighbors();

// Leading decimal digits of a text as a node ID; anything else (or above 255) reads as 0.
uint8_t HealthCommand_ParseNodeId(const char* text);
