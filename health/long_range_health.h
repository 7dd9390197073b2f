// The health test of Long Range nodes: they reach the controller directly, so their
// test frames go without routing options, no last working route is read and no
// neighbours or rediscovery apply. Each completion's extended status gives both
// directions' radio figures on the Long Range channel.
#pragma once

#include <cstdint>
#include <string>

#include "health/context.h"
#include "link/signal_report.h"

// Transmit options of a Long Range test frame: ACK only (a star has no routes).
constexpr uint8_t HEALTH_LR_TX_OPTIONS = 0x01;

// Takes the listening Long Range nodes the start-up found (16-bit mode only) into the
// context's list and makes their records; records of nodes no longer listed go.
void NetworkHealth_TakeLongRangeNodes(NetworkHealthContext& context);

// Adds one completion's extended status to a Long Range node's figures: the ACK RSSI
// and noise floor the module measured (forward), the node's own measurement of our
// frame, its noise floor and its ACK's transmit power (reverse). A report with
// impossible values is counted and not used; one without the destination's fields
// is counted (no reverse figures) and its forward figures are used.
void NetworkHealth_AddLongRangeReport(NodeHealthRecord* record, const TxStatusReport& report);

// Per frame: the latency step (a frame much slower than the one before counts as a
// change, as for classic nodes) and, with `print`, the frame's log line.
void NetworkHealth_AnalyseLongRangeFrame(NodeHealthRecord* record, int slot, uint8_t print = 1);

// The log lines of a Long Range node's completed test; its "NHS" line sets the node's
// health icon in the node lists, as a classic node's summary does.
void NetworkHealth_PrintLongRangeSummary(const NodeHealthRecord& record);
// Asks for the node's health icon with the next log line (nothing while it is not rated).
void NetworkHealth_SetPendingIcon(const NodeHealthRecord& record);
