// What the simulated nodes do: answer the commands delivered to them, take
// part in inclusion and exclusion when their button is pressed, and send
// their scheduled reports.
#include <algorithm>

#include "sim/sim_module.h"

namespace {

constexpr uint8_t SIM_CC_BASIC = 0x20;
constexpr uint8_t SIM_CC_POWERLEVEL = 0x73;
constexpr uint8_t SIM_CC_VERSION = 0x86;

constexpr uint8_t SIM_ADD_LEARN_READY = 0x01;
constexpr uint8_t SIM_ADD_NODE_FOUND = 0x02;
constexpr uint8_t SIM_ADD_ADDING_SLAVE = 0x03;
constexpr uint8_t SIM_ADD_ADDING_CONTROLLER = 0x04;
constexpr uint8_t SIM_ADD_PROTOCOL_DONE = 0x05;
constexpr uint8_t SIM_ADD_DONE = 0x06;
constexpr uint8_t SIM_ADD_FAILED = 0x07;
// Compared with the low nibble of a mode byte, not with a callback status, although it shares its
// value with SIM_ADD_PROTOCOL_DONE.
constexpr uint8_t SIM_MODE_STOP = 0x05;

constexpr int64_t SIM_MODE_STEP_MS = 50;  // between the statuses of one inclusion

bool Supports(const SimNode& node, uint8_t cc)
{
  return std::find(node.commandClasses.begin(), node.commandClasses.end(), cc) != node.commandClasses.end();
}

}  // namespace

// Wraps the payload as [0x00][node][length][payload] in an unsolicited 0x04 request, delayed by
// the caller's delay plus the radio time of the node's transmission; when the radio drops it,
// nothing reaches the host.
void CSimModule::FromNode(uint8_t nodeId, const std::vector<uint8_t>& payload, SimTime now, int64_t delayMs)
{
  SimTxResult tx = radio_.SendFromNode(nodeId);
  if (!tx.ok) return;  // lost on the way
  std::vector<uint8_t> frame = SimConcat({0x00, nodeId, uint8_t(payload.size())}, payload);
  SendRequest(0x04, frame, now, delayMs + RadioDelay(tx.timeMs));
}

void CSimModule::NodeCommand(uint8_t nodeId, std::vector<uint8_t> data, SimTime now)
{
  SimNode* node = FindNode(nodeId);
  // Unknown nodes and data without both a class and a command byte are dropped without an answer.
  if (!node || data.size() < 2) return;
  const uint8_t cc = data[0], cmd = data[1];
  if (cc == SIM_CC_VERSION && cmd == 0x11 && Supports(*node, SIM_CC_VERSION)) {
    const auto& v = node->version;
    FromNode(nodeId, {SIM_CC_VERSION, 0x12, v[0], v[1], v[2], v[3], v[4]}, now, 0);
  } else if (cc == SIM_CC_BASIC && cmd == 0x01 && data.size() >= 3) {
    // A BASIC set only stores the value. BASIC get and set are served whether or not the node
    // lists the class.
    node->basicValue = data[2];
  } else if (cc == SIM_CC_BASIC && cmd == 0x02) {
    FromNode(nodeId, {SIM_CC_BASIC, 0x03, node->basicValue}, now, 0);
  } else if (cc == SIM_CC_POWERLEVEL && cmd == 0x02 && Supports(*node, SIM_CC_POWERLEVEL)) {
    FromNode(nodeId, {SIM_CC_POWERLEVEL, 0x03, 0x00, 0x00}, now, 0);
  } else if (cc == SIM_CC_POWERLEVEL && cmd == 0x04 && data.size() >= 6 && Supports(*node, SIM_CC_POWERLEVEL)) {
    // POWERLEVEL_TEST_NODE_SET: send the test frames over the direct link at
    // that level, then report how many were acknowledged.
    const uint8_t testNode = data[2];
    const uint8_t level = data[3];
    // The frame count is big-endian in bytes 4 and 5; for example 0x01 0x00 asks for 256 frames.
    const uint32_t count = uint32_t(data[4]) << 8 | data[5];
    uint32_t acked = 0;
    for (uint32_t i = 0; i < count; ++i) {
      // Each frame is tried on its own. Levels above 9 never get an ACK, but they still use up the
      // test time.
      if (level <= 9 && radio_.HopSucceeds(nodeId, testNode, level)) ++acked;
    }
    const uint8_t status = acked > 0 ? 0x01 : 0x00;
    // The reported delay grows with the count: each frame takes two 9.6k hops plus 10 ms, so 3
    // frames take 3 × (2 hops + 10 ms).
    const uint32_t ms = count * (2 * SimRadio::HopMs(SIM_SPEED_9K6) + 10);
    FromNode(nodeId, {SIM_CC_POWERLEVEL, 0x06, testNode, status, uint8_t(acked >> 8), uint8_t(acked)}, now,
             RadioDelay(ms));
  }
}

void CSimModule::HandleAddNode(const uint8_t* p, size_t n, SimTime now)
{
  // Missing bytes read as 0, so an empty request becomes mode 0 and is refused without a callback.
  const uint8_t mode = n > 0 ? p[0] : 0;
  const uint8_t callbackId = n > 1 ? p[1] : 0;
  // Only the low nibble is the mode; the upper bits are ignored here.
  if ((mode & 0x0F) == SIM_MODE_STOP) {
    const SimAddState was = addState_;
    // The state stays Busy, so the step PressButton scheduled still moves to ProtocolDone. It
    // reads addCallbackId_ when it fires, which is why the stop's id is stored.
    if (was == SimAddState::Busy) {
      // A node already joining is finished first; its PROTOCOL_DONE goes to
      // the stop's callback (none when the stop has no callback id).
      addCallbackId_ = callbackId;
      return;
    }
    addState_ = SimAddState::Idle;
    if (callbackId == 0) return;
    // After a completed join, DONE names the joined node; in every other state it names node 0.
    if (was == SimAddState::ProtocolDone) {
      Callback(0x4A, {callbackId, SIM_ADD_DONE, modeNode_, 0}, now);
    } else {
      Callback(0x4A, {callbackId, SIM_ADD_DONE, 0, 0}, now);
    }
    return;
  }
  // Adding and removing refuse each other, so at most one of the two modes is ever active.
  if (removeState_ != SimRemoveState::Idle || (mode & 0x0F) < 1 || (mode & 0x0F) > 3) {
    if (callbackId != 0) Callback(0x4A, {callbackId, SIM_ADD_FAILED, 0, 0}, now);
    return;
  }
  addState_ = SimAddState::Ready;
  addCallbackId_ = callbackId;
  // Cleared so that a later DONE cannot name the node from an earlier mode.
  modeNode_ = 0;
  if (callbackId != 0) Callback(0x4A, {callbackId, SIM_ADD_LEARN_READY, 0, 0}, now);
}

void CSimModule::HandleRemoveNode(const uint8_t* p, size_t n, SimTime now)
{
  const uint8_t mode = n > 0 ? p[0] : 0;
  const uint8_t callbackId = n > 1 ? p[1] : 0;
  if ((mode & 0x0F) == SIM_MODE_STOP) {
    const SimRemoveState was = removeState_;
    // Unlike adding, removal has no busy stage, so a stop always ends it at once.
    removeState_ = SimRemoveState::Idle;
    if (callbackId == 0) return;
    // modeNode_ is 0 for a foreign node, so resetting such a node also reports 0 here.
    Callback(0x4B, {callbackId, SIM_ADD_DONE, was == SimRemoveState::Removed ? modeNode_ : uint8_t(0), 0}, now);
    return;
  }
  if (addState_ != SimAddState::Idle || (mode & 0x0F) < 1 || (mode & 0x0F) > 3) {
    if (callbackId != 0) Callback(0x4B, {callbackId, SIM_ADD_FAILED, 0, 0}, now);
    return;
  }
  removeState_ = SimRemoveState::Ready;
  removeCallbackId_ = callbackId;
  modeNode_ = 0;
  if (callbackId != 0) Callback(0x4B, {callbackId, SIM_ADD_LEARN_READY, 0, 0}, now);
}

std::string CSimModule::PressButton(uint8_t nodeId, SimTime now)
{
  SimNode* node = FindNode(nodeId);
  // Controller entries are refused the same way as unknown IDs.
  if (!node || node->controller) return "error: node " + std::to_string(nodeId) + " is not described";
  if (!node->present) return "error: node " + std::to_string(nodeId) + " is unplugged";
  const std::vector<uint8_t> nif = NodeInformation(*node);
  // The status frame has a placeholder first byte, which the caller overwrites with the callback
  // id.
  auto withNif = [&](uint8_t status, uint8_t id) { return SimConcat({0, status, id, uint8_t(nif.size())}, nif); };
  if (addState_ == SimAddState::Ready) {
    if (node->member) return "error: node " + std::to_string(nodeId) + " is already in the network";
    addState_ = SimAddState::Busy;
    modeNode_ = nodeId;
    const uint8_t cb = addCallbackId_;
    const bool isController = node->basic == 1 || node->basic == 2;
    // Membership and radio state change at once, while the host hears NODE_FOUND after 50 ms,
    // ADDING after 100 ms and PROTOCOL_DONE after 150 ms.
    node->member = true;
    radio_.Learn(nodeId);
    radio_.ClearLwr(nodeId);
    std::vector<uint8_t> found{cb, SIM_ADD_NODE_FOUND, 0, 0};
    std::vector<uint8_t> adding = withNif(isController ? SIM_ADD_ADDING_CONTROLLER : SIM_ADD_ADDING_SLAVE, nodeId);
    adding[0] = cb;
    Callback(0x4A, found, now, SIM_MODE_STEP_MS);
    Callback(0x4A, adding, now, 2 * SIM_MODE_STEP_MS);
    scheduler_.At(now + SimMs(3 * SIM_MODE_STEP_MS), [this, nodeId](SimTime t) {
      // A stop that ended the mode before this fires, or a new mode, leaves the state alone and
      // sends nothing.
      if (addState_ != SimAddState::Busy) return;
      addState_ = SimAddState::ProtocolDone;
      if (addCallbackId_ != 0) Callback(0x4A, {addCallbackId_, SIM_ADD_PROTOCOL_DONE, nodeId, 0}, t);
    });
    return "node " + std::to_string(nodeId) + " is joining";
  }
  if (removeState_ == SimRemoveState::Ready) {
    const uint8_t cb = removeCallbackId_;
    const uint8_t reported = node->member ? nodeId : 0;  // a foreign node is reset as node 0
    removeState_ = SimRemoveState::Removed;
    modeNode_ = reported;
    if (node->member) {
      node->member = false;
      radio_.Forget(nodeId);
      // An excluded node no longer counts as failed.
      failedNodes_.erase(nodeId);
    }
    std::vector<uint8_t> removing = withNif(node->basic == 1 || node->basic == 2 ? 0x04 : 0x03, reported);
    removing[0] = cb;
    Callback(0x4B, {cb, SIM_ADD_NODE_FOUND, 0, 0}, now, SIM_MODE_STEP_MS);
    Callback(0x4B, removing, now, 2 * SIM_MODE_STEP_MS);
    return "node " + std::to_string(nodeId) + " is leaving";
  }
  if (!node->member) return "error: node " + std::to_string(nodeId) + " is not in the network and no inclusion runs";
  // Outside a mode the button sends the node information frame.
  SimTxResult tx = radio_.SendFromNode(nodeId);
  if (!tx.ok) return "node " + std::to_string(nodeId) + " sent its node information, which was lost";
  std::vector<uint8_t> update = SimConcat({0x84, nodeId, uint8_t(nif.size())}, nif);
  SendRequest(0x49, update, now, RadioDelay(tx.timeMs));
  return "node " + std::to_string(nodeId) + " sent its node information";
}

void CSimModule::ScheduleReports(SimTime now)
{
  // Each report first fires at its offset and then reschedules itself in FireReport. The index is
  // captured rather than a reference, so FireReport checks it against the current list.
  for (const auto& [id, node] : net_.nodes) {
    for (size_t i = 0; i < node.reports.size(); ++i) {
      const uint8_t nodeId = id;
      scheduler_.At(now + SimMs(node.reports[i].offsetMs),
                    [this, nodeId, i](SimTime t) { FireReport(nodeId, i, t); });
    }
  }
}

void CSimModule::FireReport(uint8_t nodeId, size_t index, SimTime now)
{
  const SimNode* node = FindNode(nodeId);
  if (!node || index >= node->reports.size()) return;
  const SimReportSchedule& report = node->reports[index];
  // Unplugged or excluded nodes skip the send but keep their schedule, so their reports resume
  // once they are back.
  if (node->member && node->present) FromNode(nodeId, report.payload, now, 0);
  // A period of 0 makes the report fire only once.
  if (report.periodMs > 0) {
    scheduler_.At(now + SimMs(report.periodMs), [this, nodeId, index](SimTime t) { FireReport(nodeId, index, t); });
  }
}
