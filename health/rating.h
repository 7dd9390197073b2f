#pragma once
// Health rating: frame statistics, route analysis, the round rating and the
// power level check of a good round's last working route.
//
// The engine calls, per frame:  NetworkHealth_AccumulateFrame, NetworkHealth_AnalyseRoute;
// after the 10th frame:         NetworkHealth_EndRound, which ends in NetworkHealth_RoundDone
// (directly, or from the last link test's completion on the link's dispatcher
// thread or the timer worker).

#include <cstdint>

#include "health/context.h"

// Category texts; a record's nhs points at one of them (compare by identity).
extern const char HEALTH_CATEGORY_GREEN[];
extern const char HEALTH_CATEGORY_YELLOW[];
extern const char HEALTH_CATEGORY_RED[];
extern const char HEALTH_CATEGORY_FAILED[];

// Category text of an NH value: GREEN 8..10, YELLOW 4..7, RED 1..3, FAILED 0 or less.
const char* HealthCategory(int32_t nh);
// Node-list icon kind of a category text: 1 GREEN, 2 YELLOW, 3 RED, 4 FAILED, 0 none.
int HealthCategoryIconKind(const char* nhs);

// The round rating table: NH 0..10 from failed frames, route changes, frames and neighbours.
int32_t HealthRoundRating(int32_t per, int32_t rc, int32_t tries, int32_t neighborCount);

// Repeaters in a route: 1 + position of the last non-zero entry, 0 for a direct route.
int LastWorkingRouteHops(const LastWorkingRoute& route);

constexpr uint8_t HEALTH_LINK_TEST_POWER_LEVEL = 6;
constexpr int32_t HEALTH_LINK_TEST_FRAMES = 10;

// Power level support along a route of k repeaters: support[0] the controller,
// support[1..k] the repeaters, support[k + 1] the node under test.
struct RouteLinkPlan {
  LastWorkingRoute route{};
  int hops = 0;  // k
  uint8_t support[HEALTH_LWR_REPEATERS + 2] = {};
  uint8_t controllerId = 0;
  uint8_t dutId = 0;
  bool dutIsFlirs = false;
};
// True when every link has a supporting end; a FLiRS node under test must
// support the class itself.
bool RouteLinksSupportPowerLevel(const RouteLinkPlan& plan);
// Sender and receiver of link i (0..k) of the route.
struct RouteLinkEnds {
  uint8_t source = 0;
  uint8_t destination = 0;
};
RouteLinkEnds RouteLinkSender(const RouteLinkPlan& plan, int link);

// 1 when the node's command class list (from the node table) holds the class.
uint8_t NodeSupportsCommandClass(uint8_t nodeId, uint8_t commandClass);

void NetworkHealth_AccumulateFrame(NodeHealthRecord* record, int slot);
void NetworkHealth_AnalyseRoute(NodeHealthRecord* record, int slot, uint8_t print);
void NetworkHealth_RateRound(NodeHealthRecord* record);
void NetworkHealth_SetCategory(NodeHealthRecord* record);
// Classic nodes: rating and power level check; Long Range nodes: their rule
// (health/rating_long_range.h).
void NetworkHealth_EndRound(NodeHealthRecord* record);
// Keeps what the round measured and how its NH was set, before the next round clears it.
void NetworkHealth_KeepRoundResult(NodeHealthRecord* record, uint8_t powerCheck);
// Completion of one link test of the route.
void NetworkHealth_LinkTestDone(PowerLevelTestResult result);
// Abandons the round's link tests: the pending power level test ends without a
// result and nothing of it reaches the round.
void NetworkHealth_AbandonLinkTests();

class CPowerLevelLink;
class CTimerManager;
// Link and timer service the link tests use (tests); null link: the program's
// Serial API link and timer service.
void NetworkHealth_SetLinkTestLink(CPowerLevelLink* link, CTimerManager* timers);
// The link and timer service set there (null: the program's).
void NetworkHealth_LinkTestLink(CPowerLevelLink*& link, CTimerManager*& timers);
