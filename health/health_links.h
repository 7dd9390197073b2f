// Both directions of each link of a node's route in the health test ("--links
// both", off by default): after a node's rounds are rated, every hop of its
// last working route is searched both ways (health/link_margin.h). The NH does
// not depend on it; the figures follow the node's block on screen and in the
// reports, and go to the store with the node's result.
//
// The search waits for power level reports that come on the link's dispatcher
// thread, so it runs on a worker thread of its own (started at the first node,
// joined by NetworkHealth_ShutdownLinkMargins); the worker ends the node
// (its result published, the next node started).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "health/context.h"
#include "health/link_margin.h"
#include "health/results.h"

// One hop of the route: `out` from the controller's side, `back` towards it.
struct HealthLinkHop {
  LinkDirectionResult out;
  LinkDirectionResult back;
  // Each direction's drift against its previous stored measurement ("" none).
  std::string outDrift, backDrift;
};

struct HealthLinkMargins {
  uint8_t nodeId = 0;
  bool searched = false;  // the search ran for this node in the last test
  std::string note;       // why no hop was searched ("" when hops were)
  std::vector<HealthLinkHop> hops;
  bool CutShort() const;  // a direction was stopped before its search ended
};

void NetworkHealth_SetLinksBoth(bool on);
bool NetworkHealth_LinksBoth();
// "set-links 0|1" and the window's check box: the setting, and a log line saying it.
void HealthCommand_SetLinksBoth(bool on);

// The node's figures of the running or last test (searched false: none).
HealthLinkMargins NetworkHealth_LinkMargins(uint8_t nodeId);
// Forgets the node's figures (its test starts).
void NetworkHealth_ForgetLinkMargins(uint8_t nodeId);

// Engine: after the node's rating and its block. True when the worker took the
// node: it prints the links, publishes the node's result and calls
// NetworkHealth_TestDone. False: the caller goes on as without the option.
bool NetworkHealth_StartLinkMargins(NodeHealthRecord* record);
// A stop: the search ends after the level in progress (`now`: at once, that
// level not counted).
void NetworkHealth_StopLinkMargins(bool now);
// Waits until no search is running (false when the limit passed first).
bool NetworkHealth_WaitLinkMargins(std::chrono::milliseconds limit);
// Stops the search and joins the worker (before the link closes).
void NetworkHealth_ShutdownLinkMargins();
// Frames per level (LINK_MARGIN_FRAMES unless changed; tests) and the probe's
// longest wait for one level.
void NetworkHealth_SetLinkMarginFrames(int32_t frames);
// The probe the search uses instead of the power level test (tests; nullptr: the power level test).
void NetworkHealth_SetLinkMarginProbe(ILinkProbe* probe);

// The lines after the node's block: a head, then per hop both directions and
// the weaker one. Empty when the node was not searched.
std::vector<std::string> NetworkHealth_LinkMarginLines(const HealthLinkMargins& margins);
// The node's "linkMargins" JSON entry.
nlohmann::json NetworkHealth_LinkMarginJson(const HealthLinkMargins& margins);
// One direction as JSON: from, to, frames, levels, holdsToDb (null: not known), outcome, line.
nlohmann::json LinkMargin_DirectionJson(const LinkDirectionResult& r);

// The weaker direction of each hop when it fails or holds only at normal power ("link
// 005->001 holds only at normal power"; "link 001-005 fails at normal power both ways"
// when the two are alike; a direction not measured is passed over). `directions` hop by
// hop, from the controller's side, then towards it, as published.
std::vector<std::string> LinkMargin_WeakDirections(const std::vector<LinkMarginResult>& directions);
// The same for a node's figures of the running or last test.
std::vector<std::string> NetworkHealth_WeakDirections(uint8_t nodeId);
