/*
 * Turns one link's radio figures into a JSON object for the report: the nodes, sample count and
 * verdict are always present, and each measured figure appears only when its have-flag is set.
 */
#include "health/signal_json.h"

nlohmann::json RssiJson(const RssiValue& v)
{
  // A measured value becomes a plain dBm number; otherwise the reason's name is written as a
  // string.
  if (v.Measured()) return v.dbm;
  return RssiKindName(v.kind);
}

nlohmann::json SignalLinkJson(int nearNode, int farNode, int samples, const SignalLinkSummary& s)
{
  nlohmann::json link = {
      {"near", nearNode}, {"far", farNode}, {"samples", samples}, {"verdict", SignalVerdictText(s.verdict)}};
  if (s.haveForward) {
    link["ackRssiMedianDbm"] = s.medianDbm;
    link["ackRssiLowestDbm"] = s.lowestDbm;
  }
  if (s.haveNoise) link["noiseFloorDbm"] = s.noiseDbm;
  if (s.haveMargin) {
    link["marginDb"] = s.marginDb;
    link["lowestMarginDb"] = s.lowestMarginDb;
  }
  if (s.haveReverse) {
    link["reverseRssiMedianDbm"] = s.reverseMedianDbm;
    link["reverseRssiLowestDbm"] = s.reverseLowestDbm;
  }
  if (s.haveReverseNoise) link["reverseNoiseFloorDbm"] = s.reverseNoiseDbm;
  if (s.haveReverseMargin) link["reverseMarginDb"] = s.reverseMarginDb;
  return link;
}
