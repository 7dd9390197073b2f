// A results sink that keeps the sweeps published to it, for checks on what
// the core hands to the results store.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "health/results.h"

class CSweepRecorder : public IResultsSink {
 public:
  void HealthRunBegan(const HealthRunStart&) override {}
  void HealthNodeTested(const HealthNodeResult&) override {}
  void HealthRunEnded(const std::string&, std::time_t) override {}
  void SweepFinished(const SweepResult& sweep) override
  {
    std::lock_guard<std::mutex> lock(mutex);
    sweeps.push_back(sweep);
  }
  void MaintenanceStarted(const ResultsNetwork&, std::time_t, const std::string&) override {}
  void MaintenanceSampled(const MaintenanceSample&) override {}
  void MaintenanceNoted(const MaintenanceNote&) override {}
  void MaintenanceEnded(std::time_t) override {}
  void NodeListRead(const ResultsNetwork&, const std::vector<NodeListEntry>&, std::time_t) override {}
  ResultsDrift DriftNote(const ResultsNetwork&, NodeId, std::time_t) override { return {}; }

  std::vector<SweepResult> Sweeps()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return sweeps;
  }

 private:
  std::mutex mutex;
  std::vector<SweepResult> sweeps;
};

// Installs a recorder for the life of the object.
struct ScopedSweepRecorder {
  ScopedSweepRecorder() { Results_SetSink(recorder); }
  ~ScopedSweepRecorder() { Results_SetSink(nullptr); }
  std::shared_ptr<CSweepRecorder> recorder = std::make_shared<CSweepRecorder>();
};
