/*
 * Turns health-test ratings, maintenance samples, notes, look-backs and link-margin measurements
 * into AlertEvents for Alerts_Publish. Memory per node and per direction (the last category, the
 * last drift rule, the last margin) lives in the maps below behind one mutex. Each entry point
 * compares what it is given with what was seen before and raises an alert only on a change.
 * AlertRules_RunBegan and AlertRules_MaintenanceRun set the run keys later events carry, and
 * AlertRules_RunEnded reports the counts AlertRules_NodeRated gathered since the last RunBegan.
 */
#include "health/alert_rules.h"

#include "health/context.h"
#include "health/link_margin.h"
#include "services/alert_sink.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

// Guards every variable below; each of them is read and written only while it is held.
std::mutex rulesLock;
std::map<uint16_t, std::string> lastCategory;                        // per node, as last rated or sampled
std::map<uint16_t, std::string> driftFlag;                           // per node, the rule its last look back found
std::map<std::pair<uint8_t, uint8_t>, LinkMarginResult> lastMargin;  // per direction, the last known
// Cleared only by AlertRules_RunBegan, not by AlertRules_Reset; it also counts categories Rank
// does not know, which event.counts carries but the end text leaves out.
std::map<std::string, int> runCounts;                                // the running test's nodes per category
int runMode = 0;                                                     // HEALTH_TEST_MODE_* of the running test
std::string healthRun;       // key of the running health test's stored run (empty: not stored)
std::string maintenanceRun;  // key of the maintenance session's stored run (empty: none)

// 0 best; FAILED worst; an unknown category is not ranked (-1).
int Rank(const std::string& category)
{
  if (category == "GREEN") return 0;
  if (category == "YELLOW") return 1;
  if (category == "RED") return 2;
  if (category == "FAILED") return 3;
  return -1;
}

std::string NodeText(uint16_t node)
{
  char text[16];
  std::snprintf(text, sizeof text, "node %s", FormatNodeId(node).c_str());
  return text;
}

// The alert for a node whose category moved from `before` to `now` (kind empty: none).
AlertEvent Change(const std::string& homeId, uint16_t node, const std::string& before, const std::string& now)
{
  AlertEvent event;
  const int from = Rank(before);
  const int to = Rank(now);
  // No alert when either side is unranked or nothing changed. Example: YELLOW to RED ranks 1 to 2
  // and gives ALERT_CATEGORY_WORSE, "node … YELLOW -> RED".
  if (to < 0 || from < 0 || from == to) return event;
  if (now == "FAILED") {
    event.kind = ALERT_NODE_FAILED;
    event.text = NodeText(node) + " FAILED (was " + before + ")";
  } else if (before == "FAILED") {
    event.kind = ALERT_NODE_BACK;
    event.text = NodeText(node) + " back (" + now + ", was FAILED)";
  } else if (to > from) {
    event.kind = ALERT_CATEGORY_WORSE;
    event.text = NodeText(node) + " " + before + " -> " + now;
  } else {
    return event;
  }
  event.homeId = homeId;
  event.node = node;
  event.oldValue = before;
  event.newValue = now;
  event.rule = "category";
  return event;
}

// `run`: the key of the stored run that rated it (a health test's or maintenance's).
void Moved(const std::string& homeId, uint16_t node, const std::string& category, const std::string& run)
{
  // An unranked category neither alerts nor replaces the node's remembered one.
  if (Rank(category) < 0) return;
  AlertEvent event;
  {
    std::lock_guard<std::mutex> guard(rulesLock);
    auto known = lastCategory.find(node);
    // A node's first category is only remembered; an alert needs a previous one to compare with.
    if (known != lastCategory.end()) event = Change(homeId, node, known->second, category);
    lastCategory[node] = category;
    event.run = run;
  }
  // Published after the guard is released, so rulesLock is not held while the sink runs.
  if (!event.kind.empty()) Alerts_Publish(std::move(event));
}

}  // namespace

void AlertRules_RunBegan(int mode, const std::string& runKey)
{
  std::lock_guard<std::mutex> guard(rulesLock);
  runCounts.clear();
  runMode = mode;
  healthRun = runKey;
}

void AlertRules_MaintenanceRun(const std::string& runKey)
{
  std::lock_guard<std::mutex> guard(rulesLock);
  maintenanceRun = runKey;
}

void AlertRules_NodeRated(const std::string& homeId, uint16_t node, const std::string& category)
{
  std::string run;
  {
    std::lock_guard<std::mutex> guard(rulesLock);
    if (!category.empty()) runCounts[category] += 1;
    // Copied under the lock because Moved takes rulesLock itself and std::mutex is not recursive.
    run = healthRun;
  }
  Moved(homeId, node, category, run);
}

void AlertRules_RunEnded(const std::string& homeId, const std::string& ending)
{
  AlertEvent event;
  event.kind = ALERT_TEST_ENDED;
  event.homeId = homeId;
  event.newValue = ending;
  event.rule = "health test";
  {
    std::lock_guard<std::mutex> guard(rulesLock);
    event.run = healthRun;
    // The key is spent even in maintenance mode, so later ratings carry no run key until the next
    // RunBegan.
    healthRun.clear();
    if (runMode == HEALTH_TEST_MODE_MAINTENANCE) return;  // maintenance's re-test of a node
    event.counts = runCounts;
  }
  event.text = "Health test ended (" + ending + "):";
  // All four categories are listed, missing ones as 0: counts {GREEN: 3, RED: 1} add " GREEN 3
  // YELLOW 0 RED 1 FAILED 0".
  for (const char* category : {"GREEN", "YELLOW", "RED", "FAILED"}) {
    auto count = event.counts.find(category);
    event.text += std::string(" ") + category + " " + std::to_string(count == event.counts.end() ? 0 : count->second);
  }
  Alerts_Publish(std::move(event));
}

void AlertRules_Sampled(const std::string& homeId, uint16_t node, const std::string& category)
{
  std::string run;
  {
    std::lock_guard<std::mutex> guard(rulesLock);
    run = maintenanceRun;
  }
  Moved(homeId, node, category, run);
}

void AlertRules_Noted(const std::string& homeId, uint16_t node, const std::string& kind, const std::string& text)
{
  AlertEvent event;
  if (kind == "alert") {
    event.kind = ALERT_MAINTENANCE;
    event.rule = "maintenance";
  } else {
    return;
  }
  event.homeId = homeId;
  event.node = node;
  event.newValue = text;
  event.text = text;
  {
    std::lock_guard<std::mutex> guard(rulesLock);
    event.run = maintenanceRun;
  }
  Alerts_Publish(std::move(event));
}

void AlertRules_Drift(const std::string& homeId, uint16_t node, const ResultsDrift& drift)
{
  // An empty text means no flag, whatever drift.rule holds; the empty rule then clears the node's
  // flag.
  const std::string rule = drift.text.empty() ? std::string() : drift.rule;
  AlertEvent event;
  {
    std::lock_guard<std::mutex> guard(rulesLock);
    std::string& flag = driftFlag[node];
    // The flag is stored before the check, so a look without a rule is remembered too. Looks
    // finding A, A, nothing, A alert on the first and fourth only.
    const bool newlySet = !rule.empty() && flag != rule;
    flag = rule;
    if (!newlySet) return;
    event.run = maintenanceRun;
  }
  event.kind = ALERT_DRIFT;
  event.homeId = homeId;
  event.node = node;
  event.oldValue = drift.oldValue;
  event.newValue = drift.newValue;
  event.rule = rule;
  event.text = drift.text;
  Alerts_Publish(std::move(event));
}

void AlertRules_LinkMargins(const std::string& homeId, const std::vector<LinkMarginResult>& margins,
                            const std::function<LinkMarginBefore(uint8_t from, uint8_t to)>& stored)
{
  // Directions not measured yet in this program's run start from their newest stored
  // measurement (asked outside the lock: it may read the disk).
  std::vector<std::pair<uint8_t, uint8_t>> unseen;
  // Without a stored lookup or an installed sink no baseline is loaded, so a direction's first
  // measurement here only becomes its baseline.
  if (stored && Alerts_Installed()) {
    std::lock_guard<std::mutex> guard(rulesLock);
    for (const LinkMarginResult& now : margins)
      if (now.known && lastMargin.count({now.from, now.to}) == 0) unseen.emplace_back(now.from, now.to);
  }
  std::vector<LinkMarginResult> seeds;
  for (const auto& [from, to] : unseen) {
    const LinkMarginBefore before = stored(from, to);
    if (!before.known) continue;
    LinkMarginResult seed;
    seed.from = from;
    seed.to = to;
    seed.known = true;
    seed.holdsTo = before.holdsTo;
    seed.outcome = LinkMargin_OutcomeText(before.holdsTo);
    seeds.push_back(seed);
  }
  std::vector<AlertEvent> events;
  {
    std::lock_guard<std::mutex> guard(rulesLock);
    // emplace keeps an entry another call added since the first lock, so a measurement from this
    // run wins over the stored one.
    for (const LinkMarginResult& seed : seeds) lastMargin.emplace(std::make_pair(seed.from, seed.to), seed);
    for (const LinkMarginResult& now : margins) {
      if (!now.known) continue;
      auto before = lastMargin.find({now.from, now.to});
      // Only a drop alerts: a before of 12 and a now of 5 is a drop of 7, which alerts when
      // LINK_MARGIN_DRIFT_DB is 7 or less. A rise never does.
      if (before != lastMargin.end() && before->second.holdsTo - now.holdsTo >= LINK_MARGIN_DRIFT_DB) {
        char text[96];
        std::snprintf(text, sizeof text, "Drift: margin of link %03u->%03u fell from %s to %s",
                      static_cast<unsigned>(now.from), static_cast<unsigned>(now.to), before->second.outcome.c_str(),
                      now.outcome.c_str());
        AlertEvent event;
        event.kind = ALERT_DRIFT;
        event.homeId = homeId;
        event.node = now.nodeId;
        event.oldValue = before->second.outcome;
        event.newValue = now.outcome;
        event.rule = "link-margin";
        event.text = text;
        event.run = healthRun;
        events.push_back(std::move(event));
      }
      // Every known measurement becomes the baseline, so each is compared with the one just before
      // it; several drops each below the threshold raise nothing. Unknown ones leave it as it was.
      lastMargin[{now.from, now.to}] = now;
    }
  }
  for (AlertEvent& event : events) Alerts_Publish(std::move(event));
}

// runCounts, runMode and both run keys are kept, so a running test's summary and keys outlast a
// reset.
void AlertRules_Reset()
{
  std::lock_guard<std::mutex> guard(rulesLock);
  lastCategory.clear();
  driftFlag.clear();
  lastMargin.clear();
}
