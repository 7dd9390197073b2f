/*
 * Renders the results of Long Range nodes, which reach the controller directly, both as JSON
 * entries and as blocks of the text report. For each id in longRangeUnderTest that has a record,
 * NetworkHealth_Completed picks the full entry: per-round NH, the margin check, transmit times,
 * forward and reverse signal figures and the explanation. Nodes for which
 * NetworkHealth_NotCompleted holds get only their finished rounds, and ids that are neither are
 * left out. Signal figures come from Results_LongRange and NetworkHealth_SummariseLink. An
 * optional figure appears only when its flag says it is known.
 */
#include "health/report_long_range.h"

#include "health/engine.h"
#include "health/rating_long_range.h"
#include "health/report.h"
#include "health/signal.h"
#include "health/signal_json.h"

namespace {

// Clamps round to 0..HEALTH_ROUNDS_PER_TEST. With six rounds per test, 9 gives 6 and -1 gives 0.
int BoundedRounds(const NodeHealthRecord& record)
{
  return record.round < 0 ? 0 : (record.round > HEALTH_ROUNDS_PER_TEST ? HEALTH_ROUNDS_PER_TEST : record.round);
}

// One direction's figures: median and lowest RSSI, noise floor, margin.
nlohmann::json DirectionJson(bool have, int median, int lowest, int samples, bool haveNoise, int noise,
                             bool haveMargin, int margin)
{
  // samples is always present. Every other figure is added only when its flag says it is known, so
  // a missing key marks an unknown value.
  nlohmann::json d = {{"samples", samples}};
  if (have) {
    d["rssiMedianDbm"] = median;
    d["rssiLowestDbm"] = lowest;
  }
  if (haveNoise) d["noiseFloorDbm"] = noise;
  if (haveMargin) d["marginDb"] = margin;
  return d;
}

const char* MarginCheckText(uint8_t check)
{
  switch (check) {
    case HEALTH_MARGIN_CHECK_PASSED: return "passed";
    case HEALTH_MARGIN_CHECK_WEAK: return "weak";
    case HEALTH_MARGIN_CHECK_UNKNOWN: return "unknown";
    case HEALTH_MARGIN_CHECK_NOT_NEEDED: return "not needed";
    // Any code other than the four known checks reads as "none".
    default: return "none";
  }
}

}  // namespace

nlohmann::json NetworkHealth_LongRangeSignalJson(int reports, int unusable, const ResultsLongRange& lr)
{
  const SignalLinkSummary& s = lr.summary;
  // Forward uses the figures measured at the controller and reverse those measured at the node.
  // The node's transmit power is added to reverse only when known.
  nlohmann::json forward = DirectionJson(s.haveForward, s.medianDbm, s.lowestDbm, lr.forwardSamples, s.haveNoise,
                                         s.noiseDbm, s.haveMargin, s.marginDb);
  nlohmann::json reverse =
      DirectionJson(s.haveReverse, s.reverseMedianDbm, s.reverseLowestDbm, lr.reverseSamples, s.haveReverseNoise,
                    s.reverseNoiseDbm, s.haveReverseMargin, s.reverseMarginDb);
  if (lr.nodeTxPowerKnown) reverse["nodeTxPowerDbm"] = lr.nodeTxPowerDbm;
  return {{"reports", reports},
          {"unusableReports", unusable},
          {"reportsWithoutReverse", lr.withoutReverse},
          {"forward", forward},
          {"reverse", reverse}};
}

nlohmann::json NetworkHealth_LongRangeNodeJson(const NodeHealthRecord& record)
{
  const LongRangeFigures& f = record.longRange;
  nlohmann::json rounds = nlohmann::json::array();
  for (int i = 0; i < HEALTH_ROUNDS_PER_TEST; ++i) {
    const RoundResult& r = record.roundResults[i];
    // The NH stored as before the power test is reported as nhBeforeMarginCheck, next to that
    // round's margin check result.
    nlohmann::json round = {{"nh", record.nhRound[i]},
                            {"nhBeforeMarginCheck", record.nhRoundBeforePowerTest[i]},
                            {"marginCheck", MarginCheckText(r.marginCheck)}};
    if (r.forwardMarginKnown) round["forwardMarginDb"] = r.forwardMargin;
    if (r.reverseMarginKnown) round["reverseMarginDb"] = r.reverseMargin;
    rounds.push_back(round);
  }
  // Checked once and used for both minimum and maximum, which are null when no frame of the last
  // round got through.
  const bool times = NetworkHealth_HasTransmitTimes(record);
  return {
      {"nodeId", record.nodeId},
      {"longRange", true},
      {"tries", record.tries},
      {"per", record.per},
      {"latencySteps", record.rc},
      {"averageLatencyMs", record.avgLatency},
      {"minLatencyMs", times ? nlohmann::json(record.minLatency) : nlohmann::json()},
      {"maxLatencyMs", times ? nlohmann::json(record.maxLatency) : nlohmann::json()},
      {"rounds", rounds},
      {"nh", record.nh},
      {"category", record.nhs != nullptr ? record.nhs : ""},
      {"signal", NetworkHealth_LongRangeSignalJson(f.reports, f.unusable, Results_LongRange(f))},
      {"explanation", {{"rule", "long range"}, {"summary", NetworkHealth_LongRangeExplanation(record)}}},
  };
}

void NetworkHealth_AddLongRangeReportJson(const NetworkHealthContext& context, nlohmann::json& nodes,
                                          nlohmann::json& notCompleted)
{
  for (NodeId id : context.longRangeUnderTest) {
    auto found = context.longRangeRecords.find(id);
    // Ids without a record, or with a null record, are skipped.
    if (found == context.longRangeRecords.end() || !found->second) continue;
    const NodeHealthRecord& record = *found->second;
    // Completed nodes get a full entry; unfinished ones list only the NH of their finished rounds,
    // marked longRange. Ids that are neither are omitted.
    if (NetworkHealth_Completed(id)) {
      nodes.push_back(NetworkHealth_LongRangeNodeJson(record));
    } else if (NetworkHealth_NotCompleted(id)) {
      const int done = BoundedRounds(record);
      nlohmann::json rounds = nlohmann::json::array();
      for (int r = 0; r < done; ++r) rounds.push_back({{"nh", record.nhRound[r]}});
      notCompleted.push_back({{"nodeId", id}, {"longRange", true}, {"roundsCompleted", done}, {"rounds", rounds}});
    }
  }
}

std::string NetworkHealth_LongRangeSignalText(const NodeHealthRecord& record)
{
  const LongRangeFigures& f = record.longRange;
  // With no reports there is no signal text at all, so the caller prints nothing.
  if (f.reports == 0) return "";
  const SignalLinkSummary s = NetworkHealth_SummariseLink(f.link);
  // 200 bytes holds each fixed line with its numbers; snprintf truncates a longer line rather than
  // overrunning.
  char line[200];
  std::string text;
  std::snprintf(line, sizeof line, "Signal figures: %u frames reported", f.reports);
  text += line;
  if (f.unusable) text += " (" + std::to_string(f.unusable) + " with impossible values, not used)";
  if (f.withoutReverse) text += " (" + std::to_string(f.withoutReverse) + " without the node's figures)";
  text += "\n";
  if (s.haveForward) {
    std::snprintf(line, sizeof line, "Forward: ACK RSSI median %d dBm, lowest %d dBm", s.medianDbm, s.lowestDbm);
    text += line;
  } else {
    text += "Forward: ACK RSSI not available";
  }
  if (s.haveNoise) text += ", noise floor " + std::to_string(s.noiseDbm) + " dBm";
  if (s.haveMargin) text += ", margin " + std::to_string(s.marginDb) + " dB";
  text += "\n";
  // When the node gave nothing of its own side (no RSSI, noise floor or transmit power), a single
  // line replaces the whole reverse line.
  if (!s.haveReverse && !s.haveReverseNoise && !f.nodeTxPowerKnown) return text + "Reverse: no reverse figures\n";
  if (s.haveReverse) {
    std::snprintf(line, sizeof line, "Reverse: RSSI at the node median %d dBm, lowest %d dBm", s.reverseMedianDbm,
                  s.reverseLowestDbm);
    text += line;
  } else {
    text += "Reverse: RSSI at the node not available";
  }
  if (s.haveReverseNoise) text += ", noise floor " + std::to_string(s.reverseNoiseDbm) + " dBm";
  if (s.haveReverseMargin) text += ", margin " + std::to_string(s.reverseMarginDb) + " dB";
  if (f.nodeTxPowerKnown) text += ", node TX power " + std::to_string(f.nodeTxPower) + " dBm";
  return text + "\n";
}

void NetworkHealth_WriteLongRangeReportText(std::FILE* file, const NetworkHealthContext& context)
{
  // The heading is printed only before the first long range node that gets a block, so a test with
  // none prints no heading.
  bool heading = false;
  for (NodeId id : context.longRangeUnderTest) {
    auto found = context.longRangeRecords.find(id);
    if (found == context.longRangeRecords.end() || !found->second) continue;
    const NodeHealthRecord& record = *found->second;
    const bool completed = NetworkHealth_Completed(id);
    // Nodes neither completed nor unfinished get no block.
    if (!completed && !NetworkHealth_NotCompleted(id)) continue;
    if (!heading) {
      std::fprintf(file, "\nLong Range (LR) nodes: direct to the controller, no routes or neighbours\n");
      heading = true;
    }
    const std::string name = FormatNodeId(id);
    if (!completed) {
      std::fprintf(file, "\nZ-Wave Network Health for LR node %s not completed\n", name.c_str());
      std::fprintf(file, "Rounds completed %i of %i\n", BoundedRounds(record), HEALTH_ROUNDS_PER_TEST);
      continue;
    }
    std::fprintf(file, "\nZ-Wave Network Health for LR node %s\n", name.c_str());
    // One line per frame: its latency, then " #failed" and " latency step" where they apply.
    for (int i = 0; i < record.tries && i < HEALTH_FRAMES_PER_ROUND; ++i) {
      const TestFrameResult& frame = record.frames[i];
      std::fprintf(file, "%li%s%s\n", static_cast<long>(frame.latency), frame.failed ? " #failed" : "",
                   frame.routeChanged ? " latency step" : "");
    }
    // tries - per is the number of frames that got through: 10 tries with PER 2 prints "reach DUT
    // 8 times".
    std::fprintf(file, "%u tries to reach DUT %u times [PER %u] [latency steps %u]\n", record.tries,
                 record.tries - record.per, record.per, record.rc);
    std::fprintf(file, "Average %.0f ms\n", record.avgLatency);
    if (NetworkHealth_HasTransmitTimes(record)) {
      std::fprintf(file, "Minimum transmit time           %li ms\n", static_cast<long>(record.minLatency));
      std::fprintf(file, "Maximum transmit time           %li ms\n", static_cast<long>(record.maxLatency));
    }
    // NH, then each round as NH(NH before the check), for example "NH  = 08 [08(07),09(09),...]".
    std::fprintf(file, "NH  = %02i [", record.nh);
    for (int r = 0; r < HEALTH_ROUNDS_PER_TEST; ++r)
      std::fprintf(file, "%s%02i(%02i)", r > 0 ? "," : "", record.nhRound[r], record.nhRoundBeforePowerTest[r]);
    std::fprintf(file, "]\nNHS = %s\n", record.nhs != nullptr ? record.nhs : "");
    std::fputs(NetworkHealth_LongRangeSignalText(record).c_str(), file);
    std::fprintf(file, "%s\n", NetworkHealth_LongRangeExplanation(record).c_str());
  }
}
