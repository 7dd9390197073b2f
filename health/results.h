// What the core measured, published as plain values to whoever keeps results
// (the results store). The core never depends on the keeper: it calls the
// Results_* functions below, which do nothing while no sink is installed.
//
//   Results_SetSink(store);          // program start-up; nullptr removes it
//   Results_HealthRunBegan(...);     // health engine, sweeps, maintenance publish
//
// Threads: publishers call from any thread (command thread, the link's
// dispatcher, the timer worker). A sink must return at once: it copies the
// values and does its slow work (disk) elsewhere. Calls arrive in the order the
// publishers make them; one health test runs at a time, so the node results
// between a began and an ended belong to that test.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "health/context.h"
#include "health/link_margin.h"
#include "health/signal.h"
#include "link/node_id.h"

// A network: home ID as 8 upper-case hex digits and the controller's node ID.
struct ResultsNetwork {
  std::string homeId;
  uint8_t controllerNodeId = 0;
  bool operator==(const ResultsNetwork& other) const = default;
};

struct HealthRunStart {
  ResultsNetwork network;
  int32_t mode = HEALTH_TEST_MODE_IDLE;  // HEALTH_TEST_MODE_FULL / _SINGLE / _MAINTENANCE
  uint8_t repeaterCount = 0;
  std::time_t startedAt = 0;
  bool haveBackgroundRssi = false;  // asked at the test's start and answered
  BackgroundRssi backgroundRssi;
  std::string key;  // the run's key (services/run_key.h); empty: the keeper makes one
};

// A route seen during a node's test, with the number of frames that used it.
struct ResultsRoute {
  LastWorkingRoute route{};
  int32_t frames = 0;
};

// A link's radio figures over a node's test frames (health/signal.h).
struct ResultsSignalLink {
  uint8_t nearNode = 0;
  uint8_t farNode = 0;
  int32_t samples = 0;  // forward ACK RSSI samples kept
  SignalLinkSummary summary;
};
// A node's radio figures; reports 0: its frames came without them.
struct ResultsSignal {
  int32_t reports = 0;
  int32_t unusable = 0;
  bool txPowerKnown = false;
  int32_t txPowerDbm = 0;
  bool channelKnown = false;
  int32_t channel = 0;
  bool routeKnown = false;
  std::vector<uint8_t> repeaters;  // of the latest route reported
  std::vector<ResultsSignalLink> links;
};

// One direction of a link searched for its margin (link-test, link-survey, the
// health test with both directions of its route's links).
struct LinkMarginResult {
  uint8_t nodeId = 0;  // the node whose route it is (health test); 0 otherwise
  uint8_t from = 0;
  uint8_t to = 0;
  bool known = false;     // the search ran to its end
  int32_t holdsTo = 0;    // dB below normal power held; -1: lost at normal power
  int32_t frames = 0;     // per level
  bool cutShort = false;  // stopped before its search ended
  std::string outcome;    // "holds to -5 dB", "holds at normal", "fails at normal", "not measured", ...
  std::string line;       // "Link 001->005: holds to -5 dB (10/10 at -5, 0/10 at -6)"
};

// A Long Range node's radio figures over its test frames, both directions of its
// one link with the controller (health/rating_long_range.h).
struct ResultsLongRange {
  uint8_t controllerNodeId = 0;  // the link's near end
  int32_t withoutReverse = 0;    // reports without the node's own figures
  int32_t forwardSamples = 0;    // our ACK RSSI samples kept
  int32_t reverseSamples = 0;    // the node's RSSI samples kept
  SignalLinkSummary summary;     // forward: we hear the node; reverse: the node hears us
  bool nodeTxPowerKnown = false;
  int32_t nodeTxPowerDbm = 0;  // the node's TX power for its ACK, latest
};

// One node's finished health test: what the report shows for it, and the
// routes of every round.
struct HealthNodeResult {
  NodeId nodeId = 0;       // classic or Long Range
  bool longRange = false;  // tested direct with the Long Range rule: no routes, no neighbours
  std::time_t testedAt = 0;
  int32_t nh = 0;
  int32_t nhBeforePowerTest = 0;
  std::string category;  // GREEN / YELLOW / RED / FAILED, empty when never rated
  int32_t nhRound[HEALTH_ROUNDS_PER_TEST] = {};
  int32_t nhRoundBeforePowerTest[HEALTH_ROUNDS_PER_TEST] = {};
  int32_t tries = 0;
  int32_t per = 0;
  int32_t rc = 0;
  int32_t uniqueLwr = 0;
  double avgLatency = 0;
  bool transmitTimes = false;  // minLatency/maxLatency measured (a frame got through)
  int32_t minLatency = 0;
  int32_t maxLatency = 0;
  bool controllerAdded = false;
  std::vector<uint8_t> neighbors;
  std::vector<TestFrameResult> frames;      // the last round's frames
  std::vector<PowerLevelTestResult> links;  // link results of the power level check
  std::vector<ResultsRoute> routes;         // distinct routes of all rounds, most used first
  ResultsSignal signal;
  std::vector<LinkMarginResult> margins;  // both directions of its route's links, when searched
  ResultsLongRange lr;                    // Long Range nodes (signal.reports and .unusable count their reports)
};

// One node of a sweep (ping, version, rediscovery) or one link of a power level
// test, a power level manager run or a repeater check.
struct SweepNodeResult {
  NodeId nodeId = 0;       // classic or Long Range
  std::string outcome;     // "ok", "failed", "no report", ...
  int32_t latencyMs = -1;  // -1: not measured
  std::string detail;      // versions, pass number, ...
  // VERSION sweep: the numbers of the node's report (versionReported false: none came).
  bool versionReported = false;
  uint8_t libraryType = 0;
  std::string protocolVersion;     // "MM.mm"
  std::string applicationVersion;  // "MM.mm"
};
struct LinkTestResult {
  PowerLevelTestResult result{};
  int32_t code = -1;  // power level manager result code, -1 for a plain test
};
struct SweepResult {
  ResultsNetwork network;
  std::string
      kind;  // "ping", "version", "rediscovery", "flagged-rediscovery", "power-test", "power-manager", "repeater"
  std::time_t startedAt = 0;
  std::time_t endedAt = 0;
  std::string ending;  // "completed", "stopped", ...
  std::vector<SweepNodeResult> nodes;
  std::vector<LinkTestResult> links;
  std::vector<LinkMarginResult> margins;  // link-test and link-survey: each direction searched
};

struct MaintenanceSample {
  ResultsNetwork network;
  std::time_t at = 0;
  NodeId nodeId = 0;  // classic or Long Range
  bool failed = false;
  int32_t latencyMs = 0;
  int32_t nh = 0;
  int32_t per = 0;
  int32_t rc = 0;
  std::string category;
  bool haveBackgroundRssi = false;  // asked with this sample and answered
  BackgroundRssi backgroundRssi;
};
struct MaintenanceNote {
  ResultsNetwork network;
  std::time_t at = 0;
  NodeId nodeId = 0;  // 0: no node
  std::string kind;   // "state", "alert"
  std::string text;
};

struct NodeListEntry {
  NodeId nodeId = 0;  // classic or Long Range
  std::string type;   // generic device class name
  bool listening = false;
  bool flirs = false;
};

// A drift the look back found: the rule ("per-rising", "nh-falling", "noise-floor",
// "link-rssi"), the figure before and now as shown to people, and the note's text.
struct ResultsDrift {
  std::string rule;
  std::string oldValue;
  std::string newValue;
  std::string text;  // empty: no drift
};

class IResultsSink {
 public:
  virtual ~IResultsSink() = default;
  virtual void HealthRunBegan(const HealthRunStart& start) = 0;
  virtual void HealthNodeTested(const HealthNodeResult& node) = 0;
  // ending: "completed", "stopped", "port lost", "program ended".
  virtual void HealthRunEnded(const std::string& ending, std::time_t endedAt) = 0;
  virtual void SweepFinished(const SweepResult& sweep) = 0;
  // key: the session's run key (services/run_key.h); empty: the keeper makes one.
  virtual void MaintenanceStarted(const ResultsNetwork& network, std::time_t at, const std::string& key = "") = 0;
  virtual void MaintenanceSampled(const MaintenanceSample& sample) = 0;
  virtual void MaintenanceNoted(const MaintenanceNote& note) = 0;
  virtual void MaintenanceEnded(std::time_t at) = 0;
  virtual void NodeListRead(const ResultsNetwork& network, const std::vector<NodeListEntry>& nodes,
                            std::time_t at) = 0;
  // A look back for maintenance: a drift of the node (text empty: none). Called
  // on the command thread; may read the disk.
  virtual ResultsDrift DriftNote(const ResultsNetwork& network, NodeId nodeId, std::time_t now) = 0;
  // The newest stored measurement of the direction from->to whose search ran to its end
  // (known false: none, or no store to ask). Called on the thread that searches; may read the disk.
  virtual LinkMarginBefore LastLinkMargin(const ResultsNetwork& network, uint8_t from, uint8_t to)
  {
    (void)network, (void)from, (void)to;
    return {};
  }
};

void Results_SetSink(std::shared_ptr<IResultsSink> sink);
std::shared_ptr<IResultsSink> Results_Sink();

// The network of a context (home ID and controller node ID).
ResultsNetwork Results_Network(const NetworkHealthContext& context);
// A node's finished test as published (routes from Results_RoundFinished).
HealthNodeResult Results_NodeResult(const NodeHealthRecord& record);
// A node's radio figures as published.
ResultsSignal Results_Signal(const NodeSignalFigures& figures);
// A Long Range node's figures as published (controllerNodeId left 0).
ResultsLongRange Results_LongRange(const LongRangeFigures& figures);

// Publishing helpers for the core (each a no-op without a sink).
void Results_HealthRunBegan(const NetworkHealthContext& context, int32_t mode);
// Counts the routes of the round just rated (before the next round clears them).
void Results_RoundFinished(const NodeHealthRecord& record);
void Results_HealthNodeTested(const NodeHealthRecord& record);
// A direction's figures as stored.
LinkMarginResult Results_LinkMargin(const LinkDirectionResult& r, uint8_t nodeId = 0);
// The drift line of a direction just searched against its previous stored measurement
// (LinkMargin_DriftLine; empty without a sink, a context or a drift). Ask before the
// direction itself is published.
std::string Results_LinkDriftLine(const LinkDirectionResult& r);
void Results_HealthRunEnded(const std::string& ending);
void Results_SweepFinished(const SweepResult& sweep);
// The node list of the network read last (every node the node table names).
void Results_NodeListRead(const NetworkHealthContext& context);

// Maintenance: the session, each sample (after the node's recalculation), state
// changes and alerts, and the store's look back at a node (empty: nothing found).
void Results_MaintenanceStarted(const NetworkHealthContext& context);
void Results_MaintenanceSampled(const NetworkHealthContext& context, const NodeHealthRecord& record);
void Results_MaintenanceNoted(const NetworkHealthContext& context, NodeId nodeId, const char* kind,
                              const std::string& text);
void Results_MaintenanceEnded();
ResultsDrift Results_DriftNote(const NetworkHealthContext& context, NodeId nodeId);
