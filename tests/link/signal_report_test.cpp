// Decoding of the extended transmit status, the background RSSI, the
// "Serial API started" frame and the setup sub-command list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/signal_report.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Laid out field by field as the public Serial API documentation gives the
// transmit status report: ticks (2), repeaters, ACK RSSI, 4 repeater RSSIs,
// ACK channel, TX channel, route scheme, 4 route repeaters, speed/beam,
// routing attempts, failed link (2), TX power, noise floor, destination ACK
// TX power, destination RSSI, destination noise floor.
const Bytes kRoutedTwo = {0x00, 0x0C, 0x02, 0xB4, 0xAE, 0xA9, 0x7F, 0x7F, 0x01, 0x01, 0x02, 0x04,
                          0x06, 0x00, 0x00, 0x23, 0x01, 0x00, 0x00, 0x04, 0xA4, 0x7F, 0xAA, 0xA2};

std::string Rssi(const RssiValue& v) { return v.Measured() ? std::to_string(v.dbm) : RssiKindName(v.kind); }

// A compact picture of every field; absent fields show as "-".
std::string Show(const TxStatusReport& r)
{
  auto f = [](const auto& field) { return field.present ? std::to_string(int(field.value)) : std::string("-"); };
  std::string s = "t" + f(r.ticks) + " n" + f(r.repeaterCount) + " ack" + Rssi(r.ackRssi) + " rep";
  for (const RssiValue& v : r.repeaterRssi) s += "," + Rssi(v);
  s += " ch" + f(r.ackChannel) + "/" + f(r.txChannel) + " sch" + f(r.routeScheme) + " route";
  if (r.routePresent.present) {
    for (uint8_t n : r.repeaters) s += "," + std::to_string(n);
  } else {
    s += "-";
  }
  s += " sp" + f(r.routeSpeed) + " b" + f(r.beam250ms) + f(r.beam1000ms) + " try" + f(r.routingAttempts) + " fail" +
       f(r.failedLinkFrom) + ">" + f(r.failedLinkTo) + " pw" + f(r.txPower) + " nf" + Rssi(r.noiseFloor) + " dpw" +
       f(r.destinationAckTxPower) + " drssi" + Rssi(r.destinationAckRssi) + " dnf" + Rssi(r.destinationNoiseFloor) +
       (r.impossible ? " IMPOSSIBLE" : "");
  return s;
}

struct DecodeCase {
  const char* name;
  Bytes bytes;
  const char* expected;
};

class TxStatusReportDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(TxStatusReportDecode, Fields)
{
  const DecodeCase& c = GetParam();
  EXPECT_EQ(Show(DecodeTxStatusReport(c.bytes.data(), c.bytes.size())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, TxStatusReportDecode,
    testing::Values(
        DecodeCase{"RoutedOverTwoRepeaters", kRoutedTwo,
                   "t12 n2 ack-76 rep,-82,-87,absent,absent ch1/1 sch2 route,4,6,0,0 sp3 b10 try1 fail0>0 pw4 "
                   "nf-92 dpw- drssi-86 dnf-94"},
        DecodeCase{"DirectWithCodes",
                   {0x00, 0x02, 0x00, 0x7E, 0x7F, 0x7F, 0x7F, 0x7F, 0x00, 0x00, 0x00, 0,
                    0,    0,    0,    0x42, 0x01, 0,    0,    0x7F, 0x7D, 0x7F, 0x7F, 0x7D},
                   "t2 n0 acksaturated rep,absent,absent,absent,absent ch0/0 sch0 route,0,0,0,0 sp2 b01 try1 fail0>0 "
                   "pw- nfbelow sensitivity dpw- drssinot available dnfbelow sensitivity"},
        DecodeCase{
            "OlderModuleStopsAfterTheChannels",
            {0x00, 0x05, 0x01, 0xB0, 0xA0, 0x7F, 0x7F, 0x7F, 0x02, 0x02},
            "t5 n1 ack-80 rep,-96,absent,absent,absent ch2/2 sch- route- sp- b-- try- fail->- pw- nfabsent dpw- "
            "drssiabsent dnfabsent"},
        DecodeCase{"FiveRepeatersIsImpossible",
                   {0x00, 0x05, 0x05, 0xB0, 0xA0, 0xA0, 0xA0, 0xA0},
                   "t5 n5 ack-80 rep,absent,absent,absent,absent ch-/- sch- route- sp- b-- try- fail->- pw- nfabsent "
                   "dpw- drssiabsent dnfabsent IMPOSSIBLE"},
        DecodeCase{"RssiAboveAnyReceiverIsImpossible",
                   {0x00, 0x05, 0x00, 0x40},
                   "t5 n0 ackimpossible rep,absent,absent,absent,absent ch-/- sch- route- sp- b-- try- fail->- pw- "
                   "nfabsent dpw- drssiabsent dnfabsent IMPOSSIBLE"},
        DecodeCase{"UnknownSpeedAndChannel",
                   {0x00, 0x05, 0x00, 0xB0, 0x7F, 0x7F, 0x7F, 0x7F, 0x09, 0x00, 0x00, 0, 0, 0, 0, 0x07},
                   "t5 n0 ack-80 rep,absent,absent,absent,absent ch9/0 sch0 route,0,0,0,0 sp7 b00 try- fail->- pw- "
                   "nfabsent dpw- drssiabsent dnfabsent IMPOSSIBLE"},
        // As the simulator sends it for node 11 behind repeater 10 (sim_signal_test).
        DecodeCase{"SimulatorViaRepeaterTen",
                   {0x00, 0x04, 0x01, 0xAE, 0xB1, 0x7F, 0x7F, 0x7F, 0x00, 0x00, 0x01, 10,
                    0,    0,    0,    0x03, 0x01, 0x00, 0x00, 0x00, 0x9C, 0x00, 0xB1, 0x9C},
                   "t4 n1 ack-82 rep,-79,absent,absent,absent ch0/0 sch1 route,10,0,0,0 sp3 b00 try1 fail0>0 pw0 "
                   "nf-100 dpw0 drssi-79 dnf-100"},
        DecodeCase{"Empty",
                   {},
                   "t- n- ackabsent rep,absent,absent,absent,absent ch-/- sch- route- sp- b-- try- fail->- "
                   "pw- nfabsent dpw- drssiabsent dnfabsent"}),
    [](const testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

// Every prefix of a full report: a field is present exactly when all of its
// bytes are inside the prefix, and then equal to the full report's value.
TEST(TxStatusReportCutShort, EveryByte)
{
  const TxStatusReport full = DecodeTxStatusReport(kRoutedTwo.data(), kRoutedTwo.size());
  for (size_t n = 0; n <= kRoutedTwo.size(); ++n) {
    const Bytes prefix(kRoutedTwo.begin(), kRoutedTwo.begin() + long(n));
    const TxStatusReport r = DecodeTxStatusReport(prefix.data(), prefix.size());
    SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
    EXPECT_EQ(r.length, n);
    EXPECT_EQ(r.ticks.present, n >= 2);
    EXPECT_EQ(r.repeaterCount.present, n >= 3);
    EXPECT_EQ(r.ackRssi.kind, n >= 4 ? RssiKind::Measured : RssiKind::Absent);
    EXPECT_EQ(r.repeaterRssi[0].kind, n >= 5 ? RssiKind::Measured : RssiKind::Absent);
    EXPECT_EQ(r.repeaterRssi[1].kind, n >= 6 ? RssiKind::Measured : RssiKind::Absent);
    EXPECT_EQ(r.ackChannel.present, n >= 9);
    EXPECT_EQ(r.txChannel.present, n >= 10);
    EXPECT_EQ(r.routeScheme.present, n >= 11);
    EXPECT_EQ(r.routePresent.present, n >= 15);
    EXPECT_EQ(r.routeSpeed.present, n >= 16);
    EXPECT_EQ(r.routingAttempts.present, n >= 17);
    EXPECT_EQ(r.failedLinkTo.present, n >= 19);
    EXPECT_EQ(r.txPower.present, n >= 20);
    EXPECT_EQ(r.noiseFloor.kind, n >= 21 ? RssiKind::Measured : RssiKind::Absent);
    EXPECT_FALSE(r.destinationAckTxPower.present) << "0x7F is not available";
    EXPECT_EQ(r.destinationAckRssi.kind, n >= 23 ? RssiKind::Measured : RssiKind::Absent);
    EXPECT_EQ(r.destinationNoiseFloor.kind, n >= 24 ? RssiKind::Measured : RssiKind::Absent);
    EXPECT_FALSE(r.impossible);
    // What is present agrees with the full report.
    const std::string shown = Show(r), all = Show(full);
    for (size_t i = 0, j = 0; i < shown.size() && j < all.size(); ++i, ++j) {
      if (shown[i] != all[j]) {
        EXPECT_TRUE(shown[i] == '-' || shown.compare(i, 6, "absent") == 0) << shown << "\n" << all;
        break;
      }
    }
  }
}

TEST(TxStatusReportHops, PerHopRssiFollowsTheRoute)
{
  const TxStatusReport r = DecodeTxStatusReport(kRoutedTwo.data(), kRoutedTwo.size());
  ASSERT_EQ(r.HopCount(), 3);
  EXPECT_EQ(r.HopRssi(0).dbm, -76);  // the module heard repeater 4
  EXPECT_EQ(r.HopRssi(1).dbm, -82);  // repeater 4 heard repeater 6
  EXPECT_EQ(r.HopRssi(2).dbm, -87);  // repeater 6 heard the destination
  EXPECT_EQ(r.HopRssi(3).kind, RssiKind::Absent);
  EXPECT_EQ(r.HopRssi(-1).kind, RssiKind::Absent);
}

TEST(BackgroundRssiDecode, ChannelsAndCodes)
{
  // A four-channel answer as a stick sends it: 01 07 01 3B 94 92 92 9A CC.
  const Bytes fourChannels = {0x94, 0x92, 0x92, 0x9A};
  BackgroundRssi b = DecodeBackgroundRssi(fourChannels.data(), fourChannels.size());
  ASSERT_EQ(b.channelCount, 4);
  EXPECT_EQ(b.channel[0].dbm, -108);
  EXPECT_EQ(b.channel[3].dbm, -102);
  const Bytes extra = {0xA0, 0x7F, 0x7D, 0x7E, 0xA1};
  b = DecodeBackgroundRssi(extra.data(), extra.size());
  ASSERT_EQ(b.channelCount, 4) << "a fifth channel is ignored";
  EXPECT_EQ(b.channel[1].kind, RssiKind::NotAvailable);
  EXPECT_EQ(b.channel[2].kind, RssiKind::BelowSensitivity);
  EXPECT_EQ(b.channel[3].kind, RssiKind::Saturated);
  EXPECT_EQ(DecodeBackgroundRssi(nullptr, 3).channelCount, 0);
}

TEST(SerialApiStartedDecode, WakeUpReason)
{
  const Bytes frame = {0x00, 0x01};
  SerialApiStarted s = DecodeSerialApiStarted(frame.data(), frame.size());
  ASSERT_TRUE(s.wakeUpReason.present);
  EXPECT_STREQ(WakeUpReasonName(s.wakeUpReason.value), "reset");
  EXPECT_TRUE(s.watchdogStarted.value);
  s = DecodeSerialApiStarted(frame.data(), 0);
  EXPECT_FALSE(s.wakeUpReason.present);
  EXPECT_STREQ(WakeUpReasonName(0x42), "unknown");
}

}  // namespace
