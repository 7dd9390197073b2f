/*
 * Handles the Long Range side of the health test. It builds the list and records of Long Range
 * nodes under test, folds each transmit report's radio figures into a node's record, marks latency
 * steps per frame slot, and logs a finished test's summary and icon request. The list kept by
 * NetworkHealth_TakeLongRangeNodes is sorted, and the record pruning's binary search relies on
 * that. Reports and frame analyses then work on the records it made.
 */
#include "health/long_range_health.h"

#include <algorithm>

#include "health/rating.h"
#include "health/rating_long_range.h"
#include "health/report.h"
#include "network/long_range.h"
#include "health/signal.h"
#include "services/logging.h"

void NetworkHealth_TakeLongRangeNodes(NetworkHealthContext& context)
{
  const LongRangeInfo info = NetworkManagement_LongRange();
  context.longRangeUnderTest.clear();
  // Nodes are taken only when the network uses wide node IDs. Otherwise the list stays empty and
  // the pruning below drops every record.
  if (info.wideNodeIds) {
    for (const LongRangeNode& node : info.nodes)
      if (node.listening && IsLongRangeNodeId(node.id)) context.longRangeUnderTest.push_back(node.id);
  }
  std::sort(context.longRangeUnderTest.begin(), context.longRangeUnderTest.end());
  // A node tested before keeps its record (its last results stay explainable).
  for (auto it = context.longRangeRecords.begin(); it != context.longRangeRecords.end();) {
    if (std::binary_search(context.longRangeUnderTest.begin(), context.longRangeUnderTest.end(), it->first))
      ++it;
    else
      it = context.longRangeRecords.erase(it);
  }
  for (NodeId id : context.longRangeUnderTest) {
    auto& record = context.longRangeRecords[id];
    if (!record) record = std::make_unique<NodeHealthRecord>();
  }
  // The walk over Long Range nodes starts again from the first one.
  context.longRangeIndex = 0;
}

void NetworkHealth_AddLongRangeReport(NodeHealthRecord* record, const TxStatusReport& report)
{
  if (record == nullptr) return;
  LongRangeFigures& f = record->longRange;
  // Each counter stops at 255 instead of wrapping. Every report counts in `reports`. An impossible
  // one counts only in `unusable` as well, and its figures are dropped.
  if (f.reports < UINT8_MAX) ++f.reports;
  if (report.impossible) {
    if (f.unusable < UINT8_MAX) ++f.unusable;
    return;
  }
  SignalLinkFigures& link = f.link;
  if (report.ackRssi.Measured()) NetworkHealth_PushSignalSample(link.samples, link.count, report.ackRssi.dbm);
  if (report.noiseFloor.Measured()) {
    link.noiseKnown = 1;
    link.noiseFloor = report.noiseFloor.dbm;
  }
  // Any single destination field makes the report count as one with reverse figures, even an RSSI
  // or noise floor that is present but not measured.
  const bool reverse = report.destinationAckTxPower.present || report.destinationAckRssi.kind != RssiKind::Absent ||
                       report.destinationNoiseFloor.kind != RssiKind::Absent;
  if (!reverse) {
    // The forward figures were already stored above; only the reverse part is skipped.
    if (f.withoutReverse < UINT8_MAX) ++f.withoutReverse;
    return;
  }
  if (report.destinationAckRssi.Measured())
    NetworkHealth_PushSignalSample(link.reverseSamples, link.reverseCount, report.destinationAckRssi.dbm);
  if (report.destinationNoiseFloor.Measured()) {
    link.reverseNoiseKnown = 1;
    link.reverseNoiseFloor = report.destinationNoiseFloor.dbm;
  }
  if (report.destinationAckTxPower.present) {
    f.nodeTxPowerKnown = 1;
    f.nodeTxPower = report.destinationAckTxPower.value;
  }
}

void NetworkHealth_AnalyseLongRangeFrame(NodeHealthRecord* record, int slot, uint8_t print)
{
  // A null record or an out-of-range slot does nothing. Slot 0 is marked unique and sets the
  // record's uniqueLwr.
  if (record == nullptr || slot < 0 || slot >= HEALTH_FRAMES_PER_ROUND) return;
  TestFrameResult& frame = record->frames[slot];
  frame.routeChanged = 0;
  frame.uniqueLwr = slot == 0 ? 1 : 0;
  if (slot == 0) record->uniqueLwr = 1;
  if (slot > 0) {
    const TestFrameResult& previous = record->frames[slot - 1];
    // Only two successful frames in a row are compared, and only a rise larger than the threshold
    // counts. Example: threshold 150 ms, previous 100 ms and this frame 300 ms give a step of 200
    // > 150, so rc grows by 1.
    if (!frame.failed && !previous.failed && frame.latency > previous.latency &&
        frame.latency - previous.latency > record->routeChangeThreshold) {
      record->rc += 1;
      frame.routeChanged = 1;
    }
  }
  if (print == 0) return;
  LogPrint("Node %s test %03u %s... Latency %li ms%s", FormatNodeId(record->nodeId).c_str(), slot,
           frame.failed ? "Failed" : "Success", static_cast<long>(frame.latency),
           frame.routeChanged ? " (latency step)" : "");
}

void NetworkHealth_PrintLongRangeSummary(const NodeHealthRecord& record)
{
  const std::string id = FormatNodeId(record.nodeId);
  LogPrint("Z-Wave Network Health for LR node %s completed", id.c_str());
  // The number of times the node was reached is printed as tries - per, so per is read as the
  // count of failed tries.
  LogPrint("%u tries to reach DUT %u times, PER %u, latency steps %u", record.tries, record.tries - record.per,
           record.per, record.rc);
  LogPrint("Average for Successful transmit %.0f ms", record.avgLatency);
  if (NetworkHealth_HasTransmitTimes(record)) {
    LogPrint("Minimum transmit time           %li ms", static_cast<long>(record.minLatency));
    LogPrint("Maximum transmit time           %li ms", static_cast<long>(record.maxLatency));
  }
  LogPrint("%s", NetworkHealth_LongRangeExplanation(record).c_str());
  LogPrint("NH  = %02i", record.nh);
  NetworkHealth_SetPendingIcon(record);
  LogPrint("NHS = %s\n", record.nhs != nullptr ? record.nhs : "-");
}

void NetworkHealth_SetPendingIcon(const NodeHealthRecord& record)
{
  const int kind = HealthCategoryIconKind(record.nhs);
  // Icon kinds outside 1 to 4 request nothing. Otherwise the node, kind and flag are set for the
  // next log line to carry.
  if (kind < 1 || kind > 4) return;
  PendingIconNode = record.nodeId;
  PendingIconKind = kind;
  PendingIconFlag = 1;
}
