#pragma once
// The power level test's requests over the program's Serial API link.

#include "health/powerlevel.h"

// Adapter over `link` (one per process; rebound on every call). Null link: null.
CPowerLevelLink* PowerLevelLinkOver(CSerialAPI* link);
