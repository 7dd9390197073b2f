// Network health context and per-node records.
//
// One NetworkHealthContext exists for the whole program (TheNetworkHealthContext()).
// It is handed to NetworkManagement_NetworkHealth_Init after every network
// initialisation; from then on NetworkHealth_Context() returns it (nullptr before).
// Record of node N is nodes[N - 1].
//
// Threads: commands run on the command thread, send completions on the link's
// dispatcher thread, time-outs on the timer worker. The test is a chain (one frame
// or one link test outstanding at a time), so the records have one writer at a time;
// the flags that two threads really touch at once (running, testMode, TestBusy)
// are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "link/node_id.h"

constexpr int HEALTH_MAX_NODES = 232;
constexpr int HEALTH_NODE_MASK_LEN = 29;
constexpr int HEALTH_FRAMES_PER_ROUND = 10;
constexpr int HEALTH_ROUNDS_PER_TEST = 6;
constexpr int HEALTH_LWR_LINKS = 5;
constexpr int HEALTH_LWR_REPEATERS = 4;
constexpr int HEALTH_FUNCTION_MASK_LEN = 32;
constexpr int HEALTH_COMMAND_CLASS_LEN = 30;

constexpr int HEALTH_TEST_MODE_IDLE = 0;
constexpr int HEALTH_TEST_MODE_SINGLE = 1;
constexpr int HEALTH_TEST_MODE_FULL = 2;
constexpr int HEALTH_TEST_MODE_MAINTENANCE = 3;

// The 5 bytes ZW_GetLastWorkingRoute returns: repeaters from the controller side
// (0 = no further repeater) and the speed (1 9.6k, 2 40k, 3 100k, else Auto).
struct LastWorkingRoute {
  uint8_t repeaters[HEALTH_LWR_REPEATERS];
  uint8_t speed;

  bool operator==(const LastWorkingRoute& other) const
  {
    return std::memcmp(repeaters, other.repeaters, sizeof repeaters) == 0 && speed == other.speed;
  }
};

struct TestFrameResult {
  int32_t latency;  // ms
  LastWorkingRoute lwr;
  uint8_t routeChanged;
  uint8_t uniqueLwr;
  uint8_t lwrFound;
  uint8_t failed;  // transmit status was not OK
};

// Outcome of one power level test. Kept here because every NodeHealthRecord holds
// one per link of its route; the power level test code uses this definition.
struct PowerLevelTestResult {
  int32_t status;
  uint8_t source;
  uint8_t destination;
  uint8_t powerLevel;
  int32_t acknowledged;
  int32_t frames;
};

// Radio figures of a node from the extended transmit status of its test
// frames (modules that send one). A link is one hop of a route used, named by
// its two ends, `near` the end closer to the controller; forward samples are
// the ACK RSSI `near` measured, reverse samples the destination's measurement
// of our frame (last hop only). Samples are dBm; the newest
// HEALTH_SIGNAL_SAMPLES are kept. Absent figures have count 0 / known 0.
constexpr int HEALTH_SIGNAL_SAMPLES = HEALTH_FRAMES_PER_ROUND * HEALTH_ROUNDS_PER_TEST;
constexpr int HEALTH_SIGNAL_LINKS = 8;

struct SignalLinkFigures {
  uint8_t nearNode;
  uint8_t farNode;
  uint8_t count;
  int8_t samples[HEALTH_SIGNAL_SAMPLES];
  uint8_t reverseCount;
  int8_t reverseSamples[HEALTH_SIGNAL_SAMPLES];
  uint8_t noiseKnown;  // noise floor at `near` (the module's, for every hop)
  int8_t noiseFloor;
  uint8_t reverseNoiseKnown;  // noise floor the destination measured
  int8_t reverseNoiseFloor;
};

struct NodeSignalFigures {
  uint8_t reports;   // frames that came with an extended status
  uint8_t unusable;  // of those, with impossible values (not used)
  uint8_t linkCount;
  SignalLinkFigures links[HEALTH_SIGNAL_LINKS];
  uint8_t txPowerKnown;
  int8_t txPower;  // dBm, latest
  uint8_t channelKnown;
  uint8_t channel;    // latest transmit channel
  uint8_t routeHops;  // hops of the latest route reported (0: none)
  uint8_t route[HEALTH_LWR_REPEATERS];
};

// How a round's power level check of its last working route went.
constexpr uint8_t HEALTH_POWER_CHECK_NOT_NEEDED = 0;   // round rated below 8
constexpr uint8_t HEALTH_POWER_CHECK_UNSUPPORTED = 1;  // a link with no end supporting the class
constexpr uint8_t HEALTH_POWER_CHECK_PASSED = 2;
constexpr uint8_t HEALTH_POWER_CHECK_FAILED = 3;
constexpr uint8_t HEALTH_POWER_CHECK_NOT_STARTED = 4;  // another power level test was in progress

// What one round of a test measured and how it was rated; kept until the node's
// next test so that reports can say why a node got its value.
struct RoundResult {
  uint8_t measured;  // 1 once the round was rated
  int32_t tries;
  int32_t per;
  int32_t rc;
  int32_t neighborCount;
  LastWorkingRoute route;  // of the round's last frame (the route the power check tested)
  uint8_t powerCheck;      // HEALTH_POWER_CHECK_...
  int32_t nhBeforePowerTest;
  int32_t nh;
  PowerLevelTestResult linkResult[HEALTH_LWR_LINKS];
  // Long Range nodes: the margin step that stands in for the power level check.
  uint8_t marginCheck;  // HEALTH_MARGIN_CHECK_...
  uint8_t forwardMarginKnown;
  int8_t forwardMargin;  // dB, as rated in this round (the figures so far)
  uint8_t reverseMarginKnown;
  int8_t reverseMargin;
};

// How a Long Range round's margin step went.
constexpr uint8_t HEALTH_MARGIN_CHECK_NONE = 0;        // a classic node's round
constexpr uint8_t HEALTH_MARGIN_CHECK_PASSED = 1;      // the weaker direction is strong enough
constexpr uint8_t HEALTH_MARGIN_CHECK_WEAK = 2;        // capped, as a failed power level check
constexpr uint8_t HEALTH_MARGIN_CHECK_UNKNOWN = 3;     // no usable figures: not capped
constexpr uint8_t HEALTH_MARGIN_CHECK_NOT_NEEDED = 4;  // round rated below 8

// Radio figures of a Long Range node: its one direct link on the Long Range channel.
// `link` holds the forward samples (the ACK as the module heard it, over the module's
// noise floor) and the reverse ones (our frame as the node heard it, over the node's noise
// floor); its node fields are unused.
struct LongRangeFigures {
  uint8_t reports;         // completions with an extended status
  uint8_t unusable;        // of those, with impossible values (not used)
  uint8_t withoutReverse;  // of those, without the destination's fields
  SignalLinkFigures link;
  uint8_t nodeTxPowerKnown;
  int8_t nodeTxPower;  // dBm the node sent its ACK with, latest
};

struct NodeHealthRecord {
  NodeId nodeId;  // 0 until first prepared for a test or a neighbour refresh
  uint8_t neighborMask[HEALTH_NODE_MASK_LEN];
  uint8_t neighbors[HEALTH_MAX_NODES];  // 'GW centric' neighbour list
  uint8_t controllerAdded;
  int32_t neighborCount;
  int32_t routeChangeThreshold;  // baselineLatency + 160 ms
  uint8_t sampleTaken;
  int32_t tries;
  int32_t round;
  int32_t per;
  int32_t rc;
  int32_t rcLifetime;
  int32_t rcLifetimeReported;
  int32_t uniqueLwr;
  TestFrameResult frames[HEALTH_FRAMES_PER_ROUND];
  double avgLatency;
  int32_t minLatency;
  int32_t maxLatency;
  int32_t nhBeforePowerTest;
  int32_t nhRoundBeforePowerTest[HEALTH_ROUNDS_PER_TEST];
  int32_t nh;
  int32_t nhRound[HEALTH_ROUNDS_PER_TEST];
  const char* nhs;  // one of the HealthCategory texts; nullptr while never rated
  uint8_t linkAckCount[HEALTH_LWR_LINKS];
  PowerLevelTestResult linkResult[HEALTH_LWR_LINKS];
  RoundResult roundResults[HEALTH_ROUNDS_PER_TEST];  // of the last test; cleared when the next starts
  int32_t maintenanceState;
  int32_t maintenanceStateHistory[10];
  int32_t maintenanceStateCount[16];
  NodeSignalFigures signal;
  LongRangeFigures longRange;  // Long Range nodes only
};

using NetworkHealthDoneCallback = void (*)(uint8_t status);

struct NetworkHealthContext {
  std::atomic<uint8_t> running{0};
  std::atomic<int32_t> testMode{HEALTH_TEST_MODE_IDLE};
  int32_t samplePeriod = 0;
  int32_t roundsBeforeRediscovery = 5;
  int32_t maintenanceRound = 0;
  int32_t framesPerRound = HEALTH_FRAMES_PER_ROUND;
  int32_t roundsPerTest = HEALTH_ROUNDS_PER_TEST;
  NodeId singleNodeId = 0;
  uint8_t controllerNodeId = 0;
  uint8_t homeId[4] = {};
  // The module's supported-function bitmask (function id F at bit (F-1)%8 of
  // byte (F-1)/8), copied from the capability record at initialisation.
  uint8_t capabilities[HEALTH_FUNCTION_MASK_LEN] = {};
  uint8_t powerLevelSupported = 0;
  // Copies of the node table's lists, taken at initialisation.
  uint8_t nodesUnderTest[HEALTH_MAX_NODES] = {};  // node IDs, nodesUnderTestCount entries
  uint8_t nodesUnderTestCount = 0;
  uint8_t flirsFlags[HEALTH_MAX_NODES] = {};  // node N at N-1: FLiRS node
  uint8_t repeaterCount = 0;
  uint8_t rediscoveryRound = 0;
  uint8_t rediscovered[HEALTH_MAX_NODES] = {};
  uint8_t rediscoveryAllOk = 0;
  int32_t baselineLatency = 0;
  NodeHealthRecord nodes[HEALTH_MAX_NODES] = {};
  uint8_t needsRediscovery[HEALTH_MAX_NODES] = {};
  uint8_t needsHealthTest[HEALTH_MAX_NODES] = {};
  uint8_t fullRediscoveryRequested = 0;
  uint8_t fullRediscoveryRunning = 0;
  uint8_t flaggedRediscoveryRunning = 0;
  uint16_t maintenanceIndex = 0;  // classic nodes under test, then the Long Range ones
  std::atomic<uint8_t> testIndex{0};
  // Long Range nodes under test (listening ones, ascending), tested after the classic
  // nodes, and their records, made at initialisation (not while a test runs).
  std::vector<NodeId> longRangeUnderTest;
  std::map<NodeId, std::unique_ptr<NodeHealthRecord>> longRangeRecords;
  std::atomic<uint16_t> longRangeIndex{0};
  // Maintenance: Long Range nodes flagged for a new health test (needsHealthTest holds classic ones).
  std::set<NodeId> longRangeNeedsHealthTest;
  std::atomic<NetworkHealthDoneCallback> doneCallback{nullptr};
};

// Set while a health test, a rediscovery, a ping sweep or a version sweep runs.
extern std::atomic<uint8_t> TestBusy;

// The program's one context (static storage; always exists).
NetworkHealthContext& TheNetworkHealthContext();

// The context given to the last NetworkManagement_NetworkHealth_Init, or nullptr.
NetworkHealthContext* NetworkHealth_Context();
// Replaces the current context (tests; nullptr = not initialised).
void NetworkHealth_SetContext(NetworkHealthContext* context);

// Record of a node ID 1..232 or of a Long Range node under test in the current
// context, nullptr otherwise.
NodeHealthRecord* NetworkHealth_Record(NodeId nodeId);

// The record whose frames are being measured, or nullptr.
NodeHealthRecord* NetworkHealth_CurrentRecord();

// Command classes of a node from the node table: HEALTH_COMMAND_CLASS_LEN bytes,
// ended by the first 0; nullptr for a node ID outside 1..232.
const uint8_t* NetworkHealth_CommandClasses(uint8_t nodeId);

// Called by the rating when a round's rating and power level step are finished.
void NetworkHealth_RoundDone();

// The rating side of a round (health/rating.h):
//   void NetworkHealth_AccumulateFrame(NodeHealthRecord* record, int slot);
//   void NetworkHealth_AnalyseRoute(NodeHealthRecord* record, int slot, uint8_t print);
//   void NetworkHealth_RateRound(NodeHealthRecord* record);
//   void NetworkHealth_SetCategory(NodeHealthRecord* record);
//   void NetworkHealth_EndRound(NodeHealthRecord* record);  // ends in NetworkHealth_RoundDone
