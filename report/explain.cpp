/*
 * Builds plain-word explanations of a node's health rating from its stored record. ExplainRating
 * turns each round result into a RoundExplanation that names the rule RatingRuleFor picks and what
 * the power-level check changed. It then averages the rounds' final values and writes a summary of
 * what kept the rating down. It also adds signal and link-margin explanations when the record
 * carries them. The filled RatingExplanation is then rendered either as JSON for the report or as
 * text lines for the headless explain command.
 */
#include "report/explain.h"

#include <cstdarg>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "health/health_links.h"
#include "health/rating.h"
#include "link/node_id.h"
#include "health/summary.h"
#include "health/report.h"
#include "health/powerlevel.h"

namespace {

// Output longer than 255 characters is cut short by vsnprintf, which still terminates the buffer.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Plural(1, "neighbour", "neighbours") gives "1 neighbour"; 0 and 3 both take the plural form.
std::string Plural(int32_t count, const char* one, const char* many)
{
  return Format("%d %s", count, count == 1 ? one : many);
}

std::string RouteChangesText(int32_t rc)
{
  return rc == 0 ? std::string("no route change") : Plural(rc, "route change", "route changes");
}

// "round 2", "rounds 2-6", "rounds 1, 3 and 5"
std::string RoundsText(const std::vector<int>& rounds)
{
  // Callers pass only non-empty lists. {2,3,4} rises by 1 at each step and gives "rounds 2-4",
  // while {1,3,5} is joined with commas and a final "and".
  if (rounds.size() == 1) return "round " + std::to_string(rounds[0]);
  bool consecutive = true;
  for (size_t i = 1; i < rounds.size(); ++i)
    if (rounds[i] != rounds[i - 1] + 1) consecutive = false;
  if (consecutive) return Format("rounds %d-%d", rounds.front(), rounds.back());
  std::string text = "rounds ";
  for (size_t i = 0; i < rounds.size(); ++i) {
    if (i > 0) text += i + 1 == rounds.size() ? " and " : ", ";
    text += std::to_string(rounds[i]);
  }
  return text;
}

// The wording follows the rule order of RatingRuleFor, so each text names only the figures its
// rule looked at. For example, per 2 with tries 10 gives "2 of 10 frames lost".
std::string RuleText(const RoundExplanation& r)
{
  switch (r.rule) {
    case RATING_RULE_NOT_MEASURED: return "not measured";
    case RATING_RULE_ALL_LOST:
      // tries 0 lands here too, because RatingRuleFor tests per == tries first and 0 == 0.
      return r.tries == 0 ? std::string("no frame sent") : Format("all %d frames lost", r.tries);
    case RATING_RULE_LOST_3_OR_MORE:
    case RATING_RULE_LOST_2:
    case RATING_RULE_LOST_1: return Format("%d of %d frames lost", r.per, r.tries);
    case RATING_RULE_ROUTE_CHANGES_5_OR_MORE:
    case RATING_RULE_ROUTE_CHANGES_2_TO_4: return "no frame lost, " + RouteChangesText(r.rc);
    case RATING_RULE_STABLE_ENOUGH_NEIGHBORS:
    case RATING_RULE_ONE_CHANGE_ENOUGH_NEIGHBORS:
      return "no frame lost, " + RouteChangesText(r.rc) + ", " + Plural(r.neighborCount, "neighbour", "neighbours");
    case RATING_RULE_FEW_NEIGHBORS:
      return "no frame lost, " + RouteChangesText(r.rc) + ", only " +
             Plural(r.neighborCount, "neighbour", "neighbours");
  }
  return "";
}

// The first link of the kept results that did not carry every frame; the
// check stops at the first such link.
bool FindFailedLink(const RoundResult& round, LinkVerdict& verdict)
{
  for (const PowerLevelTestResult& link : round.linkResult) {
    if (link.source == 0) continue;
    // A link fails on any status other than success, or when the acknowledged count differs from
    // the frames sent.
    if (link.status != POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES || link.acknowledged != link.frames) {
      verdict = {link.source, link.destination, link.acknowledged, link.frames, link.status};
      return true;
    }
  }
  return false;
}

std::string LinkName(const LinkVerdict& link) { return Format("%03u-%03u", link.source, link.destination); }

std::string FailedLinkText(const LinkVerdict& link)
{
  // A success status with the wrong acknowledged count shows the counts; any other status shows
  // its status text instead.
  if (link.status == POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES)
    return Format("link %s failed the power-level check (%d of %d frames acknowledged)", LinkName(link).c_str(),
                  link.acknowledged, link.frames);
  return Format("link %s failed the power-level check (%s)", LinkName(link).c_str(),
                PowerLevelStatusText(link.status));
}

std::string PowerCheckText(const RoundExplanation& r)
{
  // Rounds rated below 8 get no note about the power check. For the two outcomes that end in an
  // arrow, the arrow shows nh, the round's value after the check.
  if (r.ratedNh < 8) return "";
  switch (r.powerCheck) {
    case HEALTH_POWER_CHECK_PASSED: return "; every link of its route passed the power-level check";
    case HEALTH_POWER_CHECK_UNSUPPORTED:
      return "; no power-level check: a link of its route has no end that supports it";
    case HEALTH_POWER_CHECK_NOT_STARTED: return Format("; the power-level check could not start -> %d", r.nh);
    case HEALTH_POWER_CHECK_FAILED:
      if (r.hasFailedLink) return "; " + FailedLinkText(r.failedLink) + Format(" -> %d", r.nh);
      return Format("; its route failed the power-level check -> %d", r.nh);
    default: return "";
  }
}

RoundExplanation ExplainRound(const RoundResult& kept, int index)
{
  RoundExplanation r;
  // Rounds are numbered from 1 for display.
  r.round = index + 1;
  r.measured = kept.measured != 0;
  // An unmeasured round keeps nh 0, so it still counts as 0 in the average.
  if (!r.measured) {
    r.text = Format("round %d: not measured", r.round);
    return r;
  }
  r.tries = kept.tries;
  r.per = kept.per;
  r.rc = kept.rc;
  r.neighborCount = kept.neighborCount;
  r.route = kept.route;
  // The rule is worked out again from the stored figures, while nh is the stored value after the
  // power check, so ratedNh and nh can differ.
  r.rule = RatingRuleFor(kept.per, kept.rc, kept.tries, kept.neighborCount);
  r.ratedNh = RatingRuleValue(r.rule);
  r.powerCheck = kept.powerCheck;
  // The failing link is looked for only when the check failed.
  r.hasFailedLink = kept.powerCheck == HEALTH_POWER_CHECK_FAILED && FindFailedLink(kept, r.failedLink);
  r.nh = kept.nh;
  r.text = Format("round %d: %s -> %d", r.round, RuleText(r).c_str(), r.ratedNh) + PowerCheckText(r);
  return r;
}

// Why the node is not GREEN, in plain words, from the rounds that show it.
std::string Summary(const RatingExplanation& e)
{
  std::vector<std::string> parts;
  std::vector<int> allLost, lossy, changes, fewNeighbors;
  int32_t maxPer = 0, maxRc = 0, tries = 0, minNeighbors = 0;
  bool samePer = true;
  std::vector<std::string> failedLinks;
  bool checkNotStarted = false;
  // Each measured round goes into at most one list, tested in the rule order: all lost, then any
  // loss, then 2 or more route changes, then few neighbours. For example, per 1 with rc 3 counts
  // only as lossy.
  for (const RoundExplanation& r : e.rounds) {
    if (!r.measured) continue;
    if (r.rule == RATING_RULE_ALL_LOST) {
      allLost.push_back(r.round);
    } else if (r.per > 0) {
      // samePer stays true only while every lossy round has the same per. Per 2 and 2 gives "2 of
      // 10 frames lost", while per 1 then 3 gives "up to 3 of 10 frames lost". tries comes from
      // the last lossy round.
      if (!lossy.empty() && r.per != maxPer) samePer = false;
      if (r.per > maxPer) maxPer = r.per;
      tries = r.tries;
      lossy.push_back(r.round);
    } else if (r.rc >= 2) {
      changes.push_back(r.round);
      if (r.rc > maxRc) maxRc = r.rc;
    } else if (r.rule == RATING_RULE_FEW_NEIGHBORS) {
      fewNeighbors.push_back(r.round);
      // Holds the neighbour count of the last few-neighbour round.
      minNeighbors = r.neighborCount;
    }
    // Notes come only from rounds rated 8 or above, as in PowerCheckText, and a text that is
    // already listed is not added again.
    if (r.powerCheck == HEALTH_POWER_CHECK_FAILED && r.ratedNh >= 8) {
      std::string text = r.hasFailedLink
                             ? "the link " + LinkName(r.failedLink) + " of its route failed the power-level check"
                             : std::string("its route failed the power-level check");
      bool known = false;
      for (const std::string& t : failedLinks) known = known || t == text;
      if (!known) failedLinks.push_back(text);
    }
    if (r.powerCheck == HEALTH_POWER_CHECK_NOT_STARTED && r.ratedNh >= 8) checkNotStarted = true;
  }
  // When every round lost all its frames, the rounds are not listed.
  if (!allLost.empty())
    parts.push_back(allLost.size() == e.rounds.size() ? std::string("no frame reached it")
                                                      : "no frame reached it in " + RoundsText(allLost));
  if (!lossy.empty()) {
    if (samePer)
      parts.push_back(Format("%d of %d frames lost in ", maxPer, tries) + RoundsText(lossy));
    else
      parts.push_back(Format("up to %d of %d frames lost in ", maxPer, tries) + RoundsText(lossy));
  }
  if (!changes.empty()) parts.push_back(Format("its route changed up to %d times in ", maxRc) + RoundsText(changes));
  for (const std::string& text : failedLinks) parts.push_back(text);
  if (checkNotStarted) parts.push_back("the power-level check could not start");
  // Few neighbours is named only when nothing else explains the rating.
  if (!fewNeighbors.empty() && parts.empty())
    parts.push_back("only " + Plural(minNeighbors, "repeating neighbour", "repeating neighbours"));
  // If no round was measured, "not measured" is added; a node with nothing wrong gets an empty
  // summary.
  if (e.measuredRounds == 0) parts.push_back("not measured");
  std::string summary;
  for (const std::string& part : parts) summary += (summary.empty() ? "" : "; ") + part;
  return summary;
}

const char* PowerCheckName(uint8_t check)
{
  switch (check) {
    case HEALTH_POWER_CHECK_UNSUPPORTED: return "unsupported";
    case HEALTH_POWER_CHECK_PASSED: return "passed";
    case HEALTH_POWER_CHECK_FAILED: return "failed";
    case HEALTH_POWER_CHECK_NOT_STARTED: return "not started";
    // Any value not listed above, HEALTH_POWER_CHECK_NOT_NEEDED among them, reads "not needed".
    default: return "not needed";
  }
}

SignalExplanation ExplainSignal(uint8_t nearNode, uint8_t farNode, const SignalLinkSummary& s)
{
  SignalExplanation e;
  e.nearNode = nearNode;
  e.farNode = farNode;
  e.verdict = s.verdict;
  e.marginKnown = s.verdict != SIGNAL_VERDICT_UNKNOWN;
  e.marginDb = s.worstMarginDb;
  int noise = 0;
  // noiseDbm is set only when NetworkHealth_LoudNoise reports a loud floor; otherwise it stays 0.
  if (NetworkHealth_LoudNoise(nearNode, farNode, s, e.noiseAt, noise)) e.noiseDbm = noise;
  e.text = Format("link %03u-%03u: ", nearNode, farNode);
  // The direction that gave the verdict: the worse margin.
  const bool reverseWorse = s.haveReverseMargin && (!s.haveMargin || s.reverseMarginDb < s.marginDb);
  // The reverse direction is reported when it is the only margin or the smaller one. For example,
  // a 6 dB forward margin and a 3 dB reverse margin report what the far node heard.
  if (reverseWorse)
    e.text += Format("node %03u heard it at %d dBm over a %d dBm noise floor, %d dB of margin", farNode,
                     s.reverseMedianDbm, s.reverseNoiseDbm, s.reverseMarginDb);
  else if (s.haveMargin)
    e.text += Format("acknowledged at %d dBm over a %d dBm noise floor, %d dB of margin", s.medianDbm, s.noiseDbm,
                     s.marginDb);
  else if (s.haveForward)
    e.text += Format("acknowledged at %d dBm, no noise floor reported", s.medianDbm);
  else
    e.text += "no signal strength reported";
  e.text += std::string(": signal ") + SignalVerdictText(s.verdict);
  if (s.verdict == SIGNAL_VERDICT_WEAK) e.text += "; add a repeater or move the node";
  return e;
}

}  // namespace

SignalExplanation ExplainSignalLink(uint8_t nearNode, uint8_t farNode, const SignalLinkSummary& summary)
{
  return ExplainSignal(nearNode, farNode, summary);
}

RatingRule RatingRuleFor(int32_t per, int32_t rc, int32_t tries, int32_t neighborCount)
{
  // Rows are tried from the top and the first that holds wins, so loss outweighs route changes and
  // both outweigh neighbours. For example, per 0, rc 1 and 4 neighbours gives
  // ONE_CHANGE_ENOUGH_NEIGHBORS (9), while per 0, rc 0 and 2 neighbours gives FEW_NEIGHBORS (8).
  if (per == tries) return RATING_RULE_ALL_LOST;
  if (per >= 3) return RATING_RULE_LOST_3_OR_MORE;
  if (per == 2) return RATING_RULE_LOST_2;
  if (per == 1) return RATING_RULE_LOST_1;
  if (rc >= 5) return RATING_RULE_ROUTE_CHANGES_5_OR_MORE;
  if (rc >= 2) return RATING_RULE_ROUTE_CHANGES_2_TO_4;
  if (neighborCount > 2)
    return rc == 0 ? RATING_RULE_STABLE_ENOUGH_NEIGHBORS : RATING_RULE_ONE_CHANGE_ENOUGH_NEIGHBORS;
  return RATING_RULE_FEW_NEIGHBORS;
}

int32_t RatingRuleValue(RatingRule rule)
{
  // Values fall from 10 down to 0 as the rule gets worse, except that one route change with enough
  // neighbours (9) sits between stable (10) and few neighbours (8).
  switch (rule) {
    case RATING_RULE_NOT_MEASURED:
    case RATING_RULE_ALL_LOST: return 0;
    case RATING_RULE_LOST_3_OR_MORE: return 1;
    case RATING_RULE_LOST_2: return 2;
    case RATING_RULE_LOST_1: return 3;
    case RATING_RULE_ROUTE_CHANGES_5_OR_MORE: return 4;
    case RATING_RULE_ROUTE_CHANGES_2_TO_4: return 5;
    case RATING_RULE_STABLE_ENOUGH_NEIGHBORS: return 10;
    case RATING_RULE_ONE_CHANGE_ENOUGH_NEIGHBORS: return 9;
    case RATING_RULE_FEW_NEIGHBORS: return 8;
  }
  return 0;
}

const char* RatingRuleName(RatingRule rule)
{
  switch (rule) {
    case RATING_RULE_NOT_MEASURED: return "not-measured";
    case RATING_RULE_ALL_LOST: return "all-lost";
    case RATING_RULE_LOST_3_OR_MORE: return "lost-3-or-more";
    case RATING_RULE_LOST_2: return "lost-2";
    case RATING_RULE_LOST_1: return "lost-1";
    case RATING_RULE_ROUTE_CHANGES_5_OR_MORE: return "route-changes-5-or-more";
    case RATING_RULE_ROUTE_CHANGES_2_TO_4: return "route-changes-2-to-4";
    case RATING_RULE_STABLE_ENOUGH_NEIGHBORS: return "stable-3-or-more-neighbours";
    case RATING_RULE_ONE_CHANGE_ENOUGH_NEIGHBORS: return "one-change-3-or-more-neighbours";
    case RATING_RULE_FEW_NEIGHBORS: return "2-or-fewer-neighbours";
  }
  return "";
}

RatingExplanation ExplainRating(const NodeHealthRecord& record)
{
  RatingExplanation e;
  e.nodeId = record.nodeId;
  std::string terms;
  // Each round adds its final nh to roundSum and to the terms string, even when it was not
  // measured.
  for (int i = 0; i < HEALTH_ROUNDS_PER_TEST; ++i) {
    e.rounds.push_back(ExplainRound(record.roundResults[i], i));
    const RoundExplanation& r = e.rounds.back();
    if (r.measured) ++e.measuredRounds;
    e.roundSum += r.nh;
    terms += (i == 0 ? "" : "+") + std::to_string(r.nh);
  }
  // As the engine averages: the sum of the six round values, divided and rounded down.
  e.nh = e.roundSum / HEALTH_ROUNDS_PER_TEST;
  e.average = Format("NH = (%s) / %d = %d", terms.c_str(), HEALTH_ROUNDS_PER_TEST, e.nh);
  if (e.roundSum % HEALTH_ROUNDS_PER_TEST != 0) e.average += " (rounded down)";
  e.summary = Summary(e);
  const NodeSignalFigures& f = record.signal;
  // No more than HEALTH_SIGNAL_LINKS entries are read, even when linkCount says more.
  for (int i = 0; i < f.linkCount && i < HEALTH_SIGNAL_LINKS; ++i)
    e.signal.push_back(
        ExplainSignal(f.links[i].nearNode, f.links[i].farNode, NetworkHealth_SummariseLink(f.links[i])));
  const HealthLinkMargins margins = NetworkHealth_LinkMargins(record.nodeId);
  // Margins are explained only when the search ran for this same node.
  if (margins.searched && margins.nodeId == record.nodeId) {
    std::vector<LinkMarginResult> directions;
    for (const HealthLinkHop& hop : margins.hops) {
      // Each hop adds its out direction and then its back direction, and ExplainLinkMargins reads
      // the direction from the index.
      directions.push_back(Results_LinkMargin(hop.out, record.nodeId));
      directions.push_back(Results_LinkMargin(hop.back, record.nodeId));
    }
    e.margins = ExplainLinkMargins(directions);
  }
  return e;
}

std::vector<LinkMarginExplanation> ExplainLinkMargins(const std::vector<LinkMarginResult>& directions)
{
  std::vector<LinkMarginExplanation> out;
  for (size_t i = 0; i < directions.size(); ++i) {
    const LinkMarginResult& m = directions[i];
    LinkMarginExplanation e;
    e.from = m.from;
    e.to = m.to;
    // Even indices are the controller's frames and odd indices are the node's answers: 0 out, 1
    // back, 2 out, and so on.
    e.towardController = i % 2 == 1;
    e.known = m.known;
    e.holdsTo = m.holdsTo;
    // Weak when unknown or when holdsTo is 0 or less; holdsTo 6 reads "holds to -6 dB" and is not
    // weak.
    e.weak = !m.known || m.holdsTo <= 0;
    const std::string carried = e.towardController ? "the node's answers" : "the controller's frames to the node";
    e.text = "the link " + FormatNodeId(m.from) + "->" + FormatNodeId(m.to) + " ";
    if (!m.known) {
      // The stored line says why: "Link 009->001: not measured: node 009 is asleep ..."
      const size_t verdict = m.line.find(": ");
      // The trailing space becomes ':', and the text goes on with what follows the first ": " of
      // the stored line; for the line shown above that is "not measured: node 009 is asleep ...".
      e.text.back() = ':';
      e.text += verdict == std::string::npos ? " not measured" : " " + m.line.substr(verdict + 2);
    } else if (m.holdsTo < 0) {
      e.text += "fails at normal power: " + carried + " are lost";
    } else if (m.holdsTo == 0) {
      e.text += "holds only at normal power: " + carried + " have no margin";
    } else {
      e.text += "holds to -" + std::to_string(m.holdsTo) + " dB";
    }
    out.push_back(e);
  }
  return out;
}

nlohmann::json RatingExplanationJson(const RatingExplanation& e)
{
  nlohmann::json rounds = nlohmann::json::array();
  for (const RoundExplanation& r : e.rounds) {
    nlohmann::json round = {{"round", r.round}, {"measured", r.measured}, {"text", r.text}};
    // Unmeasured rounds carry only round, measured and text.
    if (r.measured) {
      round["tries"] = r.tries;
      round["per"] = r.per;
      round["rc"] = r.rc;
      round["neighborCount"] = r.neighborCount;
      // All four repeater slots are always written, whatever their values.
      round["route"] = {
          {"repeaters", {r.route.repeaters[0], r.route.repeaters[1], r.route.repeaters[2], r.route.repeaters[3]}},
          {"speed", LastWorkingRouteSpeedText(r.route.speed)}};
      round["rule"] = RatingRuleName(r.rule);
      round["ratedNh"] = r.ratedNh;
      round["powerCheck"] = PowerCheckName(r.powerCheck);
      if (r.hasFailedLink)
        round["failedLink"] = {{"source", r.failedLink.source},
                               {"destination", r.failedLink.destination},
                               {"acknowledged", r.failedLink.acknowledged},
                               {"frames", r.failedLink.frames},
                               {"statusText", PowerLevelStatusText(r.failedLink.status)}};
      round["nh"] = r.nh;
    }
    rounds.push_back(round);
  }
  nlohmann::json out = {{"rounds", rounds},
                        {"measuredRounds", e.measuredRounds},
                        {"nh", e.nh},
                        {"average", e.average},
                        {"summary", e.summary}};
  if (!e.signal.empty()) {
    nlohmann::json links = nlohmann::json::array();
    for (const SignalExplanation& link : e.signal) {
      nlohmann::json item = {{"near", link.nearNode},
                             {"far", link.farNode},
                             {"verdict", SignalVerdictText(link.verdict)},
                             {"text", link.text}};
      // marginDb appears only when the verdict is known.
      if (link.marginKnown) item["marginDb"] = link.marginDb;
      links.push_back(item);
    }
    out["signal"] = links;
  }
  if (!e.margins.empty()) {
    nlohmann::json margins = nlohmann::json::array();
    for (const LinkMarginExplanation& m : e.margins)
      margins.push_back({{"from", m.from}, {"to", m.to}, {"weak", m.weak}, {"text", m.text}});
    out["linkMargins"] = margins;
  }
  return out;
}

void Report_AddExplanationJson(nlohmann::json& node, const NetworkHealthContext&, const NodeHealthRecord& record)
{
  node["explanation"] = RatingExplanationJson(ExplainRating(record));
}

std::vector<std::string> RatingExplanationLines(const RatingExplanation& e, const char* category)
{
  std::vector<std::string> lines;
  // The head holds the node, its two-digit NH, the category (empty when null) and the summary when
  // there is one. It is followed by the round texts, the average, the signal texts and the margin
  // texts, each indented by two spaces.
  std::string head = Format("Node %03u NH %02d %s", e.nodeId, e.nh, category != nullptr ? category : "");
  if (!e.summary.empty()) head += ": " + e.summary;
  lines.push_back(head);
  for (const RoundExplanation& r : e.rounds) lines.push_back("  " + r.text);
  lines.push_back("  " + e.average);
  for (const SignalExplanation& link : e.signal) lines.push_back("  " + link.text);
  for (const LinkMarginExplanation& m : e.margins) lines.push_back("  " + m.text);
  return lines;
}
