// Emulated busy time: the length of the union of the intervals in which the
// emulated serial line or radio is occupied. Intervals are added as the
// simulator schedules them; none starts before the `now` it is added at, so
// intervals that ended before `now` are folded into the total and dropped.
#pragma once

#include <map>

#include "sim/sim_types.h"

class SimBusyTime {
 public:
  void Add(SimTime from, SimTime to, SimTime now)
  {
    Prune(now);
    if (to <= from) return;
    // Merge with every interval that overlaps or touches [from, to).
    auto it = open_.upper_bound(from);
    if (it != open_.begin() && std::prev(it)->second >= from) --it;
    while (it != open_.end() && it->first <= to) {
      if (it->first < from) from = it->first;
      if (it->second > to) to = it->second;
      openTotal_ -= it->second - it->first;
      it = open_.erase(it);
    }
    open_.emplace(from, to);
    openTotal_ += to - from;
  }
  SimTime Total() const { return closed_ + openTotal_; }
  void Reset()
  {
    open_.clear();
    closed_ = openTotal_ = SimTime(0);
  }

 private:
  void Prune(SimTime now)
  {
    while (!open_.empty() && open_.begin()->second < now) {
      const SimTime length = open_.begin()->second - open_.begin()->first;
      closed_ += length;
      openTotal_ -= length;
      open_.erase(open_.begin());
    }
  }

  std::map<SimTime, SimTime> open_;  // start -> end, disjoint
  SimTime closed_{0};
  SimTime openTotal_{0};
};
