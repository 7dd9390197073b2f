// Radio figures of the health test: per-link ACK RSSI, noise floor and margin
// collected from the extended transmit status of the test frames, the
// background RSSI per channel, and a signal verdict per link beside the
// rating (the rating itself does not use them).
//
// Verdict thresholds on the link margin (median ACK RSSI minus the noise
// floor, the worse of the two directions where both are known):
//   good      >= 17 dB  (the margin open-source Z-Wave health checks ask for)
//   marginal  10..16 dB
//   weak      <  10 dB  (a few dB of fading from losing frames)
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "health/context.h"
#include "link/signal_report.h"

constexpr int HEALTH_SIGNAL_GOOD_MARGIN_DB = 17;
constexpr int HEALTH_SIGNAL_WEAK_MARGIN_DB = 10;

constexpr int SIGNAL_VERDICT_UNKNOWN = 0;
constexpr int SIGNAL_VERDICT_GOOD = 1;
constexpr int SIGNAL_VERDICT_MARGINAL = 2;
constexpr int SIGNAL_VERDICT_WEAK = 3;

// "good", "marginal", "weak", "unknown".
const char* SignalVerdictText(int verdict);
int SignalVerdictForMargin(int marginDb);

// What a link's samples say. Fields are valid only where the flag says so.
struct SignalLinkSummary {
  bool haveForward = false;
  int medianDbm = 0, lowestDbm = 0;
  bool haveNoise = false;
  int noiseDbm = 0;
  bool haveReverse = false;
  int reverseMedianDbm = 0, reverseLowestDbm = 0;
  bool haveReverseNoise = false;
  int reverseNoiseDbm = 0;
  bool haveMargin = false;  // forward median and noise
  int marginDb = 0, lowestMarginDb = 0;
  bool haveReverseMargin = false;
  int reverseMarginDb = 0;
  int verdict = SIGNAL_VERDICT_UNKNOWN;  // from the worse known margin
  int worstMarginDb = 0;                 // valid when verdict is known
};
SignalLinkSummary NetworkHealth_SummariseLink(const SignalLinkFigures& link);

// Forgets a node's figures (start of its test).
void NetworkHealth_ResetSignal(NodeHealthRecord* record);
// Appends a sample to a bounded series (HEALTH_SIGNAL_SAMPLES); when full the oldest goes.
void NetworkHealth_PushSignalSample(int8_t* samples, uint8_t& count, int8_t value);
// Adds the extended status of one completion to the node's figures; the
// controller is the first node of every route. Reports with impossible values
// are counted and otherwise not used.
void NetworkHealth_AddSignalReport(NodeHealthRecord* record, uint8_t controllerNodeId, const TxStatusReport& report);

// Background RSSI, asked at the start of a health test and with each
// maintenance sample when the module supports it.
struct NetworkSignalState {
  bool haveAtTestStart = false;
  BackgroundRssi atTestStart;
  bool haveLatest = false;
  BackgroundRssi latest;
  uint32_t samples = 0;          // answers received since the program started
  bool lastAskAnswered = false;  // the newest ask got `latest`
};
constexpr bool HEALTH_SIGNAL_AT_TEST_START = true;
constexpr bool HEALTH_SIGNAL_MAINTENANCE = false;
// Asks the module through NetworkHealth_Link() when the context says it
// supports 0x3B; returns whether an answer came.
bool NetworkHealth_SampleBackgroundRssi(bool testStart);
NetworkSignalState NetworkHealth_SignalState();
void NetworkHealth_ResetSignalState();

// The text lines of a node's figures (none when it has none), also used by
// the headless `signal` command.
std::string NetworkHealth_SignalText(const NodeHealthRecord& record);
// One link's line of that text, without its line end: "Signal link 004-006: ...; signal weak".
std::string NetworkHealth_SignalLinkText(uint8_t nearNode, uint8_t farNode, const SignalLinkSummary& summary);
std::string NetworkHealth_BackgroundRssiText(const BackgroundRssi& rssi);
