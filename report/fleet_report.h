// The fleet overview as one self-contained HTML page: a row per site with its
// last test, its counts per category and what changed since its previous test.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "store/store_commands.h"
#include "store/store_sites.h"

std::string FleetReport_Build(const std::vector<SiteSummary>& sites, std::time_t madeAt);
// fleet-report FILE.html: every site of the store, written to path.
StoreCommandResult FleetReport_Command(CResultsStore* store, const std::string& path);
