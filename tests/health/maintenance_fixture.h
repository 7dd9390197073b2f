// The health engine fixture plus what maintenance, rediscovery and the sweeps
// need: a scripted neighbour-update link, maintenance's tick on the manual
// clock, and a clean module state for every test.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "health/maintenance.h"
#include "health/rediscovery.h"
#include "health/rediscovery_link.h"
#include "link/serialapi.h"
#include "tests/health/engine_fixture.h"

class CFakeRediscoveryLink : public CRediscoveryLink {
 public:
  enum : int { SILENT = -1 };  // no final report comes
  void RequestNodeNeighborUpdate(uint8_t nodeId, StatusDone done) override
  {
    requests.push_back(nodeId);
    std::deque<int>& script = finals[nodeId];
    int status = REQUEST_NEIGHBOR_UPDATE_DONE;
    if (!script.empty()) {
      status = script.front();
      if (script.size() > 1) script.pop_front();  // the last entry repeats
    }
    if (notAcknowledged) {
      done(REQUEST_NEIGHBOR_UPDATE_FAILED);  // on this thread, inside the request
      return;
    }
    pending.push_back([done] { done(REQUEST_NEIGHBOR_UPDATE_STARTED); });
    if (status != SILENT) pending.push_back([done, status] { done(static_cast<uint8_t>(status)); });
  }
  void AbandonNeighborUpdate() override { ++abandoned; }
  size_t Drain()
  {
    size_t ran = 0;
    while (!pending.empty()) {
      auto report = std::move(pending.front());
      pending.pop_front();
      report();
      ++ran;
    }
    return ran;
  }

  bool notAcknowledged = false;
  std::map<uint8_t, std::deque<int>> finals;  // per node: final status of each request
  std::vector<uint8_t> requests;
  int abandoned = 0;
  std::deque<std::function<void()>> pending;
};

class MaintenanceFixture : public HealthEngineFixture {
 protected:
  void SetUp() override
  {
    HealthEngineFixture::SetUp();
    NetworkHealth_MaintenanceReset();
    NetworkHealth_SetInitExtension(NetworkHealth_MaintenanceInitExtension);
    Rediscovery_SetLink(&rediscovery);
  }
  void TearDown() override
  {
    // Completions still queued finish here: the engine must not keep a record of
    // this test's context as the one being measured.
    DrainAll();
    Rediscovery_SetLink(nullptr);
    NetworkHealth_SetInitExtension(nullptr);
    NetworkHealth_MaintenanceReset();
    HealthEngineFixture::TearDown();
  }
  // Drains both links until nothing is left.
  void DrainAll()
  {
    while (link.Drain() + rediscovery.Drain() > 0) {
    }
  }
  // One second of the tick, then one maintenance step.
  void Tick()
  {
    timers.Advance(1);
    NetworkHealth_MaintenanceStep();
  }

  CFakeRediscoveryLink rediscovery;
};
