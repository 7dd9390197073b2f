/*
 * Rates a Long Range node's round with the classic rating table, where route changes are read as
 * latency steps. A cap from the radio margins then takes the place of a link test.
 * NetworkHealth_EndLongRangeRound stores the rating before and after the margin step, keeps the
 * round with its margin figures and ends the round. NetworkHealth_RateLongRangeWindow rates the
 * same way but keeps and ends nothing. The text functions explain the margins, and the whole test,
 * in one line.
 */
#include "health/rating_long_range.h"

#include <cstdio>

#include "health/rating.h"
#include "health/signal.h"

int32_t LongRangeRoundRating(int32_t per, int32_t latencySteps, int32_t tries)
{
  // Neighbours do not apply: rated as a node with enough of them.
  constexpr int32_t ENOUGH_NEIGHBOURS = 3;
  // A fixed count of 3 neighbours lets a steady round reach 10, or 9 with one latency step.
  return HealthRoundRating(per, latencySteps, tries, ENOUGH_NEIGHBOURS);
}

LongRangeMargins NetworkHealth_LongRangeMargins(const LongRangeFigures& figures)
{
  LongRangeMargins m;
  const SignalLinkSummary s = NetworkHealth_SummariseLink(figures.link);
  m.haveForward = s.haveMargin;
  m.forwardDb = s.marginDb;
  m.haveReverse = s.haveReverseMargin;
  m.reverseDb = s.reverseMarginDb;
  // True when at least one usable report had reverse fields: e.g. 10 reports, 2 unusable and 3
  // without reverse fields give 10 > 5.
  m.reverseFields = figures.reports > figures.unusable + figures.withoutReverse;
  return m;
}

int32_t LongRangeMarginStep(int32_t nh, const LongRangeMargins& m, uint8_t& check)
{
  // Only GREEN ratings are checked; lower ones pass through unchanged.
  if (nh < 8) {
    check = HEALTH_MARGIN_CHECK_NOT_NEEDED;
    return nh;
  }
  // With no margin known, the rating stands and is marked unknown.
  if (!m.haveForward && !m.haveReverse) {
    check = HEALTH_MARGIN_CHECK_UNKNOWN;
    return nh;
  }
  // Either known margin below HEALTH_LR_WEAK_MARGIN_DB is enough to count as weak.
  const bool weak = (m.haveForward && m.forwardDb < HEALTH_LR_WEAK_MARGIN_DB) ||
                    (m.haveReverse && m.reverseDb < HEALTH_LR_WEAK_MARGIN_DB);
  if (!weak) {
    check = HEALTH_MARGIN_CHECK_PASSED;
    return nh;
  }
  check = HEALTH_MARGIN_CHECK_WEAK;
  // The same cap as a failed link test: 9 or 10 become 7, and 8 becomes 6.
  return nh >= 9 ? 7 : 6;
}

void NetworkHealth_EndLongRangeRound(NodeHealthRecord* record)
{
  if (record == nullptr) return;
  record->nh = LongRangeRoundRating(record->per, record->rc, record->tries);
  record->nhBeforePowerTest = record->nh;
  if (record->round >= 0 && record->round < HEALTH_ROUNDS_PER_TEST)
    record->nhRoundBeforePowerTest[record->round] = record->nh;
  const LongRangeMargins margins = NetworkHealth_LongRangeMargins(record->longRange);
  uint8_t check = HEALTH_MARGIN_CHECK_NONE;
  record->nh = LongRangeMarginStep(record->nh, margins, check);
  NetworkHealth_SetCategory(record);
  // Kept first; the margin fields are then written into the same slot.
  NetworkHealth_KeepRoundResult(record, HEALTH_POWER_CHECK_NOT_NEEDED);
  if (record->round >= 0 && record->round < HEALTH_ROUNDS_PER_TEST) {
    RoundResult& kept = record->roundResults[record->round];
    kept.marginCheck = check;
    kept.forwardMarginKnown = margins.haveForward ? 1 : 0;
    kept.forwardMargin = int8_t(margins.forwardDb);
    kept.reverseMarginKnown = margins.haveReverse ? 1 : 0;
    kept.reverseMargin = int8_t(margins.reverseDb);
  }
  NetworkHealth_RoundDone();
}

void NetworkHealth_RateLongRangeWindow(NodeHealthRecord* record)
{
  if (record == nullptr) return;
  // Leaves nhBeforePowerTest, the kept rounds and the end of the round untouched.
  const int32_t nh = LongRangeRoundRating(record->per, record->rc, record->tries);
  uint8_t check = HEALTH_MARGIN_CHECK_NONE;
  record->nh = LongRangeMarginStep(nh, NetworkHealth_LongRangeMargins(record->longRange), check);
  NetworkHealth_SetCategory(record);
}

std::string NetworkHealth_LongRangeMarginText(const LongRangeMargins& m)
{
  if (!m.haveForward && !m.haveReverse) return "no radio figures";
  // E.g. "forward margin 12 dB, reverse 9 dB" or "no forward figures, reverse margin 9 dB".
  std::string text = m.haveForward ? "forward margin " + std::to_string(m.forwardDb) + " dB" : "no forward figures";
  if (m.haveReverse)
    text += std::string(m.haveForward ? ", reverse " : ", reverse margin ") + std::to_string(m.reverseDb) + " dB";
  else
    text += ", no reverse figures";
  return text;
}

std::string NetworkHealth_LongRangeExplanation(const NodeHealthRecord& record)
{
  int tries = 0, lost = 0, steps = 0, rounds = 0;
  bool capped = false;
  // Totals cover measured rounds only, and one weak round marks the test as capped.
  for (const RoundResult& r : record.roundResults) {
    if (!r.measured) continue;
    ++rounds;
    tries += r.tries;
    lost += r.per;
    steps += r.rc;
    if (r.marginCheck == HEALTH_MARGIN_CHECK_WEAK) capped = true;
  }
  std::string text = "LR node " + FormatNodeId(record.nodeId) + ": ";
  if (rounds == 0) return text + "not tested";
  // No frame lost is checked before every frame lost, so a test with no tries reads as no frame
  // lost.
  if (lost == 0)
    text += "no frame lost";
  else if (lost == tries)
    text += "every frame lost";
  else
    text += std::to_string(lost) + " of " + std::to_string(tries) + " frames lost";
  if (steps > 0) text += ", " + std::to_string(steps) + (steps == 1 ? " latency step" : " latency steps");
  const LongRangeMargins m = NetworkHealth_LongRangeMargins(record.longRange);
  text += "; " + NetworkHealth_LongRangeMarginText(m);
  const bool forwardWeak = m.haveForward && m.forwardDb < HEALTH_LR_WEAK_MARGIN_DB;
  const bool reverseWeak = m.haveReverse && m.reverseDb < HEALTH_LR_WEAK_MARGIN_DB;
  if (forwardWeak && reverseWeak)
    text += " (weak both ways)";
  else if (reverseWeak)
    text += " (the node hears us weakly)";
  else if (forwardWeak)
    text += " (we hear the node weakly)";
  if (record.longRange.unusable > 0)
    text += "; " + std::to_string(record.longRange.unusable) + " reports with impossible values (not used)";
  // A cap is reported before FAILED, and the final NH comes last.
  if (capped) return text + ": capped at " + std::to_string(record.nh);
  if (lost == tries) return text + ": FAILED";
  return text + ": NH " + std::to_string(record.nh);
}
