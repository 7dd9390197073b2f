// Radio figures as the JSON report writes them; the store's import and export
// write the same shape.
#pragma once

#include <nlohmann/json.hpp>

#include "health/signal.h"
#include "link/signal_report.h"

// A measured value in dBm, else the name of why there is none.
nlohmann::json RssiJson(const RssiValue& v);

// One link's summary: only the figures that were measured are present.
nlohmann::json SignalLinkJson(int nearNode, int farNode, int samples, const SignalLinkSummary& s);
