// The margin search's probe over the power level test (health/powerlevel.h):
// from the controller, the module's own test frames at the level; from a node,
// its Powerlevel test (test node set, then its report). One level at a time;
// each waits at most the power level test's timeout.
#pragma once

#include <atomic>
#include <chrono>

#include "health/link_margin.h"
#include "health/powerlevel.h"

class CTimerManager;

class CPowerLevelLinkProbe : public ILinkProbe {
 public:
  // link/timers null: the program's Serial API link and timer service.
  explicit CPowerLevelLinkProbe(uint8_t ownNodeId, CPowerLevelLink* link = nullptr, CTimerManager* timers = nullptr);
  LinkProbeOutcome Send(uint8_t sender, uint8_t receiver, uint8_t level, int32_t frames) override;
  // Longest wait for one level's result (its timeout and a margin); tests shorten it.
  void SetWaitLimit(std::chrono::milliseconds limit) { waitLimit_ = limit; }
  // A level in progress ends early (without a count) once `stop` is set and
  // WakeWaiting() is called.
  void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }
  static void WakeWaiting();

 private:
  uint8_t ownNodeId_;
  CPowerLevelLink* link_;
  CTimerManager* timers_;
  const std::atomic<bool>* stop_ = nullptr;
  std::chrono::milliseconds waitLimit_{std::chrono::seconds(POWERLEVEL_TIMEOUT_SECONDS + 5)};
};
