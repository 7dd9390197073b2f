// Engine internals shared by the engine's own files (not for other callers).
#pragma once

#include <chrono>
#include <cstdint>

#include "health/engine.h"

uint8_t NetworkHealth_SendFrame(NodeId nodeId, const uint8_t* data, uint8_t length, NetworkHealthSendDone done);
// A test frame of the node in progress was not taken (also after the tries again).
void NetworkHealth_FrameRefused();
// The node in progress ends without a rating: only its finished rounds are kept and it is
// listed as not completed; a late completion of its frame is dropped.
void NetworkHealth_AbandonNode();
void NetworkHealth_MeasuredFrameDone(uint8_t txStatus, uint16_t txTime);
void NetworkHealth_ClearCurrent();
void NetworkHealth_SetStartedMode(int32_t mode);
// Marks a test (node-information phase or node tests) as in progress or ended;
// the end wakes NetworkHealth_WaitTestEnd.
void NetworkHealth_SetChainActive(bool active);
// How the running test is to end: a stronger reason (HealthTestEnd order)
// replaces a weaker one; a new start resets it to HEALTH_END_COMPLETED.
void NetworkHealth_RequestEnd(HealthTestEnd reason);
// A stop (or an end now) came for the test in progress. Each step that would start
// the next node-information request or node test looks at it after taking its turn, so a
// stop that meets a step in flight on another thread is not undone by it.
bool NetworkHealth_EndRequested();
// Ends a stopped test before any node test started: its report says how it ended.
void NetworkHealth_EndBeforeNodeTests();
// Ends the test in progress: report, completion callback, the wait for the end is woken.
void NetworkHealth_FinishRun();
// A test started / ended now (for NetworkHealth_LastEnd). RecordEnd returns false when
// the test was already ended: the caller that gets true finishes it (report, completion).
void NetworkHealth_RecordStart();
bool NetworkHealth_RecordEnd();
// The results run of the open test is begun once: true for the caller that begins it. A test
// ended before its node tests (stopped while node information was asked for) is begun by its
// end, so the history keeps it, with no node and how it ended.
bool NetworkHealth_TakeResultsBegin();
// The node finished its six rounds / was left unfinished in the running test. The first
// outcome of a node stands: false when it already had one.
bool NetworkHealth_MarkCompleted(NodeId nodeId);
bool NetworkHealth_MarkNotCompleted(NodeId nodeId);
// A node that finished its rounds claims its outcome first (MarkRating: false when it
// already had one) and is completed once its NH and category are set (MarkRated), so
// that a report written meanwhile on another thread can wait for it (WaitRatings: false
// when the limit passed first).
bool NetworkHealth_MarkRating(NodeId nodeId);
void NetworkHealth_MarkRated(NodeId nodeId);
bool NetworkHealth_WaitRatings(std::chrono::milliseconds limit);
