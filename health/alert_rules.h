// Which results are worth telling someone: the core's rules that turn what a health test and
// maintenance publish into alerts (services/alert_sink.h). Called by the Results_* helpers;
// each does nothing while no alert sink is installed.
//   - a node's category worse than the one it had (GREEN < YELLOW < RED), a node FAILED (with
//     the category before) and a node back from FAILED, from the test's ratings and the samples;
//   - a maintenance alert as it is raised;
//   - a drift flag newly set: maintenance's look back (PER rising, NH falling, noise floor,
//     a link's ACK RSSI) found a rule the node's previous look did not, or a direction of a
//     node's route lost LINK_MARGIN_DRIFT_DB or more of margin against its previous
//     measurement in this program's run (the rule, the figure before and now);
//   - the end of a full or single-node test with its counts per category.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "health/results.h"

// Each event names the stored run that raised it (AlertEvent::run): the health test's for its
// ratings, margins and end, the maintenance session's for its samples, notes and look backs.
//
// `mode`: HEALTH_TEST_MODE_*; maintenance's own re-test of a node ends without a "test ended".
// runKey: the key the test is stored under (empty: not stored).
void AlertRules_RunBegan(int mode, const std::string& runKey);
// The key maintenance's session is stored under from now on (empty: none, the session ended).
void AlertRules_MaintenanceRun(const std::string& runKey);
void AlertRules_NodeRated(const std::string& homeId, uint16_t node, const std::string& category);
void AlertRules_RunEnded(const std::string& homeId, const std::string& ending);
void AlertRules_Sampled(const std::string& homeId, uint16_t node, const std::string& category);
void AlertRules_Noted(const std::string& homeId, uint16_t node, const std::string& kind, const std::string& text);
// Maintenance's look back at a node (drift.text empty: no flag; clears the node's).
void AlertRules_Drift(const std::string& homeId, uint16_t node, const ResultsDrift& drift);
// The directions a node's health test measured (known ones are compared with the previous).
// `stored` gives the newest stored measurement of a direction (the baseline of one not yet
// measured in this program's run, e.g. after a restart); asked only while alerts are on.
void AlertRules_LinkMargins(const std::string& homeId, const std::vector<LinkMarginResult>& margins,
                            const std::function<LinkMarginBefore(uint8_t from, uint8_t to)>& stored = {});
// Forgets the categories, drift flags and margins seen (a new network read).
void AlertRules_Reset();
