// Future events of the simulator core, ordered by time and then by the order
// they were added. The owner asks for the next deadline and fires what is due;
// an event may add or cancel events while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "sim/sim_types.h"

class SimScheduler {
 public:
  using Event = std::function<void(SimTime now)>;
  using EventId = uint64_t;

  EventId At(SimTime when, Event event);
  bool Cancel(EventId id);
  std::optional<SimTime> NextDeadline() const;
  // Runs every event due at or before `now`, including ones added meanwhile
  // for a time already due, each given its own due time. Returns the number run.
  int FireDue(SimTime now);
  void Clear() { events_.clear(); }
  bool Empty() const { return events_.empty(); }

 private:
  std::map<std::pair<SimTime, EventId>, Event> events_;
  EventId nextId_ = 1;
};
