#include "health/powerlevel.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "health/powerlevel_link.h"
#include "services/timer_manager.h"
#include "ui/window_ops.h"

namespace {

// Pending-token value of a test started while the timer service had no job
// left: completions can still claim it, only the timeout is missing.
constexpr uint32_t POWLEV_PENDING_WITHOUT_TIMER = 0xFFFFFFFFu;

struct PowerLevelParams {
  uint8_t ownNodeId = 0;
  uint8_t source = 0;
  uint8_t destination = 0;
  uint8_t powerLevel = 0;
  int32_t frames = 0;
};

struct PowerLevelState {
  std::mutex mutex;  // guards every field below except timerId
  CPowerLevelLink* link = nullptr;
  CTimerManager* timers = nullptr;
  // What Setup prepared; Set copies it into `test`, so a Setup made while a
  // test runs never changes the running test.
  PowerLevelParams prepared;
  PowerLevelParams test;
  int32_t sent = 0;
  int16_t acknowledged = 0;
  int32_t savedRfLevel = -1;
  bool finished = false;
  PowerLevelTestCallback callback = nullptr;
  // Token of the pending test: the id of its timeout job, 0 = none pending,
  // POWLEV_PENDING_WITHOUT_TIMER while starting or without a timeout job.
  // The path that exchanges it to 0 owns the result.
  std::atomic<uint32_t> timerId{0};
};

PowerLevelState& State()
{
  static PowerLevelState state;
  return state;
}

CTimerManager& Timers(PowerLevelState& s) { return s.timers ? *s.timers : TheTimerManager(); }

void CancelTimeoutJob(PowerLevelState& s, uint32_t id)
{
  if (id != 0 && id != POWLEV_PENDING_WITHOUT_TIMER) Timers(s).Cancel(id);
}

// Claims the pending test; true for the one caller that gets it.
bool ClaimPending(PowerLevelState& s)
{
  uint32_t id = s.timerId.exchange(0);
  if (id == 0) return false;
  CancelTimeoutJob(s, id);
  return true;
}

void RestoreRfLevel(PowerLevelState& s)
{
  int32_t level;
  CPowerLevelLink* link;
  {
    std::lock_guard lock(s.mutex);
    level = s.savedRfLevel;
    s.savedRfLevel = -1;
    link = s.link;
  }
  if (level != -1 && link) link->RFPowerLevelSet(static_cast<uint8_t>(level));
}

PowerLevelTestResult ResultOf(const PowerLevelParams& p, int32_t status, int32_t acknowledged)
{
  PowerLevelTestResult r{};
  r.status = status;
  r.source = p.source;
  r.destination = p.destination;
  r.powerLevel = p.powerLevel;
  r.acknowledged = acknowledged;
  r.frames = p.frames;
  return r;
}

PowerLevelTestResult StoredResult(PowerLevelState& s, int32_t status)
{
  return ResultOf(s.test, status, s.acknowledged);
}

void Deliver(PowerLevelState& s, const PowerLevelTestResult& result)
{
  PowerLevelTestCallback callback;
  {
    std::lock_guard lock(s.mutex);
    callback = s.callback;
  }
  if (callback) callback(result);
}

// Report path shared by the network report and the end of a local test.
void ReportResult(uint8_t reportingNode, uint8_t testNode, uint8_t reportStatus, int16_t acknowledged)
{
  PowerLevelState& s = State();
  if (!ClaimPending(s)) return;
  RestoreRfLevel(s);
  PowerLevelTestResult r;
  {
    std::lock_guard lock(s.mutex);
    r = StoredResult(s, POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_FAILED + reportStatus);
  }
  r.source = reportingNode;
  r.destination = testNode;
  r.acknowledged = acknowledged;
  Deliver(s, r);
}

void LocalFrameDone(uint8_t txStatus)
{
  PowerLevelState& s = State();
  for (;;) {
    CPowerLevelLink* link = nullptr;
    uint8_t source = 0, destination = 0, level = 0;
    int16_t acknowledged = 0;
    bool sendNext = false;
    {
      std::lock_guard lock(s.mutex);
      if (s.finished || s.timerId.load() == 0) return;
      if (txStatus == 0) ++s.acknowledged;
      ++s.sent;
      if (s.sent < s.test.frames) {
        sendNext = true;
      } else {
        s.finished = true;
      }
      link = s.link;
      source = s.test.source;
      destination = s.test.destination;
      level = s.test.powerLevel;
      acknowledged = s.acknowledged;
    }
    if (sendNext) {
      if (link && link->SendTestFrame(destination, level, LocalFrameDone) != 0) return;
      // A frame the module refuses counts as not acknowledged; go on with the
      // next one instead of leaving the test to its timeout.
      txStatus = POWLEV_TEST_TRANSMIT_COMPLETE_FAIL;
      continue;
    }
    RestoreRfLevel(s);
    ReportResult(source, destination, txStatus == 0 ? 1 : 0, acknowledged);
    return;
  }
}

void SetCommandDone(uint8_t txStatus)
{
  if (txStatus == 0) return;  // delivered: the report or the timeout ends the test
  PowerLevelState& s = State();
  if (!ClaimPending(s)) return;
  PowerLevelTestResult r;
  {
    std::lock_guard lock(s.mutex);
    r = StoredResult(s, txStatus);
  }
  Deliver(s, r);
}

void TimeoutExpired(uint32_t id)
{
  PowerLevelState& s = State();
  uint32_t expected = id;
  // Only the job of the pending test may end it.
  if (id == 0 || !s.timerId.compare_exchange_strong(expected, 0)) return;
  {
    std::lock_guard lock(s.mutex);
    s.finished = true;
  }
  RestoreRfLevel(s);
  PowerLevelTestResult r;
  {
    std::lock_guard lock(s.mutex);
    r = StoredResult(s, POWLEV_TEST_NODE_REPORT_ZW_TEST_TIMEOUT);
  }
  Deliver(s, r);
}

}  // namespace

const char* PowerLevelStatusName(int32_t status)
{
  switch (status) {
    case POWLEV_TEST_TRANSMIT_COMPLETE_OK: return "POWLEV_TEST_TRANSMIT_COMPLETE_OK";
    case POWLEV_TEST_TRANSMIT_COMPLETE_NO_ACK: return "POWLEV_TEST_TRANSMIT_COMPLETE_NO_ACK";
    case POWLEV_TEST_TRANSMIT_COMPLETE_FAIL: return "POWLEV_TEST_TRANSMIT_COMPLETE_FAIL";
    case POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_FAILED: return "POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_FAILED";
    case POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES: return "POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES";
    case POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_INPROGRESS: return "POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_INPROGRESS";
    case POWLEV_TEST_NODE_REPORT_ZW_TEST_TIMEOUT: return "POWLEV_TEST_NODE_REPORT_ZW_TEST_TIMEOUT";
    default: return "POWERLEVEL_TEST_UNKNOWN_CMD?";
  }
}

void PowerLevelTest_InitWith(CPowerLevelLink* link, CTimerManager* timers)
{
  PowerLevelState& s = State();
  std::lock_guard lock(s.mutex);
  s.link = link;
  s.timers = timers;
  s.prepared = PowerLevelParams{};
  if (s.timerId.load() != 0) return;  // a running test keeps its state
  s.test = PowerLevelParams{};
  s.acknowledged = 0;
  s.finished = false;
  s.callback = nullptr;
}

void PowerLevelTest_Init(CSerialAPI* link) { PowerLevelTest_InitWith(PowerLevelLinkOver(link), nullptr); }

void PowerLevelTest_Setup(uint8_t ownNodeId, uint8_t source, uint8_t destination, uint8_t powerLevel, int32_t frames,
                          uint8_t swap)
{
  PowerLevelState& s = State();
  std::lock_guard lock(s.mutex);
  PowerLevelParams& p = s.prepared;
  p.ownNodeId = ownNodeId;
  p.source = source;
  p.destination = destination;
  p.powerLevel = powerLevel;
  p.frames = frames;
  if (swap && p.source == p.ownNodeId) {
    p.source = destination;
    p.destination = ownNodeId;
  }
}

uint8_t PowerLevelTest_Set(PowerLevelTestCallback callback)
{
  PowerLevelState& s = State();
  // Reserve the test state; while another test is pending this one is refused
  // at once with a transmit failure, so every caller gets exactly one result.
  uint32_t none = 0;
  if (!s.timerId.compare_exchange_strong(none, POWLEV_PENDING_WITHOUT_TIMER)) {
    PowerLevelTestResult refused;
    {
      std::lock_guard lock(s.mutex);
      refused = ResultOf(s.prepared, POWLEV_TEST_TRANSMIT_COMPLETE_FAIL, 0);
    }
    if (callback) callback(refused);
    return 0;
  }
  CPowerLevelLink* link;
  uint8_t own, source, destination, level;
  int32_t frames;
  {
    std::lock_guard lock(s.mutex);
    s.test = s.prepared;
    s.acknowledged = 0;
    s.sent = 0;
    s.savedRfLevel = -1;
    s.finished = false;
    s.callback = callback;
    link = s.link;
    own = s.test.ownNodeId;
    source = s.test.source;
    destination = s.test.destination;
    level = s.test.powerLevel;
    frames = s.test.frames;
  }
  uint32_t id = Timers(s).Start(POWERLEVEL_TIMEOUT_SECONDS, TimeoutExpired);
  if (id == 0) {
    ConsoleText_Printf("PowerLevelTest_Set  no timer! ERROR!");
  } else {
    uint32_t reserved = POWLEV_PENDING_WITHOUT_TIMER;
    if (!s.timerId.compare_exchange_strong(reserved, id)) {
      CancelTimeoutJob(s, id);  // cancelled while starting
      return 0;
    }
  }
  if (!link) return 0;

  if (source == own) {
    int32_t saved = link->RFPowerLevelGet();
    {
      std::lock_guard lock(s.mutex);
      s.savedRfLevel = saved;
    }
    link->RFPowerLevelSet(level);
    return link->SendTestFrame(destination, level, LocalFrameDone);
  }
  uint8_t set[6] = {COMMAND_CLASS_POWERLEVEL,
                    POWERLEVEL_TEST_NODE_SET,
                    destination,
                    level,
                    static_cast<uint8_t>((frames >> 8) & 0xFF),
                    static_cast<uint8_t>(frames & 0xFF)};
  return link->SendData(source, set, sizeof set, POWERLEVEL_TX_OPTIONS, SetCommandDone);
}

void PowerLevelTest_HandleCommand(uint8_t /*rxStatus*/, uint8_t sourceNode, const uint8_t* payload, uint8_t length)
{
  if (!payload || length < 6) return;
  if (payload[0] != COMMAND_CLASS_POWERLEVEL || payload[1] != POWERLEVEL_TEST_NODE_REPORT) return;
  PowerLevelState& s = State();
  {
    std::lock_guard lock(s.mutex);
    if (s.timerId.load() == 0 || sourceNode != s.test.source) return;
  }
  auto acknowledged = static_cast<int16_t>((payload[4] << 8) | payload[5]);
  ReportResult(sourceNode, payload[2], payload[3], acknowledged);
}

bool PowerLevelTest_Pending() { return State().timerId.load() != 0; }

void PowerLevelTest_Cancel()
{
  PowerLevelState& s = State();
  if (!ClaimPending(s)) return;
  {
    std::lock_guard lock(s.mutex);
    s.finished = true;
  }
  RestoreRfLevel(s);
}

PowerLevelTestResult PowerLevelTest_Current()
{
  PowerLevelState& s = State();
  std::lock_guard lock(s.mutex);
  return ResultOf(s.prepared, 0, 0);
}
