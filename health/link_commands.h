// "link-test A B [FRAMES]": the margin of A->B and of B->A, one line each, then
// the weaker direction. Runs on the command thread; returns once both
// directions are searched (each level ends within the power level test's timeout).
#pragma once

#include <atomic>
#include <cstdint>

#include "health/link_margin.h"

// What is known of `node` as the sender of test frames (the node table; the
// module's functions for the controller). A node whose command classes are not
// known yet is tried.
LinkSenderState LinkTest_SenderState(uint8_t node);

// False when refused, stopped, or another power level test was in the way; a
// direction that could not be measured is said in its line. `stopped`, when set, ends the search after the level in
// progress.
bool HealthCommand_LinkTest(uint8_t a, uint8_t b, int32_t frames = LINK_MARGIN_FRAMES,
                            const std::atomic<bool>* stopped = nullptr);
