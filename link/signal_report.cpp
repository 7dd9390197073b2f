#include "link/signal_report.h"

namespace {

// Offsets after the transmit status byte.
constexpr size_t TXR_TICKS = 0;  // 2 bytes, most significant first
constexpr size_t TXR_REPEATERS = 2;
constexpr size_t TXR_ACK_RSSI = 3;
constexpr size_t TXR_REPEATER_RSSI = 4;  // 4 bytes
constexpr size_t TXR_ACK_CHANNEL = 8;
constexpr size_t TXR_TX_CHANNEL = 9;
constexpr size_t TXR_ROUTE_SCHEME = 10;
constexpr size_t TXR_ROUTE = 11;        // 4 bytes
constexpr size_t TXR_ROUTE_SPEED = 15;  // speed bits 0..2, beam 250 ms bit 5, 1000 ms bit 6
constexpr size_t TXR_ROUTING_ATTEMPTS = 16;
constexpr size_t TXR_FAILED_FROM = 17;
constexpr size_t TXR_FAILED_TO = 18;
constexpr size_t TXR_TX_POWER = 19;
constexpr size_t TXR_NOISE_FLOOR = 20;
constexpr size_t TXR_DEST_TX_POWER = 21;
constexpr size_t TXR_DEST_RSSI = 22;
constexpr size_t TXR_DEST_NOISE_FLOOR = 23;

constexpr uint8_t TXR_SPEED_MASK = 0x07;
constexpr uint8_t TXR_BEAM_250 = 0x20;
constexpr uint8_t TXR_BEAM_1000 = 0x40;
constexpr uint8_t TXR_SPEED_MAX = 4;
constexpr uint8_t TXR_CHANNEL_MAX = 3;
constexpr uint8_t TXR_NODE_MAX = 232;
constexpr uint8_t TXR_POWER_NOT_AVAILABLE = 0x7F;

// A signed dBm figure with 0x7F for "not available".
ReportField<int8_t> DecodePower(uint8_t byte, bool& impossible)
{
  ReportField<int8_t> out;
  if (byte == TXR_POWER_NOT_AVAILABLE) return out;
  const int8_t dbm = static_cast<int8_t>(byte);
  if (dbm > TX_POWER_MAX_PLAUSIBLE_DBM) {
    impossible = true;
    return out;
  }
  out.Set(dbm);
  return out;
}

}  // namespace

RssiValue DecodeRssi(uint8_t byte)
{
  RssiValue v;
  switch (byte) {
    case RSSI_CODE_BELOW_SENSITIVITY: v.kind = RssiKind::BelowSensitivity; return v;
    case RSSI_CODE_SATURATED: v.kind = RssiKind::Saturated; return v;
    case RSSI_CODE_NOT_AVAILABLE: v.kind = RssiKind::NotAvailable; return v;
    default: break;
  }
  const int8_t dbm = static_cast<int8_t>(byte);
  if (dbm > RSSI_MAX_PLAUSIBLE_DBM) {
    v.kind = RssiKind::Impossible;
    return v;
  }
  v.kind = RssiKind::Measured;
  v.dbm = dbm;
  return v;
}

const char* RssiKindName(RssiKind kind)
{
  switch (kind) {
    case RssiKind::Absent: return "absent";
    case RssiKind::Measured: return "measured";
    case RssiKind::BelowSensitivity: return "below sensitivity";
    case RssiKind::Saturated: return "saturated";
    case RssiKind::NotAvailable: return "not available";
    case RssiKind::Impossible: return "impossible";
  }
  return "absent";
}

int TxStatusReport::HopCount() const
{
  if (!repeaterCount.present || repeaterCount.value > TX_REPORT_MAX_REPEATERS) return 0;
  return repeaterCount.value + 1;
}

RssiValue TxStatusReport::HopRssi(int hop) const
{
  if (hop < 0 || hop >= HopCount()) return RssiValue{};
  return hop == 0 ? ackRssi : repeaterRssi[hop - 1];
}

TxStatusReport DecodeTxStatusReport(const uint8_t* bytes, size_t count)
{
  TxStatusReport r;
  if (bytes == nullptr) count = 0;
  r.length = count;
  auto has = [&](size_t offset) { return offset < count; };
  auto rssi = [&](size_t offset) {
    if (!has(offset)) return RssiValue{};
    RssiValue v = DecodeRssi(bytes[offset]);
    if (v.kind == RssiKind::Impossible) r.impossible = true;
    return v;
  };

  if (has(TXR_TICKS + 1)) r.ticks.Set(uint16_t(bytes[TXR_TICKS] << 8 | bytes[TXR_TICKS + 1]));
  if (has(TXR_REPEATERS)) {
    r.repeaterCount.Set(bytes[TXR_REPEATERS]);
    if (bytes[TXR_REPEATERS] > TX_REPORT_MAX_REPEATERS) r.impossible = true;
  }
  r.ackRssi = rssi(TXR_ACK_RSSI);
  const int hops = r.HopCount();
  for (int i = 0; i < TX_REPORT_MAX_REPEATERS; ++i) {
    // Bytes of repeaters the route did not use carry no measurement.
    if (i + 1 < hops) r.repeaterRssi[i] = rssi(TXR_REPEATER_RSSI + size_t(i));
  }
  if (has(TXR_ACK_CHANNEL)) {
    r.ackChannel.Set(bytes[TXR_ACK_CHANNEL]);
    if (bytes[TXR_ACK_CHANNEL] > TXR_CHANNEL_MAX) r.impossible = true;
  }
  if (has(TXR_TX_CHANNEL)) {
    r.txChannel.Set(bytes[TXR_TX_CHANNEL]);
    if (bytes[TXR_TX_CHANNEL] > TXR_CHANNEL_MAX) r.impossible = true;
  }
  if (has(TXR_ROUTE_SCHEME)) r.routeScheme.Set(bytes[TXR_ROUTE_SCHEME]);
  if (has(TXR_ROUTE + TX_REPORT_MAX_REPEATERS - 1)) {
    r.routePresent.Set(true);
    for (int i = 0; i < TX_REPORT_MAX_REPEATERS; ++i) {
      r.repeaters[i] = bytes[TXR_ROUTE + size_t(i)];
      if (r.repeaters[i] > TXR_NODE_MAX) r.impossible = true;
    }
  }
  if (has(TXR_ROUTE_SPEED)) {
    const uint8_t b = bytes[TXR_ROUTE_SPEED];
    const uint8_t speed = b & TXR_SPEED_MASK;
    if (speed == 0 || speed > TXR_SPEED_MAX) r.impossible = true;
    r.routeSpeed.Set(speed);
    r.beam250ms.Set((b & TXR_BEAM_250) != 0);
    r.beam1000ms.Set((b & TXR_BEAM_1000) != 0);
  }
  if (has(TXR_ROUTING_ATTEMPTS)) r.routingAttempts.Set(bytes[TXR_ROUTING_ATTEMPTS]);
  if (has(TXR_FAILED_FROM)) r.failedLinkFrom.Set(bytes[TXR_FAILED_FROM]);
  if (has(TXR_FAILED_TO)) r.failedLinkTo.Set(bytes[TXR_FAILED_TO]);
  if (has(TXR_TX_POWER)) r.txPower = DecodePower(bytes[TXR_TX_POWER], r.impossible);
  r.noiseFloor = rssi(TXR_NOISE_FLOOR);
  if (has(TXR_DEST_TX_POWER)) r.destinationAckTxPower = DecodePower(bytes[TXR_DEST_TX_POWER], r.impossible);
  r.destinationAckRssi = rssi(TXR_DEST_RSSI);
  r.destinationNoiseFloor = rssi(TXR_DEST_NOISE_FLOOR);
  return r;
}

BackgroundRssi DecodeBackgroundRssi(const uint8_t* bytes, size_t count)
{
  BackgroundRssi out;
  if (bytes == nullptr) return out;
  const size_t n = count < size_t(BACKGROUND_RSSI_MAX_CHANNELS) ? count : size_t(BACKGROUND_RSSI_MAX_CHANNELS);
  out.channelCount = uint8_t(n);
  for (size_t i = 0; i < n; ++i) out.channel[i] = DecodeRssi(bytes[i]);
  return out;
}

SerialApiStarted DecodeSerialApiStarted(const uint8_t* bytes, size_t count)
{
  SerialApiStarted s;
  if (bytes == nullptr) return s;
  if (count > 0) s.wakeUpReason.Set(bytes[0]);
  if (count > 1) s.watchdogStarted.Set(bytes[1] != 0);
  // [device options][generic][specific][n][n command classes][supported protocols]
  if (count > 5) {
    const size_t protocolsAt = 6 + size_t(bytes[5]);
    if (protocolsAt < count) s.supportedProtocols.Set(bytes[protocolsAt]);
  }
  return s;
}

const char* WakeUpReasonName(uint8_t reason)
{
  switch (reason) {
    case 0x00: return "reset";
    case 0x01: return "wake-up timer";
    case 0x02: return "wake-up beam";
    case 0x03: return "watchdog reset";
    case 0x04: return "external interrupt";
    case 0x05: return "power-up";
    case 0x06: return "USB suspend";
    case 0x07: return "software reset";
    case 0x08: return "emergency watchdog reset";
    case 0x09: return "brown-out";
    default: return "unknown";
  }
}

bool SetupSupportsSubcommand(const uint8_t* bytes, size_t count, uint8_t subcommand)
{
  if (bytes == nullptr || count == 0 || subcommand == 0) return false;
  // Legacy flag byte: only sub-commands that are a single bit fit it.
  if ((subcommand & (subcommand - 1)) == 0 && (bytes[0] & subcommand) != 0) return true;
  const size_t byte = 1 + size_t(subcommand - 1) / 8;
  return byte < count && (bytes[byte] & (1u << ((subcommand - 1) % 8))) != 0;
}
