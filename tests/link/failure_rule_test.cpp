#include <gtest/gtest.h>

#include <string>

#include "link/failure_rule.h"

namespace {

// Events: N = NAK, T = silence, C = CAN, A = ACK (resets the rule).
// Outcome per event: '.' absorbed, 'r' resend, 'k' ACK byte then resend,
// 'K' ACK byte then absorbed, 'x' abandon, 'a' acknowledged.
std::string RunEvents(const std::string& events)
{
  FailureRule rule;
  std::string out;
  for (char e : events) {
    if (e == 'A') {
      rule.Reset();
      out += 'a';
      continue;
    }
    const FailureEvent ev = e == 'N' ? FailureEvent::Nak : e == 'T' ? FailureEvent::Timeout : FailureEvent::Can;
    const FailureStep s = rule.OnFailure(ev);
    switch (s.action) {
      case FailureAction::None: out += s.ackFirst ? 'K' : '.'; break;
      case FailureAction::Resend: out += s.ackFirst ? 'k' : 'r'; break;
      case FailureAction::Abandon: out += 'x'; break;
    }
  }
  return out;
}

struct RuleCase {
  const char* name;
  const char* events;
  const char* outcome;
};

class FailureRuleTable : public testing::TestWithParam<RuleCase> {};

TEST_P(FailureRuleTable, Outcome)
{
  EXPECT_EQ(RunEvents(GetParam().events), GetParam().outcome) << GetParam().events;
}

INSTANTIATE_TEST_SUITE_P(
    Events, FailureRuleTable,
    testing::Values(
        // Four transmissions in all: r, r, two absorbed, r, then abandoned.
        RuleCase{"SilentModule", "TTTTTT", "rr..rx"}, RuleCase{"NakEveryTime", "NNNNNN", "rr..rx"},
        RuleCase{"MixedFailures", "NTNTNT", "rr..rx"}, RuleCase{"NakThenAck", "NA", "ra"},
        RuleCase{"AckClearsCounters",
                 "NNTA"
                 "TTTTTT",
                 "rr.a"
                 "rr..rx"},
        RuleCase{"AbandonClearsCounters",
                 "TTTTTT"
                 "TTTTTT",
                 "rr..rx"
                 "rr..rx"},
        // Three CANs resend at once without a retry; the 2nd and 3rd are
        // preceded by an ACK byte; the 4th counts like a NAK.
        RuleCase{"ThreeCans", "CCC", "rkk"},
        RuleCase{"FourthCanCountsRetry",
                 "CCCC"
                 "TTTTT",
                 "rkkk"
                 "r..rx"},
        RuleCase{"CansThenAbandon", "CCCCCCCCC", "rkkkkKKkx"},
        RuleCase{"OtherEventResetsCanRun",
                 "CCN"
                 "CCC",
                 "rkr"
                 "rkk"},
        RuleCase{"CanDuringHoldIsAbsorbed", "TTC", "rr."},
        RuleCase{"AckAfterCans",
                 "CCA"
                 "C",
                 "rka"
                 "r"}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(FailureRule, CountersFollowTheEvents)
{
  FailureRule rule;
  rule.OnFailure(FailureEvent::Can);
  rule.OnFailure(FailureEvent::Can);
  EXPECT_EQ(rule.CanCount(), 2);
  EXPECT_EQ(rule.Retries(), 0);
  rule.OnFailure(FailureEvent::Nak);
  EXPECT_EQ(rule.CanCount(), 0);
  EXPECT_EQ(rule.Retries(), 1);
  rule.OnFailure(FailureEvent::Timeout);
  rule.OnFailure(FailureEvent::Timeout);
  EXPECT_EQ(rule.Retries(), 2);
  EXPECT_EQ(rule.HoldRounds(), 1);
}

}  // namespace
