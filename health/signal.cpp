/*
 * Collects radio figures per node from transmit status reports, summarises them into medians, lows
 * and margins, and formats them for the report. AddSignalReport splits each report's route into
 * links keyed by their ordered node pair, pushes ACK RSSI samples into fixed arrays and records
 * noise floors; SummariseLink then turns a link's samples into the margin and verdict the report
 * and the results show. The network-wide background RSSI lives in a single mutex-guarded state:
 * SampleBackgroundRssi fills it and SignalState hands out copies, and AddSignalReport reads it as
 * a fallback noise floor.
 */
#include "health/signal.h"

#include <algorithm>
#include <mutex>

#include "health/health_link.h"

namespace {

constexpr uint8_t SIGNAL_FUNC_BACKGROUND_RSSI = FUNC_ID_GET_BACKGROUND_RSSI;

std::mutex stateLock;
// Shared by every thread that samples or reads background RSSI; it is only accessed under
// stateLock.
NetworkSignalState state;

}  // namespace

void NetworkHealth_PushSignalSample(int8_t* samples, uint8_t& count, int8_t value)
{
  // Below capacity the sample is appended; at capacity the array is shifted down one place,
  // dropping the oldest, so the newest is always last.
  if (count < HEALTH_SIGNAL_SAMPLES) {
    samples[count++] = value;
    return;
  }
  // Full: keep the newest (maintenance keeps sampling a node).
  std::copy(samples + 1, samples + HEALTH_SIGNAL_SAMPLES, samples);
  samples[HEALTH_SIGNAL_SAMPLES - 1] = value;
}

namespace {

int Median(const int8_t* samples, uint8_t count)
{
  // Sorts a local copy, so the caller's samples keep their arrival order, which the push above
  // relies on.
  int8_t sorted[HEALTH_SIGNAL_SAMPLES];
  std::copy(samples, samples + count, sorted);
  std::sort(sorted, sorted + count);
  // An even count averages the two middle values with integer division, which truncates toward
  // zero: -71 and -70 give -141/2 = -70.
  return count % 2 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2;
}

int Lowest(const int8_t* samples, uint8_t count) { return *std::min_element(samples, samples + count); }

// Median and lowest of one direction's samples; false when it has none.
bool Summarise(const int8_t* samples, uint8_t count, int& median, int& lowest)
{
  // Clamping guards Median's fixed local buffer against a count above the sample array's size.
  count = std::min<uint8_t>(count, HEALTH_SIGNAL_SAMPLES);
  if (count == 0) return false;
  median = Median(samples, count);
  lowest = Lowest(samples, count);
  return true;
}

SignalLinkFigures* FindLink(NodeSignalFigures& figures, uint8_t nearNode, uint8_t farNode)
{
  // Links are keyed by ordered pair, so near 1 to far 5 and near 5 to far 1 are separate entries.
  for (int i = 0; i < figures.linkCount; ++i) {
    if (figures.links[i].nearNode == nearNode && figures.links[i].farNode == farNode) return &figures.links[i];
  }
  // When the table is full a new pair gets no entry, and the caller skips that hop.
  if (figures.linkCount >= HEALTH_SIGNAL_LINKS) return nullptr;  // a node whose routes keep changing
  SignalLinkFigures& link = figures.links[figures.linkCount++];
  link = SignalLinkFigures{};
  link.nearNode = nearNode;
  link.farNode = farNode;
  return &link;
}

bool SupportsBackgroundRssi(const NetworkHealthContext& context)
{
  const uint8_t f = SIGNAL_FUNC_BACKGROUND_RSSI;
  // The capability mask has one bit per function ID starting at 1: ID f sits at bit (f-1)%8 of
  // byte (f-1)/8, so ID 9 is bit 0 of byte 1.
  return (context.capabilities[(f - 1) / 8] & (1u << ((f - 1) % 8))) != 0;
}

std::string RssiText(const RssiValue& v)
{
  if (!v.Measured()) return RssiKindName(v.kind);
  return std::to_string(v.dbm) + " dBm";
}

}  // namespace

const char* SignalVerdictText(int verdict)
{
  switch (verdict) {
    case SIGNAL_VERDICT_GOOD: return "good";
    case SIGNAL_VERDICT_MARGINAL: return "marginal";
    case SIGNAL_VERDICT_WEAK: return "weak";
    default: return "unknown";
  }
}

int SignalVerdictForMargin(int marginDb)
{
  // The margin is checked against the good threshold first, then the weak one; anything below the
  // weak threshold is weak.
  if (marginDb >= HEALTH_SIGNAL_GOOD_MARGIN_DB) return SIGNAL_VERDICT_GOOD;
  if (marginDb >= HEALTH_SIGNAL_WEAK_MARGIN_DB) return SIGNAL_VERDICT_MARGINAL;
  return SIGNAL_VERDICT_WEAK;
}

SignalLinkSummary NetworkHealth_SummariseLink(const SignalLinkFigures& link)
{
  SignalLinkSummary s;
  s.haveForward = Summarise(link.samples, link.count, s.medianDbm, s.lowestDbm);
  s.haveReverse = Summarise(link.reverseSamples, link.reverseCount, s.reverseMedianDbm, s.reverseLowestDbm);
  s.haveNoise = link.noiseKnown != 0;
  if (s.haveNoise) s.noiseDbm = link.noiseFloor;
  s.haveReverseNoise = link.reverseNoiseKnown != 0;
  if (s.haveReverseNoise) s.reverseNoiseDbm = link.reverseNoiseFloor;
  if (s.haveForward && s.haveNoise) {
    s.haveMargin = true;
    // Margin is median RSSI minus noise floor, e.g. median -70 dBm over noise -95 dBm gives 25 dB.
    s.marginDb = s.medianDbm - s.noiseDbm;
    s.lowestMarginDb = s.lowestDbm - s.noiseDbm;
  }
  if (s.haveReverse && s.haveReverseNoise) {
    s.haveReverseMargin = true;
    s.reverseMarginDb = s.reverseMedianDbm - s.reverseNoiseDbm;
  }
  if (s.haveMargin || s.haveReverseMargin) {
    // The verdict follows the worse of the two directions, so a link with 25 dB forward and 8 dB
    // reverse is judged on 8 dB.
    s.worstMarginDb = s.haveMargin ? s.marginDb : s.reverseMarginDb;
    if (s.haveReverseMargin && s.reverseMarginDb < s.worstMarginDb) s.worstMarginDb = s.reverseMarginDb;
    s.verdict = SignalVerdictForMargin(s.worstMarginDb);
  }
  return s;
}

void NetworkHealth_ResetSignal(NodeHealthRecord* record)
{
  if (record != nullptr) record->signal = NodeSignalFigures{};
}

void NetworkHealth_AddSignalReport(NodeHealthRecord* record, uint8_t controllerNodeId, const TxStatusReport& report)
{
  if (record == nullptr) return;
  NodeSignalFigures& figures = record->signal;
  // Counters stop at UINT8_MAX instead of wrapping.
  if (figures.reports < UINT8_MAX) ++figures.reports;
  // A report with impossible values is counted but contributes no figures at all.
  if (report.impossible) {
    if (figures.unusable < UINT8_MAX) ++figures.unusable;
    return;
  }
  if (report.txPower.present) {
    figures.txPowerKnown = 1;
    figures.txPower = report.txPower.value;
  }
  if (report.txChannel.present) {
    figures.channelKnown = 1;
    figures.channel = report.txChannel.value;
  }
  const int hops = report.HopCount();
  // Links are named by the route the module reports; without it the hops
  // cannot be told apart.
  if (hops == 0 || (hops > 1 && !report.routePresent.present)) return;

  // The chain lists controller, repeaters, then the node, so 3 hops give controller, r0, r1, node
  // and the links controller-r0, r0-r1, r1-node.
  uint8_t chain[TX_REPORT_MAX_HOPS + 1] = {controllerNodeId};
  for (int i = 0; i + 1 < hops; ++i) chain[1 + i] = report.repeaters[i];
  chain[hops] = record->nodeId;
  figures.routeHops = uint8_t(hops);
  // Route slots past the last repeater are zeroed, so a shorter route leaves no stale repeaters
  // behind.
  for (int i = 0; i < HEALTH_LWR_REPEATERS; ++i) figures.route[i] = i + 1 < hops ? report.repeaters[i] : 0;

  // The module's noise floor, else the background RSSI of the ACK channel.
  RssiValue noise = report.noiseFloor;
  if (!noise.Measured() && report.ackChannel.present) {
    const NetworkSignalState now = NetworkHealth_SignalState();
    // The newest background sample is preferred, and the test-start sample is used when no newer
    // one exists.
    const BackgroundRssi& b = now.haveLatest ? now.latest : now.atTestStart;
    // The ACK channel is range-checked against the channels the sample holds before it is used as
    // an index.
    if (report.ackChannel.value < b.channelCount) noise = b.channel[report.ackChannel.value];
  }
  for (int hop = 0; hop < hops; ++hop) {
    SignalLinkFigures* link = FindLink(figures, chain[hop], chain[hop + 1]);
    if (link == nullptr) continue;
    const RssiValue rssi = report.HopRssi(hop);
    if (rssi.Measured()) NetworkHealth_PushSignalSample(link->samples, link->count, rssi.dbm);
    // The repeaters' own noise is not reported; the module's stands for the house.
    if (noise.Measured()) {
      link->noiseKnown = 1;
      link->noiseFloor = noise.dbm;
    }
    // Only the last hop ends at the destination, so only that link gets the destination's ACK RSSI
    // and noise floor as reverse figures.
    if (hop + 1 == hops) {
      if (report.destinationAckRssi.Measured())
        NetworkHealth_PushSignalSample(link->reverseSamples, link->reverseCount, report.destinationAckRssi.dbm);
      if (report.destinationNoiseFloor.Measured()) {
        link->reverseNoiseKnown = 1;
        link->reverseNoiseFloor = report.destinationNoiseFloor.dbm;
      }
    }
  }
}

bool NetworkHealth_SampleBackgroundRssi(bool testStart)
{
  {
    std::lock_guard<std::mutex> guard(stateLock);
    // The flags are reset before asking, so a failed or unsupported ask leaves lastAskAnswered
    // false rather than showing an old answer.
    state.lastAskAnswered = false;
    // A test on another module must not show the figures of the last one.
    if (testStart) state.haveAtTestStart = false;
  }
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr || !SupportsBackgroundRssi(*context)) return false;
  BackgroundRssi rssi;
  // The module is asked without holding stateLock, so readers of the state are not blocked during
  // the radio request.
  if (!NetworkHealth_Link().GetBackgroundRssi(&rssi)) return false;
  std::lock_guard<std::mutex> guard(stateLock);
  if (testStart) {
    state.haveAtTestStart = true;
    state.atTestStart = rssi;
  }
  state.haveLatest = true;
  state.latest = rssi;
  state.lastAskAnswered = true;
  ++state.samples;
  return true;
}

NetworkSignalState NetworkHealth_SignalState()
{
  std::lock_guard<std::mutex> guard(stateLock);
  // Returns a copy taken under the lock, so callers read a consistent state without holding it.
  return state;
}

void NetworkHealth_ResetSignalState()
{
  std::lock_guard<std::mutex> guard(stateLock);
  state = NetworkSignalState{};
}

std::string NetworkHealth_BackgroundRssiText(const BackgroundRssi& rssi)
{
  std::string text;
  for (int i = 0; i < rssi.channelCount; ++i) {
    // The result reads like "ch0 -95 dBm, ch1 -93 dBm", and a channel without a measured value
    // shows its kind name instead.
    text += (i ? ", ch" : "ch") + std::to_string(i) + " " + RssiText(rssi.channel[i]);
  }
  return text;
}

std::string NetworkHealth_SignalText(const NodeHealthRecord& record)
{
  const NodeSignalFigures& f = record.signal;
  // A node whose frames brought no reports has no signal section at all.
  if (f.reports == 0) return "";
  char line[256];
  std::string text;
  std::snprintf(line, sizeof line, "Signal figures for Node %03u: %u frames reported", record.nodeId, f.reports);
  text += line;
  if (f.unusable) {
    std::snprintf(line, sizeof line, " (%u with impossible values, not used)", f.unusable);
    text += line;
  }
  if (f.txPowerKnown) text += ", TX power " + std::to_string(f.txPower) + " dBm";
  if (f.channelKnown) text += ", channel " + std::to_string(f.channel);
  text += "\n";
  for (int i = 0; i < f.linkCount && i < HEALTH_SIGNAL_LINKS; ++i) {
    const SignalLinkFigures& link = f.links[i];
    text += NetworkHealth_SignalLinkText(link.nearNode, link.farNode, NetworkHealth_SummariseLink(link)) + "\n";
  }
  return text;
}

std::string NetworkHealth_SignalLinkText(uint8_t nearNode, uint8_t farNode, const SignalLinkSummary& s)
{
  char line[160];
  std::snprintf(line, sizeof line, "Signal link %03u-%03u:", nearNode, farNode);
  std::string text = line;
  if (s.haveForward) {
    std::snprintf(line, sizeof line, " ACK RSSI median %d dBm, lowest %d dBm", s.medianDbm, s.lowestDbm);
    text += line;
  } else {
    text += " ACK RSSI not available";
  }
  if (s.haveNoise) text += ", noise floor " + std::to_string(s.noiseDbm) + " dBm";
  if (s.haveMargin) {
    std::snprintf(line, sizeof line, ", margin %d dB (lowest %d dB)", s.marginDb, s.lowestMarginDb);
    text += line;
  }
  if (s.haveReverse) {
    std::snprintf(line, sizeof line, "; reverse RSSI median %d dBm, lowest %d dBm", s.reverseMedianDbm,
                  s.reverseLowestDbm);
    text += line;
    if (s.haveReverseNoise) text += ", noise floor " + std::to_string(s.reverseNoiseDbm) + " dBm";
    if (s.haveReverseMargin) text += ", margin " + std::to_string(s.reverseMarginDb) + " dB";
  }
  // The verdict is always appended, and a link with no margin in either direction shows whatever
  // text its unset verdict maps to.
  return text + "; signal " + SignalVerdictText(s.verdict);
}
