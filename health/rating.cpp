/*
 * Rates one round of a classic node's health test. For a good rating, it then checks the round's
 * last working route link by link with power level tests. Frames pass through
 * NetworkHealth_AccumulateFrame and NetworkHealth_AnalyseRoute. NetworkHealth_EndRound rates the
 * round and either ends it at once or starts the first link test. Each completion comes back to
 * NetworkHealth_LinkTestDone, which starts the next link or gives the verdict and ends the round.
 * The route under test lives in one LinkTestState, guarded by its mutex, with one link test
 * outstanding at a time.
 */
#include "health/rating.h"

#include <cstring>
#include <mutex>

#include "health/engine.h"
#include "health/powerlevel.h"
#include "health/powerlevel_link.h"
#include "health/rating_long_range.h"
#include "health/report.h"
#include "link/serialapi.h"
#include "services/logging.h"

// Callers compare a record's nhs with these arrays by address, so their identity matters and not
// only their text.
const char HEALTH_CATEGORY_GREEN[] = "GREEN";
const char HEALTH_CATEGORY_YELLOW[] = "YELLOW";
const char HEALTH_CATEGORY_RED[] = "RED";
const char HEALTH_CATEGORY_FAILED[] = "FAILED";

namespace {

// Turns a route's speed code into text; any code other than 1..3 shows as Auto.
const char* SpeedText(uint8_t speed)
{
  switch (speed) {
    case 3: return "100k";
    case 2: return "40k";
    case 1: return "9.6k";
    default: return "Auto";
  }
}

// Link tests of one round's route; one link test is outstanding at a time.
struct LinkTestState {
  std::mutex mutex;
  // The record whose route is under test. It is null when no round holds link tests, which makes a
  // late completion do nothing.
  NodeHealthRecord* record = nullptr;
  RouteLinkPlan plan;
  // The link the outstanding test covers: 0 is the controller's link and k the link to the node
  // under test.
  int linkIndex = 0;
  bool testedOk[HEALTH_LWR_LINKS] = {};  // link ended with status 17 in this round
  CPowerLevelLink* link = nullptr;       // null: the program's Serial API link
  CTimerManager* timers = nullptr;
};

LinkTestState& LinkTests()
{
  static LinkTestState state;
  return state;
}

// Starts the test of link `index`; false when it could not be started.
bool StartLinkTest(const RouteLinkPlan& plan, int index)
{
  // Only one power level test can be outstanding. A busy tester is a failed start, and the caller
  // rates that like a failed link.
  if (PowerLevelTest_Pending()) {
    LogPrint("PowerLevel Test not executed - another power level test is in progress");
    return false;
  }
  // The end that supports power level sends the frames; see RouteLinkSender.
  RouteLinkEnds ends = RouteLinkSender(plan, index);
  PowerLevelTest_Setup(plan.controllerId, ends.source, ends.destination, HEALTH_LINK_TEST_POWER_LEVEL,
                       HEALTH_LINK_TEST_FRAMES, 0);
  // Registers NetworkHealth_LinkTestDone to receive the result; the shared state is already set by
  // then.
  PowerLevelTest_Set(NetworkHealth_LinkTestDone);
  return true;
}

void InitLinkTests()
{
  LinkTestState& s = LinkTests();
  CPowerLevelLink* link;
  CTimerManager* timers;
  {
    // Copied under the lock and used outside it, so initialisation never runs while the mutex is
    // held.
    std::lock_guard lock(s.mutex);
    link = s.link;
    timers = s.timers;
  }
  if (link)
    PowerLevelTest_InitWith(link, timers);
  else
    PowerLevelTest_Init(&TheSerialAPI());
}

// Route verdict after the last link test: every link of the route must have
// carried all frames in this round. A link whose test failed or never ran in
// this round counts as failed, whatever an earlier round left in linkAckCount.
bool RoutePassed(const NodeHealthRecord& record, const LastWorkingRoute& route, const bool* testedOk, int32_t frames)
{
  for (int i = 0; i < HEALTH_LWR_LINKS; ++i) {
    // Links after the route's last repeater are not part of it. E.g. with repeaters {5, 0, 0, 0},
    // links 0 and 1 are checked and links 2 and 3 are skipped.
    if (i > 0 && route.repeaters[i - 1] == 0) continue;
    // Every frame must be acknowledged; an ack count below frames fails the route.
    if (!testedOk[i] || record.linkAckCount[i] != frames) return false;
  }
  return true;
}

}  // namespace

void NetworkHealth_KeepRoundResult(NodeHealthRecord* record, uint8_t powerCheck)
{
  // A round outside the kept table is rated but not kept.
  if (record->round < 0 || record->round >= HEALTH_ROUNDS_PER_TEST) return;
  RoundResult& kept = record->roundResults[record->round];
  kept.measured = 1;
  kept.tries = record->tries;
  kept.per = record->per;
  kept.rc = record->rc;
  kept.neighborCount = record->neighborCount;
  // The route of the round's last frame, which is the route the power level check used.
  kept.route = record->frames[HEALTH_FRAMES_PER_ROUND - 1].lwr;
  kept.powerCheck = powerCheck;
  kept.nhBeforePowerTest = record->nhBeforePowerTest;
  kept.nh = record->nh;
  std::memcpy(kept.linkResult, record->linkResult, sizeof kept.linkResult);
}

void NetworkHealth_SetLinkTestLink(CPowerLevelLink* link, CTimerManager* timers)
{
  LinkTestState& s = LinkTests();
  std::lock_guard lock(s.mutex);
  s.link = link;
  s.timers = timers;
}

void NetworkHealth_LinkTestLink(CPowerLevelLink*& link, CTimerManager*& timers)
{
  LinkTestState& s = LinkTests();
  std::lock_guard lock(s.mutex);
  link = s.link;
  timers = s.timers;
}

const char* HealthCategory(int32_t nh)
{
  // Bands, e.g. 9 is GREEN, 5 YELLOW, 2 RED and 0 FAILED.
  if (nh > 7) return HEALTH_CATEGORY_GREEN;
  if (nh > 3) return HEALTH_CATEGORY_YELLOW;
  if (nh > 0) return HEALTH_CATEGORY_RED;
  return HEALTH_CATEGORY_FAILED;
}

int HealthCategoryIconKind(const char* nhs)
{
  // Pointer comparison: a copy holding the same letters gives 0.
  if (nhs == HEALTH_CATEGORY_GREEN) return 1;
  if (nhs == HEALTH_CATEGORY_YELLOW) return 2;
  if (nhs == HEALTH_CATEGORY_RED) return 3;
  if (nhs == HEALTH_CATEGORY_FAILED) return 4;
  return 0;
}

int32_t HealthRoundRating(int32_t per, int32_t rc, int32_t tries, int32_t neighborCount)
{
  // Checked in order and the first match wins. Every frame lost gives 0, which includes no frame
  // tried and none lost. Then come lost frames, then route changes, then neighbours. E.g. per 0,
  // rc 1, tries 10 and 4 neighbours give 9; the same with 2 neighbours gives 8.
  if (per == tries) return 0;
  if (per >= 3) return 1;
  if (per == 2) return 2;
  if (per == 1) return 3;
  if (rc >= 5) return 4;
  if (rc >= 2) return 5;
  if (neighborCount > 2) return rc == 0 ? 10 : 9;
  return 8;
}

int LastWorkingRouteHops(const LastWorkingRoute& route)
{
  // Scans from the end, so a zero before a later repeater does not shorten the count; {3, 7, 0, 0}
  // gives 2.
  for (int i = HEALTH_LWR_REPEATERS - 1; i >= 0; --i)
    if (route.repeaters[i] != 0) return i + 1;
  return 0;
}

bool RouteLinksSupportPowerLevel(const RouteLinkPlan& plan)
{
  // Link i runs between support[i] and support[i + 1], and one supporting end is enough. E.g. one
  // repeater with support {1, 0, 1}: link 0 has the controller and link 1 the node under test.
  for (int i = 0; i <= plan.hops; ++i)
    if (!plan.support[i] && !plan.support[i + 1]) return false;
  // A FLiRS node under test sends its own link's frames, so it must support the class itself.
  if (plan.dutIsFlirs) return plan.support[plan.hops + 1] != 0;
  return true;
}

RouteLinkEnds RouteLinkSender(const RouteLinkPlan& plan, int link)
{
  const uint8_t* rep = plan.route.repeaters;
  const uint8_t* s = plan.support;
  // Link 0 runs from the controller to the first repeater, or to the node under test on a direct
  // route. The supporting end sends, and the controller sends when both ends support the class.
  if (link <= 0) {
    if (plan.hops >= 1) {
      if (s[0]) return {plan.controllerId, rep[0]};
      return {rep[0], plan.controllerId};
    }
    // On a direct route, a FLiRS node under test is always the sender.
    if (s[0] && !plan.dutIsFlirs) return {plan.controllerId, plan.dutId};
    return {plan.dutId, plan.controllerId};
  }
  // A middle link: support[link] belongs to repeater link - 1, which sends when it supports the
  // class.
  if (link < HEALTH_LWR_REPEATERS && rep[link] != 0) {
    if (s[link]) return {rep[link - 1], rep[link]};
    return {rep[link], rep[link - 1]};
  }
  // The last link, between the last repeater and the node under test; the node sends when it
  // supports the class.
  uint8_t last = rep[link - 1];
  if (s[plan.hops + 1]) return {plan.dutId, last};
  return {last, plan.dutId};
}

uint8_t NodeSupportsCommandClass(uint8_t nodeId, uint8_t commandClass)
{
  // A node id outside 1..HEALTH_MAX_NODES, or no context, gives 0.
  if (!NetworkHealth_Context() || nodeId < 1 || nodeId > HEALTH_MAX_NODES) return 0;
  const uint8_t* classes = NetworkHealth_CommandClasses(nodeId);
  if (!classes) return 0;
  // The list ends at its first 0 or after HEALTH_COMMAND_CLASS_LEN entries.
  for (int i = 0; i < HEALTH_COMMAND_CLASS_LEN && classes[i] != 0; ++i)
    if (classes[i] == commandClass) return 1;
  return 0;
}

void NetworkHealth_AccumulateFrame(NodeHealthRecord* record, int slot)
{
  if (!record || slot < 0 || slot >= HEALTH_FRAMES_PER_ROUND) return;
  const TestFrameResult& frame = record->frames[slot];
  // Failed frames count in per and stay out of the minimum and maximum latency.
  if (frame.failed) {
    record->per += 1;
  } else {
    if (frame.latency < record->minLatency) record->minLatency = frame.latency;
    if (frame.latency > record->maxLatency) record->maxLatency = frame.latency;
  }
  // A running mean over slots 0..slot, failed frames included, so it needs the slots to come in
  // order. E.g. a mean of 20 over slots 0 and 1, then slot 2 at 50 ms, gives (50 + 2 * 20) / 3 =
  // 30.
  record->avgLatency = (frame.latency + slot * record->avgLatency) / (slot + 1);
}

void NetworkHealth_AnalyseRoute(NodeHealthRecord* record, int slot, uint8_t print)
{
  if (!record || slot < 0) return;
  if (slot >= HEALTH_FRAMES_PER_ROUND) {
    LogPrint("Node %03u test %03u NOT valid - Only test 000..%03u", record->nodeId, slot,
             HEALTH_FRAMES_PER_ROUND - 1);
    return;
  }
  TestFrameResult& frame = record->frames[slot];
  if (slot > 0) {
    const TestFrameResult& previous = record->frames[slot - 1];
    // A failed frame never counts as a new route. Otherwise a frame is unique when no earlier
    // frame of the round had the same route.
    bool repeat = frame.failed != 0;
    for (int j = 0; j < slot && !repeat; ++j)
      if (record->frames[j].lwr == frame.lwr) repeat = true;
    if (repeat) {
      frame.uniqueLwr = 0;
    } else {
      frame.uniqueLwr = 1;
      record->uniqueLwr += 1;
    }
    frame.routeChanged = 0;
    // Only a rise above routeChangeThreshold counts: with threshold 30, 40 ms then 80 ms is a
    // change, but 80 ms then 40 ms is not.
    bool latencyJump =
        frame.latency > previous.latency && frame.latency - previous.latency > record->routeChangeThreshold;
    if (!(frame.lwr == previous.lwr) || latencyJump) {
      record->rc += 1;
      frame.routeChanged = 1;
      // A route change is always logged, even when print was off.
      print = 1;
    }
    if (print)
      LogPrint("Route quality - %s (%li), uniq LWR %s", frame.routeChanged ? "Change" : "Stable",
               static_cast<long>(frame.latency - previous.latency), frame.uniqueLwr ? "TRUE" : "FALSE");
  } else if (print) {
    // Slot 0 sets its unique flag and the record's count only when printing.
    frame.uniqueLwr = 1;
    record->uniqueLwr = 1;
    LogPrint("Route quality - %s (%li), uniq LWR TRUE", frame.routeChanged ? "Change" : "Stable", 0L);
  }
  if (!print) return;
  LogPrint("Node %03u test %03u %s... Latency %li ms", record->nodeId, slot, frame.failed ? "Failed" : "Success",
           static_cast<long>(frame.latency));
  LogPrint("Node %03u LWR - %s [0x%02X, 0x%02X, 0x%02X, 0x%02X at %s]", record->nodeId,
           frame.lwrFound ? "FOUND" : "NONE", frame.lwr.repeaters[0], frame.lwr.repeaters[1], frame.lwr.repeaters[2],
           frame.lwr.repeaters[3], SpeedText(frame.lwr.speed));
}

void NetworkHealth_RateRound(NodeHealthRecord* record)
{
  if (!record) return;
  record->nh = HealthRoundRating(record->per, record->rc, record->tries, record->neighborCount);
  NetworkHealth_SetCategory(record);
}

void NetworkHealth_SetCategory(NodeHealthRecord* record)
{
  if (!record) return;
  record->nhs = HealthCategory(record->nh);
  PendingIconNode = record->nodeId;
}

void NetworkHealth_EndRound(NodeHealthRecord* record)
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (!record) return;
  if (IsLongRangeNodeId(record->nodeId)) {
    NetworkHealth_EndLongRangeRound(record);
    return;
  }
  NetworkHealth_RateRound(record);

  RouteLinkPlan plan;
  // The checked route is the last frame's route; k repeaters give k + 1 links.
  plan.route = record->frames[HEALTH_FRAMES_PER_ROUND - 1].lwr;
  plan.hops = LastWorkingRouteHops(plan.route);
  plan.controllerId = context ? context->controllerNodeId : 0;
  plan.dutId = record->nodeId;
  plan.dutIsFlirs = context && record->nodeId >= 1 && record->nodeId <= HEALTH_MAX_NODES &&
                    context->flirsFlags[record->nodeId - 1] != 0;
  // support[0] is the controller, support[1..k] are the repeaters and support[k + 1] is the node
  // under test.
  plan.support[0] = context ? context->powerLevelSupported : 0;
  for (int j = 1; j <= plan.hops; ++j)
    plan.support[j] = NodeSupportsCommandClass(plan.route.repeaters[j - 1], COMMAND_CLASS_POWERLEVEL);
  plan.support[plan.hops + 1] = NodeSupportsCommandClass(record->nodeId, COMMAND_CLASS_POWERLEVEL);
  bool supported = RouteLinksSupportPowerLevel(plan);

  // Saved before a failed check can lower nh.
  record->nhBeforePowerTest = record->nh;
  if (record->round >= 0 && record->round < HEALTH_ROUNDS_PER_TEST)
    record->nhRoundBeforePowerTest[record->round] = record->nh;

  // Only GREEN rounds, 8 or more, get the link check, and the check can only lower nh.
  if (supported && record->nh >= 8) {
    LinkTestState& s = LinkTests();
    {
      std::lock_guard lock(s.mutex);
      // Set before the test starts, so the completion finds this record and plan.
      s.record = record;
      s.plan = plan;
      s.linkIndex = 0;
      for (bool& ok : s.testedOk) ok = false;
    }
    InitLinkTests();
    // Once a test has started, the round ends later in NetworkHealth_LinkTestDone and not here.
    if (StartLinkTest(plan, 0)) return;
    // Not started: judged like a link test that failed.
    if (record->nh >= 9)
      record->nh = 7;
    else if (record->nh == 8)
      record->nh = 6;
    // A failed start costs the same as a failed check: 9 or 10 drop to 7 and 8 drops to 6, both
    // YELLOW.
    NetworkHealth_SetCategory(record);
    NetworkHealth_KeepRoundResult(record, HEALTH_POWER_CHECK_NOT_STARTED);
  } else if (!supported) {
    LogPrint("PowerLevel Test not executed - One node in every link");
    LogPrint(" in LWR must support PowerLevel Command Class");
    NetworkHealth_KeepRoundResult(record, HEALTH_POWER_CHECK_UNSUPPORTED);
  } else {
    NetworkHealth_KeepRoundResult(record, HEALTH_POWER_CHECK_NOT_NEEDED);
  }
  // Reached on every path that started no link test.
  NetworkHealth_RoundDone();
}

void NetworkHealth_AbandonLinkTests()
{
  LinkTestState& s = LinkTests();
  bool held;
  {
    std::lock_guard lock(s.mutex);
    // Clearing the record makes any completion still under way return without touching the round.
    held = s.record != nullptr;
    s.record = nullptr;
  }
  if (held) PowerLevelTest_Cancel();
}

void NetworkHealth_LinkTestDone(PowerLevelTestResult result)
{
  LinkTestState& s = LinkTests();
  NodeHealthRecord* record;
  RouteLinkPlan plan;
  int index;
  {
    std::lock_guard lock(s.mutex);
    record = s.record;
    plan = s.plan;
    index = s.linkIndex;
  }
  // An abandoned round, or no context, drops the result.
  if (!NetworkHealth_Context() || !record) return;
  NetworkHealth_NotifyProgress();

  // Every link's result is kept, failed ones too.
  if (index < HEALTH_LWR_LINKS) record->linkResult[index] = result;
  NetworkHealth_PrintLinkResult(result);

  bool next = false;
  if (result.status == POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES) {
    if (index < HEALTH_LWR_LINKS) {
      // Only the low byte of the acknowledged count is kept.
      record->linkAckCount[index] = static_cast<uint8_t>(result.acknowledged & 0xFF);
      std::lock_guard lock(s.mutex);
      s.testedOk[index] = true;
    }
    // Advances only while repeater index exists. With repeaters {5, 9, 0, 0}, link 0 leads to 1, 1
    // leads to 2, and link 2 is the last. A failed link ends the check at once.
    if (index < HEALTH_LWR_REPEATERS && plan.route.repeaters[index] != 0) {
      index += 1;
      next = true;
    }
  }
  if (next) {
    {
      std::lock_guard lock(s.mutex);
      s.linkIndex = index;
    }
    // If the next test cannot start, control falls through: that link stays untested and the route
    // fails.
    if (StartLinkTest(plan, index)) return;
  }

  bool testedOk[HEALTH_LWR_LINKS];
  {
    std::lock_guard lock(s.mutex);
    for (int i = 0; i < HEALTH_LWR_LINKS; ++i) testedOk[i] = s.testedOk[i];
    // Cleared before the verdict so that no later completion acts on this round.
    s.record = nullptr;
  }
  // The acknowledged counts are compared with the frame count of the last result.
  const bool passed = RoutePassed(*record, plan.route, testedOk, result.frames);
  if (!passed) {
    if (record->nh >= 9)
      record->nh = 7;
    else if (record->nh == 8)
      record->nh = 6;
    // A failed route gets the same drop as a failed start: 9 or 10 to 7, and 8 to 6.
    NetworkHealth_SetCategory(record);
  }
  NetworkHealth_KeepRoundResult(record, passed ? HEALTH_POWER_CHECK_PASSED : HEALTH_POWER_CHECK_FAILED);
  NetworkHealth_RoundDone();
}
