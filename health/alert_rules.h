// Which results are worth telling someone: the core's rules that turn what a health test and
// maintenance publish into alerts (services/alert_sink.h). Called by the Results_* helpers;
// each does nothing while no alert sink is installed.
//   - a node's category worse than the one it had (GREEN < YELLOW < RED), a node FAILED (with
//     the category before) and a node back from FAILED, from the test's ratings and the samples;
//   - a maintenance alert and a drift note as they are raised;
//   - the end of a full or single-node test with its counts per category.
#pragma once

#include <cstdint>
#include <string>

// `mode`: HEALTH_TEST_MODE_*; maintenance's own re-test of a node ends without a "test ended".
void AlertRules_RunBegan(int mode);
void AlertRules_NodeRated(const std::string& homeId, uint16_t node, const std::string& category);
void AlertRules_RunEnded(const std::string& homeId, const std::string& ending);
void AlertRules_Sampled(const std::string& homeId, uint16_t node, const std::string& category);
void AlertRules_Noted(const std::string& homeId, uint16_t node, const std::string& kind, const std::string& text);
// Forgets the categories seen (a new network read).
void AlertRules_Reset();
