// The rating rule of Long Range nodes, beside the classic rule of health/rating.h.
//
// Per round: frame loss and the latency step as the classic rule has them; route
// changes and neighbours do not apply to a star and never lower the NH. The power
// level check is replaced by the margin of the weaker direction (median ACK RSSI over
// the noise floor where it was measured): below HEALTH_LR_WEAK_MARGIN_DB it caps the
// round as a failed power level check does (9 or 10 -> 7, 8 -> 6). Without figures
// for either direction nothing is capped.
#pragma once

#include <cstdint>
#include <string>

#include "health/context.h"

// The signal verdict's "weak" bound: a few dB of fading from losing frames.
constexpr int HEALTH_LR_WEAK_MARGIN_DB = 10;

// The round rating of a Long Range node: NH 0..10 from failed frames and latency steps.
int32_t LongRangeRoundRating(int32_t per, int32_t latencySteps, int32_t tries);

struct LongRangeMargins {
  bool haveForward = false;  // the module hears the node's ACK
  int forwardDb = 0;
  bool haveReverse = false;  // the node hears our frame
  int reverseDb = 0;
  bool reverseFields = false;  // some report carried the destination's fields
};
LongRangeMargins NetworkHealth_LongRangeMargins(const LongRangeFigures& figures);

// The margin step: the NH after it and how it went (HEALTH_MARGIN_CHECK_...).
int32_t LongRangeMarginStep(int32_t nh, const LongRangeMargins& margins, uint8_t& check);

// Ends a Long Range node's round: rating, margin step, the round kept, NetworkHealth_RoundDone.
void NetworkHealth_EndLongRangeRound(NodeHealthRecord* record);

// Maintenance's rating of a Long Range node's window of the last frames: the round rule
// and the margin step over the figures so far (nhBeforePowerTest: before the step); no
// round is kept.
void NetworkHealth_RateLongRangeWindow(NodeHealthRecord* record);

// "LR node 0260: no frame lost; forward margin 21 dB, reverse 8 dB (the node hears us
// weakly): capped at 7" - the rule and each direction's margin, for a node tested.
std::string NetworkHealth_LongRangeExplanation(const NodeHealthRecord& record);
// "forward margin 21 dB, reverse 8 dB" / "forward margin 21 dB, no reverse figures" /
// "no radio figures".
std::string NetworkHealth_LongRangeMarginText(const LongRangeMargins& margins);
