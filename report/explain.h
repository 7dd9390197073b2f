// Explained ratings: for each round of a node's last test, the rating rule that
// set its value and what the power level check did to it, in plain words, and
// why the node ended with its NH.
//
//   RatingExplanation why = ExplainRating(record);
//   why.rounds[2].text  // "round 3: no frame lost, 1 route change, 5 neighbours -> 9; ..."
//   why.summary         // "3 of 10 frames lost in rounds 2-6"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "health/context.h"
#include "health/results.h"
#include "health/signal.h"

// The row of the round rating table that gave a round its value.
enum RatingRule {
  RATING_RULE_NOT_MEASURED,
  RATING_RULE_ALL_LOST,
  RATING_RULE_LOST_3_OR_MORE,
  RATING_RULE_LOST_2,
  RATING_RULE_LOST_1,
  RATING_RULE_ROUTE_CHANGES_5_OR_MORE,
  RATING_RULE_ROUTE_CHANGES_2_TO_4,
  RATING_RULE_STABLE_ENOUGH_NEIGHBORS,
  RATING_RULE_ONE_CHANGE_ENOUGH_NEIGHBORS,
  RATING_RULE_FEW_NEIGHBORS,
};

// The row that holds first for these figures, and the value that row gives.
RatingRule RatingRuleFor(int32_t per, int32_t rc, int32_t tries, int32_t neighborCount);
int32_t RatingRuleValue(RatingRule rule);
const char* RatingRuleName(RatingRule rule);  // "lost-3-or-more", ...

struct LinkVerdict {
  uint8_t source = 0;
  uint8_t destination = 0;
  int32_t acknowledged = 0;
  int32_t frames = 0;
  int32_t status = 0;
};

struct RoundExplanation {
  int round = 0;  // 1..6
  bool measured = false;
  int32_t tries = 0;
  int32_t per = 0;
  int32_t rc = 0;
  int32_t neighborCount = 0;
  LastWorkingRoute route{};
  RatingRule rule = RATING_RULE_NOT_MEASURED;
  int32_t ratedNh = 0;  // value of the rule
  uint8_t powerCheck = HEALTH_POWER_CHECK_NOT_NEEDED;
  bool hasFailedLink = false;
  LinkVerdict failedLink;  // the link that failed the power level check
  int32_t nh = 0;          // after the power level check
  std::string text;
};

// A link's signal verdict beside the rating (from the node's radio figures).
struct SignalExplanation {
  uint8_t nearNode = 0;
  uint8_t farNode = 0;
  int verdict = SIGNAL_VERDICT_UNKNOWN;
  bool marginKnown = false;
  int32_t marginDb = 0;  // the worse direction's margin
  uint8_t noiseAt = 0;   // weak because of a loud noise floor at this end (0: not so)
  int32_t noiseDbm = 0;
  std::string text;  // "link 004-006: acknowledged at -86 dBm over a -92 dBm noise floor, 6 dB of margin: weak; ..."
};

// One direction of a route's link, searched both ways by the health test.
struct LinkMarginExplanation {
  uint8_t from = 0;
  uint8_t to = 0;
  bool towardController = false;  // carries the node's answers (else the controller's frames)
  bool known = false;
  int32_t holdsTo = 0;
  bool weak = false;  // lost or without margin at normal power, or not measured
  std::string text;   // "the link 005->001 fails at normal power: the node's answers are lost"
};

struct RatingExplanation {
  uint8_t nodeId = 0;
  std::vector<RoundExplanation> rounds;  // HEALTH_ROUNDS_PER_TEST entries
  int measuredRounds = 0;
  int32_t roundSum = 0;
  int32_t nh = 0;                              // the average the rounds give
  std::string average;                         // "NH = (10+9+7+7+10+9) / 6 = 8 (rounded down)"
  std::string summary;                         // why, in plain words; "" when nothing is wrong
  std::vector<SignalExplanation> signal;       // per link, when the frames came with radio figures
  std::vector<LinkMarginExplanation> margins;  // both directions of the route's links, when searched
};

RatingExplanation ExplainRating(const NodeHealthRecord& record);
// One link's signal verdict in plain words (also for figures read back from the store).
SignalExplanation ExplainSignalLink(uint8_t nearNode, uint8_t farNode, const SignalLinkSummary& summary);

// Directions as published (hop by hop: from the controller's side, then towards it).
std::vector<LinkMarginExplanation> ExplainLinkMargins(const std::vector<LinkMarginResult>& directions);

// "node explanation" fields of a node's JSON report entry.
nlohmann::json RatingExplanationJson(const RatingExplanation& explanation);
// The JSON report hook that adds them.
void Report_AddExplanationJson(nlohmann::json& node, const NetworkHealthContext& context,
                               const NodeHealthRecord& record);

// The lines of the headless "explain NODE".
std::vector<std::string> RatingExplanationLines(const RatingExplanation& explanation, const char* category);
