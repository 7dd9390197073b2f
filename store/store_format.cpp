#include "store/store_format.h"

#include <cstdio>
#include <cstdlib>

#include "health/rating.h"
#include "health/report.h"

namespace {

// Comma-separated numbers 0..255, at most maxCount of them.
bool ParseNumbers(const std::string& text, std::vector<int>& numbers, size_t maxCount)
{
  numbers.clear();
  if (text.empty()) return true;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (part.empty() || part.size() > 3 || numbers.size() >= maxCount) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    numbers.push_back(value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

std::string Store_RouteText(const LastWorkingRoute& route)
{
  const int hops = LastWorkingRouteHops(route);
  std::string text;
  if (hops == 0) text = "direct";
  for (int i = 0; i < hops; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, i == 0 ? "%03u" : "-%03u", route.repeaters[i]);
    text += id;
  }
  return text + " " + LastWorkingRouteSpeedText(route.speed);
}

std::string Store_RepeatersText(const LastWorkingRoute& route)
{
  std::string text;
  for (int i = 0; i < HEALTH_LWR_REPEATERS; ++i) {
    if (i > 0) text += ",";
    text += std::to_string(route.repeaters[i]);
  }
  return text;
}

bool Store_ParseRepeaters(const std::string& text, LastWorkingRoute& route)
{
  std::vector<int> numbers;
  if (!ParseNumbers(text, numbers, HEALTH_LWR_REPEATERS) || numbers.size() != HEALTH_LWR_REPEATERS) return false;
  for (int i = 0; i < HEALTH_LWR_REPEATERS; ++i) route.repeaters[i] = static_cast<uint8_t>(numbers[i]);
  return true;
}

std::string Store_NodeIdsText(const std::vector<uint8_t>& ids)
{
  std::string text;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ",";
    text += std::to_string(ids[i]);
  }
  return text;
}

bool Store_ParseNodeIds(const std::string& text, std::vector<uint8_t>& ids)
{
  std::vector<int> numbers;
  if (!ParseNumbers(text, numbers, HEALTH_MAX_NODES)) return false;
  ids.clear();
  for (int value : numbers) {
    if (value < 1 || value > HEALTH_MAX_NODES) return false;
    ids.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

std::string Store_TimeText(long long seconds)
{
  if (seconds == 0) return "-";
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

int Store_CategorySeverity(const std::string& category)
{
  if (category == "GREEN") return 0;
  if (category == "YELLOW") return 1;
  if (category == "RED") return 2;
  if (category == "FAILED") return 3;
  return 4;
}
