#include "sim/sim_scheduler.h"

#include <algorithm>

SimScheduler::EventId SimScheduler::At(SimTime when, Event event)
{
  const EventId id = nextId_++;
  events_.emplace(std::make_pair(when, id), std::move(event));
  return id;
}

bool SimScheduler::Cancel(EventId id)
{
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->first.second == id) {
      events_.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<SimTime> SimScheduler::NextDeadline() const
{
  if (events_.empty()) return std::nullopt;
  return events_.begin()->first.first;
}

int SimScheduler::FireDue(SimTime now)
{
  int fired = 0;
  SimTime at{0};
  while (!events_.empty() && events_.begin()->first.first <= now) {
    auto node = events_.extract(events_.begin());
    // An event happens at its own time, however late the owner calls: what it
    // schedules in turn keeps to the emulated timeline.
    at = std::max(at, node.key().first);
    node.mapped()(at);
    ++fired;
  }
  return fired;
}
