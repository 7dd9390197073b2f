// Answers to the host's requests, by function id.
#include <algorithm>

#include "sim/sim_module.h"

namespace {

constexpr uint8_t SIM_TX_OK = 0x00;
constexpr uint8_t SIM_TX_NO_ACK = 0x01;
constexpr uint8_t SIM_TX_OPTION_EXPLORE = 0x20;

constexpr uint8_t SIM_NEIGHBOUR_STARTED = 0x21;
constexpr uint8_t SIM_NEIGHBOUR_DONE = 0x22;
constexpr uint8_t SIM_NEIGHBOUR_FAILED = 0x23;

constexpr uint8_t SIM_UPDATE_NODE_INFO = 0x84;
constexpr uint8_t SIM_UPDATE_NODE_INFO_FAILED = 0x81;

constexpr uint8_t SIM_FAILED_NODE_OK = 0x00;
constexpr uint8_t SIM_FAILED_NODE_REMOVED = 0x01;
constexpr uint8_t SIM_FAILED_NODE_NOT_FOUND = 0x08;

// Function ids this module answers; the capability bitmask is built from it.
constexpr uint8_t SIM_FUNCTIONS[] = {0x02, 0x05, 0x07, 0x08, 0x12, 0x13, 0x15, 0x17, 0x20, 0x37, 0x38,
                                     0x41, 0x42, 0x48, 0x4A, 0x4B, 0x56, 0x60, 0x61, 0x80, 0x90, 0x92,
                                     0x93, 0xBA, 0xBE};

uint16_t TxUnits(uint32_t ms) { return uint16_t(std::min<uint32_t>((ms + 9) / 10, 0xFFFF)); }

}  // namespace

std::vector<uint8_t> CSimModule::InitData() const {
  const SimControllerInfo& c = net_.controller;
  uint8_t flags = c.initDataFlags ? *c.initDataFlags : uint8_t(c.sucNodeId == c.nodeId ? 0x08 : 0x00);
  std::vector<uint8_t> p{c.serialApiVersion, flags, 29};
  SimNodeMask mask{};
  for (const auto& [id, node] : net_.nodes) {
    if (node.member) mask[(id - 1) / 8] |= uint8_t(1u << ((id - 1) % 8));
  }
  p.insert(p.end(), mask.begin(), mask.end());
  p.push_back(0x05);  // chip type
  p.push_back(0x00);  // chip version
  return p;
}

std::vector<uint8_t> CSimModule::Capabilities() const {
  const SimControllerInfo& c = net_.controller;
  std::vector<uint8_t> p{c.appVersion,
                         c.appRevision,
                         uint8_t(c.manufacturerId >> 8),
                         uint8_t(c.manufacturerId),
                         uint8_t(c.productType >> 8),
                         uint8_t(c.productType),
                         uint8_t(c.productId >> 8),
                         uint8_t(c.productId)};
  std::array<uint8_t, 32> mask{};
  auto set = [&](uint8_t f) { mask[(f - 1) / 8] |= uint8_t(1u << ((f - 1) % 8)); };
  if (c.supportedFunctions) {
    for (uint8_t f : *c.supportedFunctions) set(f);
  } else {
    for (uint8_t f : SIM_FUNCTIONS) set(f);
  }
  p.insert(p.end(), mask.begin(), mask.end());
  return p;
}

std::vector<uint8_t> CSimModule::NodeInformation(const SimNode& node) const {
  std::vector<uint8_t> nif;
  nif.reserve(3 + node.commandClasses.size());
  nif.push_back(node.basic);
  nif.push_back(node.generic);
  nif.push_back(node.specific);
  for (uint8_t cc : node.commandClasses) nif.push_back(cc);
  return nif;
}

void CSimModule::HandleFrame(const uint8_t* frame, uint8_t len, SimTime now) {
  if (frame[1] != FRAME_TYPE_REQ) return;  // the host only sends requests
  ++requestsHandled_;
  const uint8_t func = frame[2];
  const uint8_t* p = frame + 3;
  const size_t n = size_t(len) - 3;
  auto arg = [&](size_t i) -> uint8_t { return i < n ? p[i] : 0; };
  const SimControllerInfo& c = net_.controller;
  switch (func) {
    case 0x02:
      Respond(func, InitData(), now);
      break;
    case 0x05:
      Respond(func, {c.controllerCapabilities}, now);
      break;
    case 0x07:
      Respond(func, Capabilities(), now);
      break;
    case 0x08:  // soft reset: the module restarts, modes end, RF power back to normal
      addState_ = SimAddState::Idle;
      removeState_ = SimRemoveState::Idle;
      rfPowerLevel_ = 0;
      break;
    case 0x12:
      if (arg(2) != 0) Callback(func, {arg(2), SIM_TX_OK}, now);
      break;
    case 0x13:
      HandleSendData(p, n, now);
      break;
    case 0x15: {
      std::vector<uint8_t> r(12, 0);
      std::copy(c.versionText.begin(), c.versionText.end(), r.begin());
      r.push_back(c.libraryType);
      Respond(func, r, now);
      break;
    }
    case 0x17:
      rfPowerLevel_ = std::min<uint8_t>(arg(0), 9);
      Respond(func, {rfPowerLevel_}, now);
      break;
    case 0x20:
      Respond(func, {c.homeId[0], c.homeId[1], c.homeId[2], c.homeId[3], c.nodeId}, now);
      break;
    case 0x37:
      txTimers_.fill(0);
      break;
    case 0x38: {
      std::vector<uint8_t> r;
      for (uint32_t t : txTimers_) {
        r.push_back(uint8_t(t >> 24));
        r.push_back(uint8_t(t >> 16));
        r.push_back(uint8_t(t >> 8));
        r.push_back(uint8_t(t));
      }
      Respond(func, r, now);
      break;
    }
    case 0x41: {
      const SimNode* node = FindNode(arg(0));
      if (node && node->member) {
        Respond(func, {node->Capability(), node->Security(), 0x00, node->basic, node->generic, node->specific}, now);
      } else {
        Respond(func, {0, 0, 0, 0, 0, 0}, now);
      }
      break;
    }
    case 0x42:
      HandleSetDefault(p, n, now);
      break;
    case 0x48:
      HandleNeighbourUpdate(p, n, now);
      break;
    case 0x4A:
      HandleAddNode(p, n, now);
      break;
    case 0x4B:
      HandleRemoveNode(p, n, now);
      break;
    case 0x56:
      Respond(func, {c.sucNodeId}, now);
      break;
    case 0x60:
      HandleRequestNodeInfo(p, n, now);
      break;
    case 0x61:
      HandleRemoveFailed(p, n, now);
      break;
    case 0x80: {
      SimNodeMask mask = radio_.RoutingInfo(arg(0), arg(1) != 0, arg(2) != 0);
      Respond(func, std::vector<uint8_t>(mask.begin(), mask.end()), now);
      break;
    }
    case 0x90:
      radio_.SetLocked(arg(0) != 0);
      break;
    case 0x92: {
      const uint8_t node = arg(0);
      auto lwr = (node >= 1 && node <= SIM_NODE_MAX) ? radio_.Lwr(node) : std::nullopt;
      if (lwr) {
        Respond(func, {node, 1, lwr->repeaters[0], lwr->repeaters[1], lwr->repeaters[2], lwr->repeaters[3], lwr->speed}, now);
      } else {
        Respond(func, {node, 0, 0, 0, 0, 0, 0}, now);
      }
      break;
    }
    case 0x93:
      HandleSetLwr(p, n, now);
      break;
    case 0xBA:
      Respond(func, {rfPowerLevel_}, now);
      break;
    case 0xBE:
      HandleSendTestFrame(p, n, now);
      break;
    default:
      break;  // unknown functions are acknowledged and otherwise ignored, as a module does
  }
}

void CSimModule::HandleSendData(const uint8_t* p, size_t n, SimTime now) {
  // [node][data length][data...][options][callback id]
  if (n < 2 || size_t(p[1]) + 4 > n) {
    Respond(0x13, {0}, now);
    return;
  }
  const uint8_t node = p[0];
  const uint8_t dlen = p[1];
  std::vector<uint8_t> data(p + 2, p + 2 + dlen);
  const uint8_t options = p[2 + dlen];
  const uint8_t callbackId = p[3 + dlen];
  Respond(0x13, {1}, now);
  SimTxResult tx;
  if (node == 0xFF) {  // broadcast: no ACK to wait for
    tx.ok = true;
    tx.timeMs = SimRadio::HopMs(SIM_SPEED_9K6);
  } else {
    tx = radio_.SendToNode(node, (options & SIM_TX_OPTION_EXPLORE) != 0, rfPowerLevel_);
  }
  txTimers_[tx.route.speed == SIM_SPEED_9K6 ? 0 : tx.route.speed == SIM_SPEED_40K ? 1 : 2] += tx.timeMs;
  if (node != 0xFF) {
    if (tx.ok) failedNodes_.erase(node);
    else failedNodes_.insert(node);
  }
  const uint16_t units = TxUnits(tx.timeMs);
  const int64_t delay = RadioDelay(tx.timeMs);
  if (callbackId != 0) {
    Callback(0x13, {callbackId, tx.ok ? SIM_TX_OK : SIM_TX_NO_ACK, uint8_t(units >> 8), uint8_t(units)}, now, delay);
  }
  if (tx.ok && node != 0xFF && !data.empty()) {
    if (delay > 0) {
      scheduler_.At(now + SimMs(delay), [this, node, data](SimTime t) { NodeCommand(node, data, t); });
    } else {
      NodeCommand(node, data, now);
    }
  }
}

void CSimModule::HandleSendTestFrame(const uint8_t* p, size_t n, SimTime now) {
  if (n < 3) {
    Respond(0xBE, {0}, now);
    return;
  }
  const uint8_t node = p[0], level = p[1], callbackId = p[2];
  Respond(0xBE, {1}, now);
  const bool ok = level <= 9 && radio_.HopSucceeds(Own(), node, level);
  if (callbackId != 0) {
    Callback(0xBE, {callbackId, ok ? SIM_TX_OK : SIM_TX_NO_ACK}, now,
             RadioDelay(ok ? 2 * SimRadio::HopMs(SIM_SPEED_9K6) : SIM_ROUTE_FAIL_MS));
  }
}

void CSimModule::HandleNeighbourUpdate(const uint8_t* p, size_t n, SimTime now) {
  const uint8_t node = n > 0 ? p[0] : 0;
  const uint8_t callbackId = n > 1 ? p[1] : 0;
  const SimNode* target = FindNode(node);
  bool ok = false;
  uint32_t ms = 0;
  if (target && target->member) {
    if (node == Own()) {
      ok = true;
    } else {
      SimTxResult tx = radio_.SendToNode(node, true, rfPowerLevel_);
      ok = tx.ok && target->listening;
      ms = tx.timeMs;
    }
  }
  if (ok) radio_.DiscoverNeighbours(node);
  if (callbackId == 0) return;
  Callback(0x48, {callbackId, SIM_NEIGHBOUR_STARTED}, now);
  // A real discovery takes a few seconds; without radio emulation it is immediate.
  Callback(0x48, {callbackId, ok ? SIM_NEIGHBOUR_DONE : SIM_NEIGHBOUR_FAILED}, now, RadioDelay(ms + (ok ? 2000 : 0)));
}

void CSimModule::HandleRequestNodeInfo(const uint8_t* p, size_t n, SimTime now) {
  const uint8_t node = n > 0 ? p[0] : 0;
  const uint8_t callbackId = n > 1 ? p[1] : 0;
  const SimNode* target = FindNode(node);
  if (!target || !target->member || node == Own()) {
    Respond(0x60, {0}, now);
    return;
  }
  Respond(0x60, {1}, now);
  SimTxResult tx = radio_.SendToNode(node, true, rfPowerLevel_);
  const int64_t delay = RadioDelay(tx.timeMs);
  if (callbackId != 0) Callback(0x60, {callbackId, tx.ok ? SIM_TX_OK : SIM_TX_NO_ACK}, now, delay);
  SimTxResult back;
  if (tx.ok) back = radio_.SendFromNode(node);
  if (back.ok) {
    std::vector<uint8_t> nif = NodeInformation(*target);
    std::vector<uint8_t> update = SimConcat({SIM_UPDATE_NODE_INFO, node, uint8_t(nif.size())}, nif);
    SendRequest(0x49, update, now, delay + RadioDelay(back.timeMs));
  } else {
    SendRequest(0x49, {SIM_UPDATE_NODE_INFO_FAILED, 0, 0}, now, delay + RadioDelay(back.timeMs));
  }
}

void CSimModule::HandleRemoveFailed(const uint8_t* p, size_t n, SimTime now) {
  const uint8_t node = n > 0 ? p[0] : 0;
  const uint8_t callbackId = n > 1 ? p[1] : 0;
  SimNode* target = FindNode(node);
  if (!target || !target->member || node == Own() || !failedNodes_.count(node)) {
    Respond(0x61, {SIM_FAILED_NODE_NOT_FOUND}, now);
    return;
  }
  Respond(0x61, {0x00}, now);
  // The controller checks once more that the node is really gone.
  SimTxResult tx = radio_.SendToNode(node, false, rfPowerLevel_);
  uint8_t status = SIM_FAILED_NODE_OK;
  if (tx.ok) {
    failedNodes_.erase(node);
  } else {
    status = SIM_FAILED_NODE_REMOVED;
    target->member = false;
    radio_.Forget(node);
    failedNodes_.erase(node);
  }
  if (callbackId != 0) Callback(0x61, {callbackId, status}, now, RadioDelay(tx.timeMs));
}

void CSimModule::HandleSetLwr(const uint8_t* p, size_t n, SimTime now) {
  const uint8_t node = n > 0 ? p[0] : 0;
  const SimNode* target = FindNode(node);
  bool ok = n >= 6 && target && target->member && node != Own();
  SimRoute route;
  if (ok) {
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
      const uint8_t r = p[1 + i];
      const SimNode* rep = FindNode(r);
      if (r == 0) {
        ended = true;
      } else if (ended || r == node || r == Own() || !rep || !rep->member) {
        ok = false;  // gaps, loops and unknown repeaters make no route
      }
      route.repeaters[size_t(i)] = r;
    }
    route.speed = p[5];
  }
  if (ok) radio_.SetLwr(node, route);
  Respond(0x93, {node, uint8_t(ok ? 1 : 0)}, now);
}

void CSimModule::HandleSetDefault(const uint8_t* p, size_t n, SimTime now) {
  const uint8_t callbackId = n > 0 ? p[0] : 0;
  for (auto& [id, node] : net_.nodes) {
    if (id != Own()) node.member = false;
  }
  for (int i = 0; i < 4; ++i) net_.controller.homeId[size_t(i)] = uint8_t(random_.Below(256));
  net_.controller.homeId[0] |= 0xC0;
  net_.controller.sucNodeId = 0;
  failedNodes_.clear();
  addState_ = SimAddState::Idle;
  removeState_ = SimRemoveState::Idle;
  radio_.Rebuild();
  if (callbackId != 0) Callback(0x42, {callbackId}, now);
}
