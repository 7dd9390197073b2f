// Texts the store keeps and shows: routes, node lists, times.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "health/context.h"

// "direct 100k", "003-007 40k".
std::string Store_RouteText(const LastWorkingRoute& route);
// The four repeater bytes as "3,7,0,0", and back (false on any other text).
std::string Store_RepeatersText(const LastWorkingRoute& route);
bool Store_ParseRepeaters(const std::string& text, LastWorkingRoute& route);
// Node IDs as "2,3,5", and back (ids 1..232; false on any other text).
std::string Store_NodeIdsText(const std::vector<uint8_t>& ids);
bool Store_ParseNodeIds(const std::string& text, std::vector<uint8_t>& ids);
// GREEN 0 .. FAILED 3; an unrated node counts as worse than FAILED.
int Store_CategorySeverity(const std::string& category);
// Local time "2026-12-16 15:40"; "-" for 0.
std::string Store_TimeText(long long seconds);
