// Drift alerts end to end: maintenance's look backs and a health test's link margins go through
// the core's rules to the sender and a loopback receiver; an event only when a flag is newly set,
// with the rule, the figure before and now.
#include "alerts/alert_sender.h"
#include "health/alert_rules.h"
#include "tests/alerts/alert_receiver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;

LinkMarginResult Margin(uint8_t from, uint8_t to, int holdsTo, bool known, const char* outcome)
{
  LinkMarginResult m;
  m.nodeId = 5;
  m.from = from;
  m.to = to;
  m.known = known;
  m.holdsTo = holdsTo;
  m.outcome = outcome;
  return m;
}

TEST(AlertDrift, OnlyNewlySetFlagsArriveWithRuleAndFigures)
{
  struct Step {
    uint16_t node;                          // a look back at this node (0: margins instead)
    ResultsDrift drift;                     // what it found
    std::vector<LinkMarginResult> margins;  // a health test's directions
    const char* expected;                   // "rule old -> new" of the event, "" for none
  };
  const ResultsDrift perRising{"per-rising", "1 of 10 failed", "6 of 10 failed", "Drift: PER of node 005 rising"};
  const ResultsDrift nhFalling{"nh-falling", "9", "5", "Drift: NH of node 006 fell"};
  const ResultsDrift noise{"noise-floor", "-98 dBm", "-88 dBm", "Drift: noise floor at node 006's test rose"};
  const Step steps[] = {
      {5, perRising, {}, "per-rising 1 of 10 failed -> 6 of 10 failed"},
      {5, perRising, {}, ""},  // still set: said once
      {5, {}, {}, ""},         // cleared
      {5, perRising, {}, "per-rising 1 of 10 failed -> 6 of 10 failed"},
      {6, nhFalling, {}, "nh-falling 9 -> 5"},               // another node's flag
      {6, noise, {}, "noise-floor -98 dBm -> -88 dBm"},      // another rule
      {6, {"link-rssi", "-70 dBm", "-80 dBm", ""}, {}, ""},  // no text: no drift
      {0, {}, {Margin(1, 5, 6, true, "holds to -6 dB"), Margin(5, 1, 4, true, "holds to -4 dB")}, ""},  // first
      {0, {}, {Margin(1, 5, 4, true, "holds to -4 dB")}, ""},                                           // 2 dB lost
      {0, {}, {Margin(1, 5, -1, false, "not measured")}, ""},  // not known: not compared
      {0,
       {},
       {Margin(1, 5, 1, true, "holds to -1 dB"), Margin(5, 1, 4, true, "holds to -4 dB")},
       "link-margin holds to -4 dB -> holds to -1 dB"},
      {0, {}, {Margin(5, 1, -1, true, "fails at normal")}, "link-margin holds to -4 dB -> fails at normal"},
  };

  CAlertReceiver receiver;
  AlertSenderOptions options;
  options.urls = {receiver.Url()};
  options.site = "Site A";
  options.firstRetry = 20ms;
  options.lastRetry = 100ms;
  auto sender = std::make_shared<CAlertSender>();
  std::string error;
  ASSERT_TRUE(sender->Start(options, nullptr, error)) << error;
  AlertRules_Reset();
  Alerts_SetSink(sender);

  std::vector<std::string> expected;
  for (const Step& step : steps) {
    if (step.node != 0)
      AlertRules_Drift("C0FFEE01", step.node, step.drift);
    else
      AlertRules_LinkMargins("C0FFEE01", step.margins);
    if (*step.expected != '\0') expected.push_back(step.expected);
  }
  // Events arrive in order: once this one is in, every drift event raised before it is too.
  AlertEvent last;
  last.kind = ALERT_TEST_ENDED;
  last.text = "last";
  Alerts_Publish(last);
  ASSERT_TRUE(receiver.WaitTaken(expected.size() + 1));
  Alerts_SetSink(nullptr);
  sender->Stop();

  std::vector<std::string> got;
  for (const std::string& body : receiver.Taken()) {
    const nlohmann::json event = nlohmann::json::parse(body);
    if (event.at("event") != ALERT_DRIFT) continue;
    got.push_back(event.at("rule").get<std::string>() + " " + event.at("old").get<std::string>() + " -> " +
                  event.at("new").get<std::string>());
    EXPECT_EQ(event.at("home_id"), "C0FFEE01");
    EXPECT_EQ(event.at("node"), got.size() <= 2 ? 5 : (got.size() <= 4 ? 6 : 5)) << body;
    EXPECT_FALSE(event.at("text").get<std::string>().empty());
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(receiver.Taken().size(), expected.size() + 1);
  AlertRules_Reset();
}

// After a restart nothing is in memory: a direction's first measurement is compared with its
// newest stored one (asked once, only while alerts are on); one never stored raises nothing.
TEST(AlertDrift, LinkMarginBaselineFromTheStoreAfterARestart)
{
  int asked = 0;
  auto stored = [&](uint8_t from, uint8_t to) {
    ++asked;
    LinkMarginBefore before;
    before.known = from == 1 && to == 5;  // 5->1 was never stored
    before.holdsTo = 6;
    return before;
  };
  AlertRules_Reset();
  AlertRules_LinkMargins("C0FFEE01", {Margin(1, 5, 2, true, "holds to -2 dB")}, stored);
  EXPECT_EQ(asked, 0) << "no alert sink: the store is not asked";

  CAlertReceiver receiver;
  AlertSenderOptions options;
  options.urls = {receiver.Url()};
  auto sender = std::make_shared<CAlertSender>();
  std::string error;
  ASSERT_TRUE(sender->Start(options, nullptr, error)) << error;
  AlertRules_Reset();
  Alerts_SetSink(sender);
  AlertRules_LinkMargins("C0FFEE01",
                         {Margin(1, 5, 2, true, "holds to -2 dB"), Margin(5, 1, 0, true, "holds at normal"),
                          Margin(1, 6, 0, false, "not measured")},
                         stored);
  AlertRules_LinkMargins("C0FFEE01", {Margin(1, 5, 2, true, "holds to -2 dB")}, stored);  // in memory now
  AlertEvent last;
  last.kind = ALERT_TEST_ENDED;
  last.text = "last";
  Alerts_Publish(last);
  ASSERT_TRUE(receiver.WaitTaken(2));
  Alerts_SetSink(nullptr);
  sender->Stop();
  AlertRules_Reset();

  EXPECT_EQ(asked, 2) << "each known direction not in memory, once";
  ASSERT_EQ(receiver.Taken().size(), 2u);
  const nlohmann::json drift = nlohmann::json::parse(receiver.Taken()[0]);
  EXPECT_EQ(drift.at("rule"), "link-margin");
  EXPECT_EQ(drift.at("old"), "holds to -6 dB");
  EXPECT_EQ(drift.at("new"), "holds to -2 dB");
}

}  // namespace
