// The body of an alert for its receiver. Three forms: "json" (the default, every field),
// "text" (one short line, text/plain: ntfy and the like) and "chat" ({"text": line}, what
// chat webhooks take).
#pragma once

#include "services/alert_sink.h"

#include <string>

struct AlertBody {
  std::string contentType;
  std::string body;
};

// False for a name that is none of the three.
bool AlertFormat_Known(const std::string& format);
AlertBody AlertFormat_Body(const AlertEvent& event, const std::string& format);
// The one line of the text and chat forms: "[site] text - link" (the run's page when the event has one).
std::string AlertFormat_Line(const AlertEvent& event);
