/*
 * Turns a MetricsSnapshot into Prometheus text exposition lines. Metrics_Text drives one
 * CMetricsWriter: each metric gets a HELP and TYPE header through Family, then its samples through
 * Sample, which puts the escaped network label first and formats each value with Number. Per-node
 * series come only from rated nodes. The store, background noise and alert families appear only
 * when the snapshot holds those figures. The node, count, port and link families are written on
 * every call, even when no samples follow their headers.
 */
#include "ui/web/web_metrics.h"

#include <charconv>
#include <cmath>

namespace {

// Fixes the category order of the per-node one-hot series and of the per-category node counts; a
// category string outside these four matches none of them.
constexpr const char* METRICS_CATEGORIES[] = {"GREEN", "YELLOW", "RED", "FAILED"};

// Formats a sample value: infinities and NaN get the text format's own spellings, whole numbers
// below 1e15 in magnitude print as plain integers (3.0 gives "3"), and everything else goes
// through std::to_chars.
std::string Number(double value)
{
  if (!std::isfinite(value)) return value > 0 ? "+Inf" : value < 0 ? "-Inf" : "NaN";
  // The 1e15 bound keeps the cast to long long exact; larger whole values take the to_chars path
  // instead.
  if (value == std::floor(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<long long>(value));
  char text[32];
  // 32 chars hold any double's shortest round-trip form, so 0.045 stays "0.045" rather than a long
  // binary expansion.
  const auto written = std::to_chars(text, text + sizeof text, value);  // shortest exact form
  return std::string(text, written.ptr);
}

class CMetricsWriter {
 public:
  // The network label is built and escaped once here, and every Sample line starts with it.
  explicit CMetricsWriter(const std::string& homeId) : network_("network=\"" + Metrics_EscapeLabel(homeId) + "\"") {}

  void Family(const char* name, const char* type, const char* help)
  {
    // The text format wants a family's HELP and TYPE before its samples, so Family must be called
    // before the matching Sample calls.
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  // One sample; `labels` follow the network label (each already escaped).
  void Sample(const char* name, const std::string& labels, double value)
  {
    // For node 5 with NH 7 the line reads kt_node_health{network=...,node="5"} 7; with empty
    // labels only the network label is written.
    text_ += std::string(name) + "{" + network_ + (labels.empty() ? "" : "," + labels) + "} " + Number(value) + "\n";
  }
  // Moves the text out, so each writer hands its text over only once.
  std::string Take() { return std::move(text_); }

 private:
  std::string network_;
  std::string text_;
};

// to_string promotes the uint8_t to int, so node 5 gives node="5" and not a raw character.
std::string NodeLabel(const MetricsNode& node) { return "node=\"" + std::to_string(node.nodeId) + "\""; }

// An empty category means the node was not rated: it gets no per-node series and is counted under
// NONE.
bool Rated(const MetricsNode& node) { return !node.category.empty(); }

}  // namespace

// Escapes the three characters the text format reserves inside quoted label values, so a"b\c
// becomes a\"b\\c; every other byte passes through unchanged.
std::string Metrics_EscapeLabel(const std::string& value)
{
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return escaped;
}

std::string Metrics_Text(const MetricsSnapshot& snapshot)
{
  CMetricsWriter out(snapshot.homeId);

  out.Family("kt_node_health", "gauge", "Network health (NH, 0 to 10) of the node's last rating.");
  // A rated node whose NH is -1 (not known) gets no health sample.
  for (const MetricsNode& node : snapshot.nodes)
    if (Rated(node) && node.nh >= 0) out.Sample("kt_node_health", NodeLabel(node), node.nh);

  out.Family("kt_node_category", "gauge", "1 for the node's category at its last rating, 0 for the others.");
  for (const MetricsNode& node : snapshot.nodes) {
    if (!Rated(node)) continue;
    // Each rated node gets four samples, 1 for its own category and 0 for the rest, so a query can
    // select a node by category.
    for (const char* category : METRICS_CATEGORIES)
      out.Sample("kt_node_category", NodeLabel(node) + ",category=\"" + category + "\"",
                 node.category == category ? 1 : 0);
  }

  out.Family("kt_node_packet_error_ratio", "gauge",
             "Share of the last round's test frames that got no acknowledgement.");
  // Writes lost divided by tries: 3 lost of 20 gives 0.15. A node with no tries is skipped, which
  // avoids dividing by zero.
  for (const MetricsNode& node : snapshot.nodes)
    if (Rated(node) && node.tries > 0)
      out.Sample("kt_node_packet_error_ratio", NodeLabel(node), static_cast<double>(node.lost) / node.tries);

  out.Family("kt_node_latency_seconds", "gauge", "Average transmit time of the last round's test frames.");
  // latencyMs is divided by 1000 to give seconds, so 45 ms becomes 0.045.
  for (const MetricsNode& node : snapshot.nodes)
    if (Rated(node) && node.latencyKnown)
      out.Sample("kt_node_latency_seconds", NodeLabel(node), node.latencyMs / 1000);

  out.Family("kt_node_last_test_timestamp_seconds", "gauge", "When the node was rated last (Unix time).");
  // A testedAt of 0 means the time is not known, so no sample is written.
  for (const MetricsNode& node : snapshot.nodes)
    if (Rated(node) && node.testedAt > 0)
      out.Sample("kt_node_last_test_timestamp_seconds", NodeLabel(node), static_cast<double>(node.testedAt));

  out.Family("kt_network_nodes", "gauge", "Nodes of the network by the category of their last rating.");
  // Counts every node by exact category string. Unrated nodes are counted under NONE below, so
  // with the four known categories the five samples add up to the node count.
  for (const char* category : METRICS_CATEGORIES) {
    size_t count = 0;
    for (const MetricsNode& node : snapshot.nodes) count += node.category == category ? 1 : 0;
    out.Sample("kt_network_nodes", std::string("category=\"") + category + "\"", static_cast<double>(count));
  }
  size_t unrated = 0;
  for (const MetricsNode& node : snapshot.nodes) unrated += Rated(node) ? 0 : 1;
  out.Sample("kt_network_nodes", "category=\"NONE\"", static_cast<double>(unrated));

  out.Family("kt_link_port_lost", "gauge", "1 while the controller's serial port is lost.");
  out.Sample("kt_link_port_lost", "", snapshot.portLost ? 1 : 0);

  // The store figures are written only when haveStore marks them valid.
  if (snapshot.haveStore) {
    out.Family("kt_store_waiting_results", "gauge",
               "Results not yet written to the store (queued, or kept after a failed write).");
    out.Sample("kt_store_waiting_results", "", static_cast<double>(snapshot.storeWaiting));
    out.Family("kt_store_outbox_waiting", "gauge", "1 while the outbox file holds results the server lacks.");
    out.Sample("kt_store_outbox_waiting", "", snapshot.storeOutboxWaiting ? 1 : 0);
  }
  if (!snapshot.backgroundNoiseDbm.empty()) {
    out.Family("kt_network_background_noise_dbm", "gauge",
               "Background noise (RSSI) the controller measured last, per channel, in dBm.");
    for (const auto& [channel, dbm] : snapshot.backgroundNoiseDbm)
      out.Sample("kt_network_background_noise_dbm", "channel=\"" + std::to_string(channel) + "\"", dbm);
  }

  // These are running totals since the start and are written on every call.
  out.Family("kt_link_frames_answered_total", "counter",
             "The module's answers to the frames sent, by kind (ack, nak, can).");
  out.Sample("kt_link_frames_answered_total", "answer=\"ack\"", static_cast<double>(snapshot.linkAcks));
  out.Sample("kt_link_frames_answered_total", "answer=\"nak\"", static_cast<double>(snapshot.linkNaks));
  out.Sample("kt_link_frames_answered_total", "answer=\"can\"", static_cast<double>(snapshot.linkCans));
  out.Family("kt_link_retransmissions_total", "counter", "Frames sent again after a NAK, CAN or no answer.");
  out.Sample("kt_link_retransmissions_total", "", static_cast<double>(snapshot.linkRetransmissions));
  out.Family("kt_link_ack_timeouts_total", "counter", "Waits for the module's ACK that ran out.");
  out.Sample("kt_link_ack_timeouts_total", "", static_cast<double>(snapshot.linkTimeouts));

  // An alertsWaiting of -1 means alerts are off, and the family is left out.
  if (snapshot.alertsWaiting >= 0) {
    out.Family("kt_alert_outbox_events", "gauge", "Alerts not yet taken by their receivers (every receiver).");
    out.Sample("kt_alert_outbox_events", "", static_cast<double>(snapshot.alertsWaiting));
  }
  return out.Take();
}
