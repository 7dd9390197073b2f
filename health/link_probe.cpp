/*
 * Runs the margin search's probe over the power level test. Each Send starts one test through a
 * wrapper around the link that counts refused frames. It then blocks on a shared wait slot until
 * the test's result callback fills the slot, the wait limit passes or the stop flag is seen. The
 * wrapper and the slot form one static object shared by every probe instance, so one test is in
 * flight at a time, and Send answers Busy while another is pending. The report's status, test node
 * and count are then mapped onto a LinkProbeStatus.
 */
#include "health/link_probe.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "health/powerlevel_link.h"
#include "link/serialapi.h"

namespace {

// Forwards to the link in use and counts what the module refused, so that a
// refused frame is told apart from one the radio lost.
class CRefusalCountingLink : public CPowerLevelLink {
 public:
  // Send stores the link here before starting each test, so the forwarding calls below reach the
  // link chosen for the current test.
  std::atomic<CPowerLevelLink*> inner{nullptr};
  // Send resets this to 0 before each test. Any nonzero count after the result makes the level
  // Refused, even when a report came.
  std::atomic<int> refused{0};

  uint8_t RFPowerLevelGet() override { return inner.load()->RFPowerLevelGet(); }
  uint8_t RFPowerLevelSet(uint8_t level) override { return inner.load()->RFPowerLevelSet(level); }
  uint8_t SendTestFrame(uint8_t nodeId, uint8_t powerLevel, TxDone done) override
  {
    // An answer of 0 from the inner link is taken as the module refusing the frame.
    const uint8_t answer = inner.load()->SendTestFrame(nodeId, powerLevel, done);
    if (answer == 0) ++refused;
    return answer;
  }
  uint8_t SendData(uint8_t nodeId, const uint8_t* data, uint8_t length, uint8_t txOptions, TxDone done) override
  {
    const uint8_t answer = inner.load()->SendData(nodeId, data, length, txOptions, done);
    if (answer == 0) ++refused;
    return answer;
  }
};

// The one probe result being waited for (the power level test runs one at a time).
struct ProbeWait {
  std::mutex mutex;
  std::condition_variable arrived;
  // Only OnResult sets this, under the mutex. Send clears it before each test, so a result left
  // from an earlier test is not taken as this one's.
  bool in = false;
  PowerLevelTestResult result{};
  CRefusalCountingLink link;
};

ProbeWait& Wait()
{
  // A function-local static: one slot, built on first use, shared by OnResult, WakeWaiting and
  // every probe.
  static ProbeWait wait;
  return wait;
}

// The callback handed to PowerLevelTest_Set. It stores the result and sets `in` under the lock
// before notifying, so a waiter that is checking its predicate cannot miss the result.
void OnResult(PowerLevelTestResult result)
{
  ProbeWait& w = Wait();
  {
    std::lock_guard lock(w.mutex);
    w.result = result;
    w.in = true;
  }
  w.arrived.notify_all();
}

}  // namespace

CPowerLevelLinkProbe::CPowerLevelLinkProbe(uint8_t ownNodeId, CPowerLevelLink* link, CTimerManager* timers)
    : ownNodeId_(ownNodeId), link_(link), timers_(timers)
{
}

void CPowerLevelLinkProbe::WakeWaiting()
{
  // Taking and releasing the mutex before notifying means a waiter that has just checked its
  // predicate is already waiting when the notification comes. It then re-checks the stop flag.
  ProbeWait& w = Wait();
  {
    std::lock_guard lock(w.mutex);
  }
  w.arrived.notify_all();
}

LinkProbeOutcome CPowerLevelLinkProbe::Send(uint8_t sender, uint8_t receiver, uint8_t level, int32_t frames)
{
  LinkProbeOutcome out;
  // The order matters. The pending check comes first, then the link is chosen, `in` is cleared,
  // the wrapper is pointed at the link and its count reset, and the test is initialised on the
  // wrapper, set up and started.
  if (PowerLevelTest_Pending()) {
    out.status = LinkProbeStatus::Busy;
    return out;
  }
  CPowerLevelLink* inner = link_ ? link_ : PowerLevelLinkOver(&TheSerialAPI());
  if (!inner) {
    out.status = LinkProbeStatus::Refused;
    return out;
  }
  ProbeWait& w = Wait();
  {
    std::lock_guard lock(w.mutex);
    w.in = false;
  }
  w.link.inner.store(inner);
  w.link.refused.store(0);
  PowerLevelTest_InitWith(&w.link, timers_);
  PowerLevelTest_Setup(ownNodeId_, sender, receiver, level, frames, 0);
  const uint8_t answer = PowerLevelTest_Set(OnResult);
  std::unique_lock lock(w.mutex);
  // This applies only when the start answered 0 and no result has come yet; a result delivered
  // during the start is still used below.
  if (answer == 0 && !w.in) {
    // Refused at the start: nothing more will come but the timeout.
    lock.unlock();
    PowerLevelTest_Cancel();
    out.status = LinkProbeStatus::Refused;
    return out;
  }
  const auto stopped = [this] { return stop_ != nullptr && stop_->load(); };
  // wait_for returns false on timeout. A wake by the stop flag without a result also comes here
  // through !w.in, so a stopped level is cancelled and reported as NoReport.
  if (!w.arrived.wait_for(lock, waitLimit_, [&] { return w.in || stopped(); }) || !w.in) {
    lock.unlock();
    PowerLevelTest_Cancel();
    out.status = LinkProbeStatus::NoReport;
    return out;
  }
  const PowerLevelTestResult r = w.result;
  lock.unlock();
  out.acknowledged = r.acknowledged;
  out.reportedTestNode = r.destination;
  // The checks run in order, so a refused frame outranks any report status. The receiver and count
  // checks apply only to FAILED and SUCCES reports. Example: frames 10, a SUCCES report from the
  // receiver with 7 acknowledged and nothing refused stays Measured with 7.
  if (w.link.refused.load() > 0) {
    out.status = LinkProbeStatus::Refused;
  } else if (r.status == POWLEV_TEST_NODE_REPORT_ZW_TEST_TIMEOUT) {
    out.status = LinkProbeStatus::NoReport;
  } else if (r.status == POWLEV_TEST_TRANSMIT_COMPLETE_NO_ACK || r.status == POWLEV_TEST_TRANSMIT_COMPLETE_FAIL) {
    out.status = LinkProbeStatus::NotReached;
  } else if (r.status == POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_INPROGRESS) {
    out.status = LinkProbeStatus::OutOfOrder;
  } else if (r.status != POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_FAILED &&
             r.status != POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES) {
    out.status = LinkProbeStatus::OutOfOrder;  // a report status the class does not define
  } else if (r.destination != receiver) {
    out.status = LinkProbeStatus::WrongTestNode;
  } else if (r.acknowledged < 0 || r.acknowledged > frames) {
    out.status = LinkProbeStatus::ImpossibleCount;
  }
  return out;
}
