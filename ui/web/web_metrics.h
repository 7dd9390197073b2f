// The Prometheus text exposition (format 0.0.4) of what the dashboard shows: each rated node's
// figures, the node count per category, the link and the results store. Plain text made from
// plain values (no HTTP here), so it is checked without a server.
//
//   MetricsSnapshot snapshot = ...;   // taken by the server
//   std::string text = Metrics_Text(snapshot);
//
// Every series carries the network (home ID) label; nodes are told by their ID (label "node"),
// never by a name. Label values are escaped (backslash, double quote, newline).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

constexpr const char* METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

struct MetricsNode {
  uint8_t nodeId = 0;
  std::string category;  // GREEN / YELLOW / RED / FAILED; empty: not rated (no node series)
  int nh = -1;           // -1: not known
  int tries = 0;         // frames of the last round
  int lost = 0;          // of them without an acknowledgement
  bool latencyKnown = false;
  double latencyMs = 0;      // average transmit time of the last round
  std::time_t testedAt = 0;  // when it was rated last; 0: not known
};

struct MetricsSnapshot {
  std::string homeId;              // 8 hex digits; empty while no node was rated
  std::vector<MetricsNode> nodes;  // every node of the list (the controller too)
  bool portLost = false;
  bool haveStore = false;           // the store figures below are valid
  size_t storeWaiting = 0;          // results not yet written (queued, or kept after a failed write)
  bool storeOutboxWaiting = false;  // the outbox file holds results the server lacks
  long alertsWaiting = -1;          // alerts not yet taken by their receivers; -1: alerts off
  // The link's frame layer since the start: ACK, NAK, CAN answers, frames sent again, ACK waits
  // that ran out.
  // The newest background noise the module measured, per channel (measured channels only).
  std::vector<std::pair<int, int>> backgroundNoiseDbm;  // channel, dBm
  uint64_t linkAcks = 0, linkNaks = 0, linkCans = 0, linkRetransmissions = 0, linkTimeouts = 0;
};

// A label value as the text format writes it inside double quotes.
std::string Metrics_EscapeLabel(const std::string& value);

std::string Metrics_Text(const MetricsSnapshot& snapshot);
