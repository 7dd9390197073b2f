// Signal figures of a node: what the extended transmit status adds to its
// record, the margins and the verdict per link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "health/signal.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t CONTROLLER = 1;
constexpr uint8_t NODE = 6;

// An extended status after the transmit status: ticks, repeaters, ACK RSSI,
// 4 repeater RSSIs, channels, scheme, route, speed, attempts, failed link,
// TX power, noise floor, destination ACK power, RSSI and noise floor.
Bytes Report(std::vector<uint8_t> route, int8_t ack, std::vector<int8_t> repeaterRssi, int8_t noise, int8_t destRssi,
             int8_t destNoise)
{
  Bytes b = {0x00, 0x03, uint8_t(route.size()), uint8_t(ack)};
  for (size_t i = 0; i < 4; ++i) b.push_back(i < repeaterRssi.size() ? uint8_t(repeaterRssi[i]) : 0x7F);
  b.insert(b.end(), {0x00, 0x00, 0x01});
  for (size_t i = 0; i < 4; ++i) b.push_back(i < route.size() ? route[i] : 0);
  b.insert(b.end(), {0x03, 0x01, 0x00, 0x00, 0x00, uint8_t(noise), 0x00, uint8_t(destRssi), uint8_t(destNoise)});
  return b;
}

class SignalRecordTest : public testing::Test {
 protected:
  void SetUp() override { record.nodeId = NODE; }
  void Add(const Bytes& bytes, size_t count = SIZE_MAX)
  {
    NetworkHealth_AddSignalReport(&record, CONTROLLER,
                                  DecodeTxStatusReport(bytes.data(), std::min(count, bytes.size())));
  }
  std::string Links() const
  {
    std::string s;
    for (int i = 0; i < record.signal.linkCount; ++i) {
      const SignalLinkFigures& l = record.signal.links[i];
      s += (i ? " " : "") + std::to_string(l.nearNode) + "-" + std::to_string(l.farNode) + ":" +
           std::to_string(l.count) + "/" + std::to_string(l.reverseCount);
    }
    return s;
  }
  NodeHealthRecord record{};
};

TEST_F(SignalRecordTest, RoutedReportFillsEveryHopAndTheReverseOfTheLast)
{
  Add(Report({4, 10}, -70, {-80, -90}, -100, -88, -95));
  EXPECT_EQ(Links(), "1-4:1/0 4-10:1/0 10-6:1/1");
  const SignalLinkSummary last = NetworkHealth_SummariseLink(record.signal.links[2]);
  EXPECT_EQ(last.medianDbm, -90);
  EXPECT_EQ(last.marginDb, 10);
  EXPECT_EQ(last.reverseMarginDb, 7);
  EXPECT_EQ(last.verdict, SIGNAL_VERDICT_WEAK) << "the worse direction decides";
  EXPECT_EQ(NetworkHealth_SummariseLink(record.signal.links[0]).verdict, SIGNAL_VERDICT_GOOD);
  EXPECT_EQ(record.signal.routeHops, 3);
}

TEST_F(SignalRecordTest, MedianAndLowestOverTheFramesAndTheNewestKept)
{
  for (int8_t rssi : {-80, -70, -90, -75}) Add(Report({}, rssi, {}, -100, 0x7F, 0x7F));
  SignalLinkSummary s = NetworkHealth_SummariseLink(record.signal.links[0]);
  EXPECT_EQ(s.medianDbm, -77);  // (-80 + -75) / 2, toward zero
  EXPECT_EQ(s.lowestDbm, -90);
  EXPECT_EQ(s.lowestMarginDb, 10);
  EXPECT_FALSE(s.haveReverse) << "0x7F: not available, not a figure";
  for (int i = 0; i < HEALTH_SIGNAL_SAMPLES; ++i) Add(Report({}, -60, {}, -100, 0x7F, 0x7F));
  s = NetworkHealth_SummariseLink(record.signal.links[0]);
  EXPECT_EQ(record.signal.links[0].count, HEALTH_SIGNAL_SAMPLES);
  EXPECT_EQ(s.lowestDbm, -60) << "the oldest samples made room";
}

// Reports cut short, impossible or without a route add only what they carry.
TEST_F(SignalRecordTest, PartialAndImpossibleReports)
{
  const Bytes direct = Report({}, -70, {}, -100, -72, -99);
  Add(direct, 4);  // up to the ACK RSSI: a figure, but no noise floor to measure it against
  EXPECT_EQ(Links(), "1-6:1/0");
  SignalLinkSummary s = NetworkHealth_SummariseLink(record.signal.links[0]);
  EXPECT_FALSE(s.haveMargin);
  EXPECT_EQ(s.verdict, SIGNAL_VERDICT_UNKNOWN);
  EXPECT_FALSE(record.signal.txPowerKnown);

  Add(Report({4}, -70, {-80}, -100, -72, -99), 14);  // routed, route bytes missing: hops unnamed
  EXPECT_EQ(Links(), "1-6:1/0");

  Bytes impossible = direct;
  impossible[2] = 7;  // seven repeaters
  Add(impossible);
  EXPECT_EQ(record.signal.reports, 3);
  EXPECT_EQ(record.signal.unusable, 1);
  EXPECT_EQ(Links(), "1-6:1/0");

  NetworkHealth_ResetSignal(&record);
  EXPECT_EQ(record.signal.reports, 0);
  EXPECT_EQ(NetworkHealth_SignalText(record), "") << "no figures, no lines";
}

struct VerdictCase {
  const char* name;
  int marginDb;
  int verdict;
};
class SignalVerdictTable : public testing::TestWithParam<VerdictCase> {};
TEST_P(SignalVerdictTable, Thresholds) { EXPECT_EQ(SignalVerdictForMargin(GetParam().marginDb), GetParam().verdict); }
INSTANTIATE_TEST_SUITE_P(
    Margins, SignalVerdictTable,
    testing::Values(VerdictCase{"Wide", 30, SIGNAL_VERDICT_GOOD},
                    VerdictCase{"GoodEdge", HEALTH_SIGNAL_GOOD_MARGIN_DB, SIGNAL_VERDICT_GOOD},
                    VerdictCase{"BelowGood", HEALTH_SIGNAL_GOOD_MARGIN_DB - 1, SIGNAL_VERDICT_MARGINAL},
                    VerdictCase{"WeakEdge", HEALTH_SIGNAL_WEAK_MARGIN_DB, SIGNAL_VERDICT_MARGINAL},
                    VerdictCase{"BelowWeak", HEALTH_SIGNAL_WEAK_MARGIN_DB - 1, SIGNAL_VERDICT_WEAK},
                    VerdictCase{"UnderNoise", -3, SIGNAL_VERDICT_WEAK}),
    [](const testing::TestParamInfo<VerdictCase>& i) { return std::string(i.param.name); });

}  // namespace
