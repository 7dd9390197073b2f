// Decoding of the radio figures modern modules report: the extended transmit
// status that follows the status byte of a transmit completion (once enabled
// with the Serial API setup command), the background RSSI per channel, and the
// module's "Serial API started" frame. Pure: bytes in, fields out. The
// extended status has grown over module generations, so every field may be
// missing; a missing field stays absent, never reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t FUNC_ID_SERIAL_API_STARTED = 0x0A;
constexpr uint8_t FUNC_ID_SERIAL_API_SETUP = 0x0B;
constexpr uint8_t FUNC_ID_GET_BACKGROUND_RSSI = 0x3B;

// Serial API setup sub-commands.
constexpr uint8_t SERIAL_API_SETUP_GET_SUPPORTED = 0x01;
constexpr uint8_t SERIAL_API_SETUP_TX_STATUS_REPORT = 0x02;
constexpr uint8_t SERIAL_API_SETUP_RF_REGION_GET = 0x20;
constexpr uint8_t SERIAL_API_SETUP_NODE_ID_TYPE_SET = 0x80;
constexpr uint8_t SERIAL_API_NODE_ID_TYPE_8_BIT = 1;
constexpr uint8_t SERIAL_API_NODE_ID_TYPE_16_BIT = 2;

// RSSI bytes that are codes, not measurements.
constexpr uint8_t RSSI_CODE_BELOW_SENSITIVITY = 0x7D;  // no signal detected
constexpr uint8_t RSSI_CODE_SATURATED = 0x7E;          // receiver saturated
constexpr uint8_t RSSI_CODE_NOT_AVAILABLE = 0x7F;
// A receiver never measures above this; larger bytes are impossible values.
constexpr int8_t RSSI_MAX_PLAUSIBLE_DBM = 10;
// Transmit power above this (dBm) is impossible for the radio.
constexpr int8_t TX_POWER_MAX_PLAUSIBLE_DBM = 30;

constexpr int TX_REPORT_MAX_REPEATERS = 4;
constexpr int TX_REPORT_MAX_HOPS = TX_REPORT_MAX_REPEATERS + 1;
// Bytes of the complete extended status as the public Serial API describes
// it; modules may send fewer (older) or more (newer, ignored).
constexpr size_t TX_REPORT_FULL_LENGTH = 24;
constexpr int BACKGROUND_RSSI_MAX_CHANNELS = 4;

enum class RssiKind : uint8_t {
  Absent,            // not in the frame
  Measured,          // dbm holds the figure
  BelowSensitivity,  // 0x7D
  Saturated,         // 0x7E
  NotAvailable,      // 0x7F
  Impossible,        // a byte no receiver reports
};

struct RssiValue {
  RssiKind kind = RssiKind::Absent;
  int8_t dbm = 0;  // only for Measured
  bool Measured() const { return kind == RssiKind::Measured; }
};

RssiValue DecodeRssi(uint8_t byte);
// "-86 dBm", "below sensitivity", "saturated", "not available", "impossible", "absent".
const char* RssiKindName(RssiKind kind);

// One optional byte-wide field.
template <typename T>
struct ReportField {
  bool present = false;
  T value{};
  void Set(T v)
  {
    present = true;
    value = v;
  }
};

struct TxStatusReport {
  size_t length = 0;                                // bytes after the status (bounded by the frame)
  ReportField<uint16_t> ticks;                      // transmit time, 10 ms units
  ReportField<uint8_t> repeaterCount;               // repeaters of the route used
  RssiValue ackRssi;                                // ACK as the module heard it (hop 0)
  RssiValue repeaterRssi[TX_REPORT_MAX_REPEATERS];  // ACK as repeater i heard it (hop i + 1)
  ReportField<uint8_t> ackChannel;
  ReportField<uint8_t> txChannel;
  ReportField<uint8_t> routeScheme;
  ReportField<bool> routePresent;  // the four repeater bytes below are there
  uint8_t repeaters[TX_REPORT_MAX_REPEATERS] = {};
  ReportField<uint8_t> routeSpeed;  // 1 9.6k, 2 40k, 3 100k, 4 long range 100k
  ReportField<bool> beam250ms;
  ReportField<bool> beam1000ms;
  ReportField<uint8_t> routingAttempts;
  ReportField<uint8_t> failedLinkFrom;        // last working node of a failed route
  ReportField<uint8_t> failedLinkTo;          // first node it could not reach
  ReportField<int8_t> txPower;                // dBm; absent when 0x7F (not available)
  RssiValue noiseFloor;                       // measured by the module
  ReportField<int8_t> destinationAckTxPower;  // dBm; absent when 0x7F
  RssiValue destinationAckRssi;               // our frame as the destination heard it
  RssiValue destinationNoiseFloor;
  // A field held a value the protocol cannot produce (more than four
  // repeaters, an unknown speed, a channel above 3, an RSSI or power byte no
  // radio reports). The field is kept as decoded where it has a meaning and
  // dropped where it would mislead (hops beyond four).
  bool impossible = false;

  // Hops of the route used: repeaters + 1, or 0 when the count is absent or
  // impossible.
  int HopCount() const;
  // RSSI of the ACK over hop `hop` (0 = the module's own link).
  RssiValue HopRssi(int hop) const;
};

// Decodes the `count` bytes that follow the transmit status of a completion.
// Reads only those bytes. An empty report (count 0) has length 0 and every
// field absent.
TxStatusReport DecodeTxStatusReport(const uint8_t* bytes, size_t count);

// Background RSSI: one byte per channel (2 to 4 channels, more are ignored).
struct BackgroundRssi {
  uint8_t channelCount = 0;
  RssiValue channel[BACKGROUND_RSSI_MAX_CHANNELS];
};
BackgroundRssi DecodeBackgroundRssi(const uint8_t* bytes, size_t count);

// "Serial API started" (0x0A), sent by the module after a reset or a
// watchdog restart: [wake-up reason][watchdog started][...node information].
// 800-series modules add a supported-protocols byte after the command classes
// (bit 0: Z-Wave Long Range).
struct SerialApiStarted {
  ReportField<uint8_t> wakeUpReason;
  ReportField<bool> watchdogStarted;
  ReportField<uint8_t> supportedProtocols;
};
constexpr uint8_t SUPPORTED_PROTOCOL_LONG_RANGE = 0x01;
SerialApiStarted DecodeSerialApiStarted(const uint8_t* bytes, size_t count);
// "reset", "wake-up timer", "watchdog reset", ..., "unknown (0x%02X)" as
// "unknown" (the caller prints the byte).
const char* WakeUpReasonName(uint8_t reason);

// Serial API setup "get supported sub-commands" answer after the sub-command
// byte: a legacy flag byte (sub-commands 1, 2, 4, ... as flags), then on newer
// modules a bitmask with sub-command n at bit (n-1)%8 of byte (n-1)/8.
bool SetupSupportsSubcommand(const uint8_t* bytes, size_t count, uint8_t subcommand);
