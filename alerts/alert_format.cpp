/*
 * Turns an alert event into the content type and body a receiver gets: a JSON object with every
 * field by default, or one printable line sent as plain text or wrapped as {"text": line}. The
 * line prefers the run's page link over the dashboard link, and a node of 0 goes into the JSON as
 * null.
 */
#include "alerts/alert_format.h"

#include "services/printable.h"

#include <nlohmann/json.hpp>

#include <ctime>

namespace {

// Formats a time as UTC with a trailing Z; gmtime_r fills a local tm, so concurrent callers share
// no static buffer, and the 20 characters plus terminator fit in 32.
std::string UtcTime(std::time_t at)
{
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

bool AlertFormat_Known(const std::string& format) { return format == "json" || format == "text" || format == "chat"; }

std::string AlertFormat_Line(const AlertEvent& event)
{
  std::string line = "[" + PrintableText(event.site) + "] " + PrintableText(event.text);
  const std::string& link = event.runLink.empty() ? event.link : event.runLink;
  if (!link.empty()) line += " - " + link;
  return line;
}

AlertBody AlertFormat_Body(const AlertEvent& event, const std::string& format)
{
  if (format == "text") return {"text/plain; charset=utf-8", AlertFormat_Line(event)};
  if (format == "chat") return {"application/json", nlohmann::json{{"text", AlertFormat_Line(event)}}.dump()};
  nlohmann::json body = {
      {"id", event.id},
      {"event", event.kind},
      {"time", UtcTime(event.at)},
      {"site", event.site},
      {"home_id", event.homeId},
      {"node", event.node == 0 ? nlohmann::json() : nlohmann::json(event.node)},
      {"old", event.oldValue},
      {"new", event.newValue},
      {"rule", event.rule},
      {"text", event.text},
      {"link", event.link},
      {"run_link", event.runLink},
  };
  if (!event.counts.empty()) body["counts"] = event.counts;
  // Text from outside (a site name, a note) may not be valid UTF-8: replaced, never thrown.
  return {"application/json", body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}
