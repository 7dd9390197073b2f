/*
 * Glue between the module's parts plus its output helpers. The line hands each acknowledged host
 * frame to HandleFrame, and the scheduler runs all timed work. Respond and Callback apply the
 * module-level faults, then build a frame and give it to the line, either at once or from a
 * scheduled event. SendRequest tags delayed sends with the current epoch so that a send scheduled
 * before a restart is dropped when it fires.
 */
#include "sim/sim_module.h"

CSimModule::CSimModule(SimNetwork network, uint64_t seed)
    : net_(std::move(network)), random_(seed), radio_(net_, random_), line_(scheduler_, random_, busy_)
{
  wideNodeIds_ = net_.controller.wideNodeIds;
  // Every frame the line accepts reaches the request handlers through this one handler.
  line_.SetHandler([this](const uint8_t* frame, uint8_t len, SimTime now) { HandleFrame(frame, len, now); });
  line_.SetAwaitsResponse(SimAwaitsResponse);
  ScheduleReports(SimTime(0));
}

void CSimModule::Receive(const uint8_t* data, size_t len, SimTime now)
{
  // Firing first lets timers due by `now` (abandon, ACK timeout, delayed sends) act before the new
  // bytes are seen; the second call runs any work the received frame scheduled for `now` itself.
  scheduler_.FireDue(now);
  line_.Receive(data, len, now);
  scheduler_.FireDue(now);
}

void CSimModule::Advance(SimTime now) { scheduler_.FireDue(now); }

std::optional<SimTime> CSimModule::NextDeadline(SimTime now) const
{
  std::optional<SimTime> next = scheduler_.NextDeadline();
  SimTime out;
  // Output still waiting to be written counts as a deadline too; the earlier of the two wins, and
  // output alone is enough when the scheduler is empty.
  if (line_.HasOutputAfter(now, out) && (!next || out < *next)) next = out;
  return next;
}

const SimNode* CSimModule::FindNode(uint8_t id) const
{
  auto it = net_.nodes.find(id);
  return it == net_.nodes.end() ? nullptr : &it->second;
}

SimNode* CSimModule::FindNode(uint8_t id)
{
  auto it = net_.nodes.find(id);
  return it == net_.nodes.end() ? nullptr : &it->second;
}

void CSimModule::Respond(uint8_t func, std::vector<uint8_t> payload, SimTime now, bool widen)
{
  // A dropped response uses up one count of the fault and sends nothing at all.
  if (faults_.noResponse > 0) {
    --faults_.noResponse;
    return;
  }
  if (widen) WidenOutput(FRAME_TYPE_RES, func, payload);
  std::vector<uint8_t> frame = SimConcat({0, FRAME_TYPE_RES, func}, payload);
  if (faults_.lateCount > 0) {
    --faults_.lateCount;
    // The frame is copied into the event, and unlike SendRequest there is no epoch test here.
    scheduler_.At(now + SimMs(faults_.lateMs), [this, frame](SimTime t) { line_.Send(frame, t); });
    return;
  }
  line_.Send(std::move(frame), now);
}

void CSimModule::SendRequest(uint8_t func, const std::vector<uint8_t>& payload, SimTime now, int64_t delayMs,
                             bool widen)
{
  std::vector<uint8_t> wide = payload;
  if (widen) WidenOutput(FRAME_TYPE_REQ, func, wide);
  std::vector<uint8_t> frame = SimConcat({0, FRAME_TYPE_REQ, func}, wide);
  if (frame.size() > 255) frame.resize(255);  // LEN is one byte
  // Every delay here is radio time (and the steps of an inclusion, which
  // emulation or not take their time).
  if (radioEmulation_ && delayMs > 0) busy_.Add(now, now + SimMs(delayMs), now);
  if (delayMs <= 0) {
    line_.Send(std::move(frame), now);
    return;
  }
  // The epoch at scheduling time is captured by value and compared when the event fires.
  const uint32_t epoch = epoch_;
  scheduler_.At(now + SimMs(delayMs), [this, frame, epoch](SimTime t) {
    if (epoch == epoch_) line_.Send(frame, t);  // forgotten by a restart
  });
}

void CSimModule::Callback(uint8_t func, std::vector<uint8_t> payload, SimTime now, int64_t delayMs)
{
  if (faults_.noCallback > 0) {
    --faults_.noCallback;
    return;
  }
  SendRequest(func, payload, now, delayMs);
  if (faults_.dupCallback > 0) {
    --faults_.dupCallback;
    // The duplicate gets the same payload and delay, so both copies are due at the same moment and
    // queue one after the other on the line.
    SendRequest(func, payload, now, delayMs);
  }
}
