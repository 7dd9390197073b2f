// The dashboard's page of one stored run (GET /runs/<key>): when it ran, how it ended, its
// counts per category and each node's result, made from the run's API answer (WebApi_Run).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

// `run`: the body of a 200 answer of WebApi_Run / WebApi_RunByKey. Every value is escaped.
std::string WebPage_Run(const nlohmann::json& run);
