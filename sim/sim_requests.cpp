// Answers to the host's requests, by function id.
#include <algorithm>

#include "sim/sim_module.h"

namespace {

// Status bytes of the transmit callback.
constexpr uint8_t SIM_TX_OK = 0x00;
constexpr uint8_t SIM_TX_NO_ACK = 0x01;
// Bit in the send options byte that lets SendToNode fall back to an explorer frame.
constexpr uint8_t SIM_TX_OPTION_EXPLORE = 0x20;

// Neighbour update sends STARTED and then DONE or FAILED.
constexpr uint8_t SIM_NEIGHBOUR_STARTED = 0x21;
constexpr uint8_t SIM_NEIGHBOUR_DONE = 0x22;
constexpr uint8_t SIM_NEIGHBOUR_FAILED = 0x23;

// First byte of the 0x49 node-info update, for success or failure.
constexpr uint8_t SIM_UPDATE_NODE_INFO = 0x84;
constexpr uint8_t SIM_UPDATE_NODE_INFO_FAILED = 0x81;

// Remove-failed status: OK means the node answered and stays; NOT_FOUND also covers nodes not
// marked failed.
constexpr uint8_t SIM_FAILED_NODE_OK = 0x00;
constexpr uint8_t SIM_FAILED_NODE_REMOVED = 0x01;
constexpr uint8_t SIM_FAILED_NODE_NOT_FOUND = 0x08;

// Function ids this module answers; the capability bitmask is built from it.
constexpr uint8_t SIM_FUNCTIONS[] = {0x02, 0x05, 0x07, 0x08, 0x12, 0x13, 0x15, 0x17, 0x20, 0x37, 0x38, 0x41, 0x42,
                                     0x48, 0x4A, 0x4B, 0x56, 0x60, 0x61, 0x80, 0x90, 0x92, 0x93, 0xBA, 0xBE};

// Functions of a modern stick, listed when the network file says it is one.
constexpr uint8_t SIM_SIGNAL_FUNCTIONS[] = {0x0B, 0x3B};

// Sub-commands of the setup function 0x0B.
constexpr uint8_t SIM_SETUP_GET_SUPPORTED = 0x01;
constexpr uint8_t SIM_SETUP_TX_STATUS_REPORT = 0x02;
// SUPPORTED_FLAGS is GET_SUPPORTED and TX_STATUS_REPORT together.
constexpr uint8_t SIM_SETUP_SUPPORTED_FLAGS = 0x03;   // get-supported and TX status report
constexpr uint8_t SIM_SETUP_LONG_RANGE_FLAGS = 0xA0;  // region get, node-ID type set
// Functions of an 800-series stick with Long Range: setup, LR node list, LR channel.
constexpr uint8_t SIM_LONG_RANGE_FUNCTIONS[] = {0x0B, 0xDA, 0xDB};
// 0x7F marks an RSSI or power that the TX status report cannot give.
constexpr uint8_t SIM_RSSI_NOT_AVAILABLE = 0x7F;
constexpr uint8_t SIM_TX_POWER_NOT_AVAILABLE = 0x7F;
// A link of margin 0 dB is heard just above the noise a receiver needs to
// decode: received power = channel noise + this + link margin.
constexpr int SIM_DEMOD_SNR_DB = 6;
// Reported RSSI is clamped into this range.
constexpr int SIM_RSSI_MIN_DBM = -120;
constexpr int SIM_RSSI_MAX_DBM = -20;
// Bits added to the report's speed byte when the destination is a FLiRS node.
constexpr uint8_t SIM_BEAM_250 = 0x20;
constexpr uint8_t SIM_BEAM_1000 = 0x40;
// Wake-up reasons sent with the restart notice.
constexpr uint8_t SIM_WAKE_REASON_WATCHDOG = 0x03;
constexpr uint8_t SIM_WAKE_REASON_SOFTWARE = 0x07;

// 100K maps to channel 0, 40K to 1, and any other speed to 2.
int ChannelOfSpeed(uint8_t speed) { return speed == SIM_SPEED_100K ? 0 : speed == SIM_SPEED_40K ? 1 : 2; }

// Milliseconds rounded up to 10 ms units and capped at 0xFFFF: 124 ms gives 13.
uint16_t TxUnits(uint32_t ms) { return uint16_t(std::min<uint32_t>((ms + 9) / 10, 0xFFFF)); }

}  // namespace

std::vector<uint8_t> CSimModule::InitData() const
{
  const SimControllerInfo& c = net_.controller;
  // Without an override, flags are 0x08 when the SUC id equals the controller's own id, else 0.
  uint8_t flags = c.initDataFlags ? *c.initDataFlags : uint8_t(c.sucNodeId == c.nodeId ? 0x08 : 0x00);
  // Layout: API version, flags, mask length 29, the 29-byte member mask, then the two fixed chip
  // bytes.
  std::vector<uint8_t> p{c.serialApiVersion, flags, 29};
  SimNodeMask mask{};
  for (const auto& [id, node] : net_.nodes) {
    // Only membership counts here; absent members are still listed.
    if (node.member) mask[(id - 1) / 8] |= uint8_t(1u << ((id - 1) % 8));
  }
  p.insert(p.end(), mask.begin(), mask.end());
  p.push_back(0x05);  // chip type
  p.push_back(0x00);  // chip version
  return p;
}

std::vector<uint8_t> CSimModule::Capabilities() const
{
  const SimControllerInfo& c = net_.controller;
  // Versions first, then manufacturer, product type and product id as big-endian pairs.
  std::vector<uint8_t> p{c.appVersion,
                         c.appRevision,
                         uint8_t(c.manufacturerId >> 8),
                         uint8_t(c.manufacturerId),
                         uint8_t(c.productType >> 8),
                         uint8_t(c.productType),
                         uint8_t(c.productId >> 8),
                         uint8_t(c.productId)};
  std::array<uint8_t, 32> mask{};
  // Function f sets bit (f-1)%8 of byte (f-1)/8: 0x13 is bit 2 of byte 2.
  auto set = [&](uint8_t f) { mask[(f - 1) / 8] |= uint8_t(1u << ((f - 1) % 8)); };
  if (c.supportedFunctions) {
    // A configured list replaces the defaults entirely, with no signal or Long Range extras added.
    for (uint8_t f : *c.supportedFunctions) set(f);
  } else {
    for (uint8_t f : SIM_FUNCTIONS) set(f);
    if (c.signalReports)
      for (uint8_t f : SIM_SIGNAL_FUNCTIONS) set(f);
    if (c.longRange)
      for (uint8_t f : SIM_LONG_RANGE_FUNCTIONS) set(f);
  }
  p.insert(p.end(), mask.begin(), mask.end());
  return p;
}

std::vector<uint8_t> CSimModule::NodeInformation(const SimNode& node) const
{
  // Basic, generic and specific class bytes come first, then the command classes in stored order.
  std::vector<uint8_t> nif;
  nif.reserve(3 + node.commandClasses.size());
  nif.push_back(node.basic);
  nif.push_back(node.generic);
  nif.push_back(node.specific);
  for (uint8_t cc : node.commandClasses) nif.push_back(cc);
  return nif;
}

bool SimAwaitsResponse(uint8_t func)
{
  // The rest have no response, or only a callback: the host may write again after our ACK.
  static constexpr uint8_t answered[] = {0x02, 0x05, 0x07, 0x0B, 0x13, 0x15, 0x17, 0x20, 0x38, 0x3B, 0x41,
                                         0x56, 0x60, 0x61, 0x80, 0x92, 0x93, 0xBA, 0xBE, 0xDA, 0xDB};
  // True only for function ids in the list above; any other id is treated as having no response.
  return std::find(std::begin(answered), std::end(answered), func) != std::end(answered);
}

void CSimModule::HandleFrame(const uint8_t* frame, uint8_t len, SimTime now)
{
  // Frames are recorded before the type check, so non-request frames are kept too.
  if (recordHostFrames_) hostFrames_.emplace_back(frame, frame + len);
  if (frame[1] != FRAME_TYPE_REQ) return;  // the host only sends requests
  ++requestsHandled_;
  const uint8_t func = frame[2];
  std::vector<uint8_t> payload(frame + 3, frame + len);
  NarrowRequest(func, payload);
  const uint8_t* p = payload.data();
  const size_t n = payload.size();
  // While lrTarget_ is nonzero, every request goes to HandleLongRangeNode instead of the switch
  // below.
  if (lrTarget_ != 0) {
    HandleLongRangeNode(func, lrTarget_, p, n, now);
    return;
  }
  // Reads past the payload end give 0, so short requests act as if the missing parameters were 0.
  auto arg = [&](size_t i) -> uint8_t { return i < n ? p[i] : 0; };
  const SimControllerInfo& c = net_.controller;
  switch (func) {
    case 0x02: Respond(func, InitData(), now); break;
    case 0x05: Respond(func, {c.controllerCapabilities}, now); break;
    case 0x07: Respond(func, Capabilities(), now); break;
    case 0x08:  // soft reset: the module restarts, modes end, RF power back to normal
      addState_ = SimAddState::Idle;
      removeState_ = SimRemoveState::Idle;
      rfPowerLevel_ = 0;
      if (c.signalReports) Restart(SIM_WAKE_REASON_SOFTWARE, now);  // a modern stick says it started
      break;
    case 0x12:
      // Only a nonzero callback id gets a callback, and it always reports success at once.
      if (arg(2) != 0) Callback(func, {arg(2), SIM_TX_OK}, now);
      break;
    case 0x13: HandleSendData(p, n, now); break;
    case 0x0B:
      // With Long Range on, sub-commands 0x20 and 0x80 go to the Long Range handler; everything
      // else goes to the setup handler.
      if (c.longRange && n > 0 && (p[0] == 0x20 || p[0] == 0x80))
        HandleLongRangeRequest(func, p, n, now);
      else
        HandleSerialApiSetup(p, n, now);
      break;
    case 0xDA:
    case 0xDB:
      if (c.longRange) HandleLongRangeRequest(func, p, n, now);
      break;
    case 0x3B:
      if (c.signalReports) {
        std::vector<uint8_t> rssi;
        // One signed dBm byte per channel.
        for (int8_t dbm : c.noiseFloorDbm) rssi.push_back(uint8_t(dbm));
        Respond(func, rssi, now);
      }
      break;
    case 0x15: {
      // The version text goes into a zero-filled 12-byte field, and the library type follows as
      // byte 13.
      std::vector<uint8_t> r(12, 0);
      std::copy(c.versionText.begin(), c.versionText.end(), r.begin());
      r.push_back(c.libraryType);
      Respond(func, r, now);
      break;
    }
    case 0x17:
      // Levels above 9 are stored as 9, and the stored level is echoed.
      rfPowerLevel_ = std::min<uint8_t>(arg(0), 9);
      Respond(func, {rfPowerLevel_}, now);
      break;
    case 0x20: Respond(func, {c.homeId[0], c.homeId[1], c.homeId[2], c.homeId[3], c.nodeId}, now); break;
    // Clearing the timers sends no response.
    case 0x37: txTimers_.fill(0); break;
    case 0x38: {
      std::vector<uint8_t> r;
      // Each timer is sent as four bytes, most significant first.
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
      // Non-members and unknown ids get six zero bytes.
      if (node && node->member) {
        Respond(func, {node->Capability(), node->Security(), 0x00, node->basic, node->generic, node->specific}, now);
      } else {
        Respond(func, {0, 0, 0, 0, 0, 0}, now);
      }
      break;
    }
    case 0x42: HandleSetDefault(p, n, now); break;
    case 0x48: HandleNeighbourUpdate(p, n, now); break;
    case 0x4A: HandleAddNode(p, n, now); break;
    case 0x4B: HandleRemoveNode(p, n, now); break;
    case 0x56: Respond(func, {c.sucNodeId}, now); break;
    case 0x60: HandleRequestNodeInfo(p, n, now); break;
    case 0x61: HandleRemoveFailed(p, n, now); break;
    case 0x80: {
      // Parameters: node, drop bad hops, drop non-repeaters.
      SimNodeMask mask = radio_.RoutingInfo(arg(0), arg(1) != 0, arg(2) != 0);
      Respond(func, std::vector<uint8_t>(mask.begin(), mask.end()), now);
      break;
    }
    // Locking only changes whether SendToNode stores new LWRs; no response is sent.
    case 0x90: radio_.SetLocked(arg(0) != 0); break;
    case 0x92: {
      const uint8_t node = arg(0);
      // Out-of-range ids answer as having no LWR: node, 0, then five zeros.
      auto lwr = (node >= 1 && node <= SIM_NODE_MAX) ? radio_.Lwr(node) : std::nullopt;
      if (lwr) {
        Respond(func,
                {node, 1, lwr->repeaters[0], lwr->repeaters[1], lwr->repeaters[2], lwr->repeaters[3], lwr->speed},
                now);
      } else {
        Respond(func, {node, 0, 0, 0, 0, 0, 0}, now);
      }
      break;
    }
    case 0x93: HandleSetLwr(p, n, now); break;
    case 0xBA: Respond(func, {rfPowerLevel_}, now); break;
    case 0xBE: HandleSendTestFrame(p, n, now); break;
    default: break;  // unknown functions are acknowledged and otherwise ignored, as a module does
  }
}

void CSimModule::HandleSendData(const uint8_t* p, size_t n, SimTime now)
{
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
  // The accepted response goes out before the radio is simulated; the outcome arrives only in the
  // callback.
  Respond(0x13, {1}, now);
  SimTxResult tx;
  // Broadcast always succeeds and costs one 9.6K hop.
  if (node == 0xFF) {  // broadcast: no ACK to wait for
    tx.ok = true;
    tx.timeMs = SimRadio::HopMs(SIM_SPEED_9K6);
  } else {
    tx = radio_.SendToNode(node, (options & SIM_TX_OPTION_EXPLORE) != 0, rfPowerLevel_);
  }
  // Timers are indexed 9.6K as 0, 40K as 1, else 2; a broadcast's default route speed is 100K, so
  // it lands in slot 2.
  txTimers_[tx.route.speed == SIM_SPEED_9K6 ? 0 : tx.route.speed == SIM_SPEED_40K ? 1 : 2] += tx.timeMs;
  // Each addressed send records the node as failed or clears it, which HandleRemoveFailed depends
  // on.
  if (node != 0xFF) {
    if (tx.ok)
      failedNodes_.erase(node);
    else
      failedNodes_.insert(node);
  }
  const uint16_t units = TxUnits(tx.timeMs);
  const int64_t delay = RadioDelay(tx.timeMs);
  // A pending restart fault is used only by sends with a callback id; it replaces the callback and
  // the command is never delivered.
  if (callbackId != 0 && faults_.restart > 0) {
    --faults_.restart;
    Restart(SIM_WAKE_REASON_WATCHDOG, now);
    return;
  }
  if (callbackId != 0) {
    // Callback: id, status, then time in 10 ms units, high byte first.
    std::vector<uint8_t> done{callbackId, tx.ok ? SIM_TX_OK : SIM_TX_NO_ACK, uint8_t(units >> 8), uint8_t(units)};
    // The report is appended only after the host enabled it through setup.
    if (txStatusReports_ && node != 0xFF) {
      const std::vector<uint8_t> report = TxStatusReportBytes(node, tx);
      done.insert(done.end(), report.begin(), report.end());
    }
    Callback(0x13, done, now, delay);
  }
  // The node sees the command only after a successful send, at the same delay as the callback; the
  // lambda copies node and data.
  if (tx.ok && node != 0xFF && !data.empty()) {
    if (delay > 0) {
      scheduler_.At(now + SimMs(delay), [this, node, data](SimTime t) { NodeCommand(node, data, t); });
    } else {
      NodeCommand(node, data, now);
    }
  }
}

void CSimModule::HandleSendTestFrame(const uint8_t* p, size_t n, SimTime now)
{
  // Fewer than three bytes are refused.
  if (n < 3) {
    Respond(0xBE, {0}, now);
    return;
  }
  const uint8_t node = p[0], level = p[1], callbackId = p[2];
  Respond(0xBE, {1}, now);
  // A single direct hop from the controller with level as the power reduction; levels above 9 fail
  // without using the radio.
  const bool ok = level <= 9 && radio_.HopSucceeds(Own(), node, level);
  if (callbackId != 0) {
    // Delay is one round trip at 9.6K (30 ms) on success, else the 100 ms time-out.
    Callback(0xBE, {callbackId, ok ? SIM_TX_OK : SIM_TX_NO_ACK}, now,
             RadioDelay(ok ? 2 * SimRadio::HopMs(SIM_SPEED_9K6) : SIM_ROUTE_FAIL_MS));
  }
}

void CSimModule::HandleNeighbourUpdate(const uint8_t* p, size_t n, SimTime now)
{
  const uint8_t node = n > 0 ? p[0] : 0;
  const uint8_t callbackId = n > 1 ? p[1] : 0;
  const SimNode* target = FindNode(node);
  bool ok = false;
  uint32_t ms = 0;
  // The controller itself always succeeds without radio; any other member needs a working send and
  // must be a listening node.
  if (target && target->member) {
    if (node == Own()) {
      ok = true;
    } else {
      SimTxResult tx = radio_.SendToNode(node, true, rfPowerLevel_);
      ok = tx.ok && target->listening;
      ms = tx.timeMs;
    }
  }
  // Discovery runs even when no callback id is given.
  if (ok) radio_.DiscoverNeighbours(node);
  if (callbackId == 0) return;
  Callback(0x48, {callbackId, SIM_NEIGHBOUR_STARTED}, now);
  // A real discovery takes a few seconds; without radio emulation it is immediate.
  Callback(0x48, {callbackId, ok ? SIM_NEIGHBOUR_DONE : SIM_NEIGHBOUR_FAILED}, now, RadioDelay(ms + (ok ? 2000 : 0)));
}

void CSimModule::HandleRequestNodeInfo(const uint8_t* p, size_t n, SimTime now)
{
  const uint8_t node = n > 0 ? p[0] : 0;
  const uint8_t callbackId = n > 1 ? p[1] : 0;
  const SimNode* target = FindNode(node);
  // Refuses missing, non-member or own ids with a 0 response and no update.
  if (!target || !target->member || node == Own()) {
    Respond(0x60, {0}, now);
    return;
  }
  Respond(0x60, {1}, now);
  SimTxResult tx = radio_.SendToNode(node, true, rfPowerLevel_);
  const int64_t delay = RadioDelay(tx.timeMs);
  if (callbackId != 0) Callback(0x60, {callbackId, tx.ok ? SIM_TX_OK : SIM_TX_NO_ACK}, now, delay);
  SimTxResult back;
  // The node answers only after the request reached it; otherwise back stays failed with 0 ms.
  if (tx.ok) back = radio_.SendFromNode(node);
  if (back.ok) {
    std::vector<uint8_t> nif = NodeInformation(*target);
    std::vector<uint8_t> update = SimConcat({SIM_UPDATE_NODE_INFO, node, uint8_t(nif.size())}, nif);
    // The update comes after both legs: the request's delay plus the reply's.
    SendRequest(0x49, update, now, delay + RadioDelay(back.timeMs));
  } else {
    SendRequest(0x49, {SIM_UPDATE_NODE_INFO_FAILED, 0, 0}, now, delay + RadioDelay(back.timeMs));
  }
}

void CSimModule::HandleRemoveFailed(const uint8_t* p, size_t n, SimTime now)
{
  const uint8_t node = n > 0 ? p[0] : 0;
  const uint8_t callbackId = n > 1 ? p[1] : 0;
  SimNode* target = FindNode(node);
  // Only a member marked failed by an earlier send can be removed.
  if (!target || !target->member || node == Own() || !failedNodes_.count(node)) {
    Respond(0x61, {SIM_FAILED_NODE_NOT_FOUND}, now);
    return;
  }
  Respond(0x61, {0x00}, now);
  // The controller checks once more that the node is really gone.
  SimTxResult tx = radio_.SendToNode(node, false, rfPowerLevel_);
  uint8_t status = SIM_FAILED_NODE_OK;
  // If the node answers it stays, but its failed mark is cleared, so a new failed send is needed
  // before another removal.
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

void CSimModule::HandleSetLwr(const uint8_t* p, size_t n, SimTime now)
{
  const uint8_t node = n > 0 ? p[0] : 0;
  const SimNode* target = FindNode(node);
  // Payload: node, four repeaters, speed; the route lock is not checked.
  bool ok = n >= 6 && target && target->member && node != Own();
  SimRoute route;
  if (ok) {
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
      const uint8_t r = p[1 + i];
      const SimNode* rep = FindNode(r);
      // After the first zero every later slot must be zero: {5,0,7,0} is refused.
      if (r == 0) {
        ended = true;
      } else if (ended || r == node || r == Own() || !rep || !rep->member) {
        ok = false;  // gaps, loops and unknown repeaters make no route
      }
      route.repeaters[size_t(i)] = r;
    }
    // The speed byte is stored as given.
    route.speed = p[5];
  }
  if (ok) radio_.SetLwr(node, route);
  Respond(0x93, {node, uint8_t(ok ? 1 : 0)}, now);
}

void CSimModule::HandleSetDefault(const uint8_t* p, size_t n, SimTime now)
{
  const uint8_t callbackId = n > 0 ? p[0] : 0;
  for (auto& [id, node] : net_.nodes) {
    // Every node but the controller loses membership.
    if (id != Own()) node.member = false;
  }
  for (int i = 0; i < 4; ++i) net_.controller.homeId[size_t(i)] = uint8_t(random_.Below(256));
  // The top two bits of the first home id byte are always set.
  net_.controller.homeId[0] |= 0xC0;
  net_.controller.sucNodeId = 0;
  failedNodes_.clear();
  addState_ = SimAddState::Idle;
  removeState_ = SimRemoveState::Idle;
  // Rebuild clears the neighbour table and every LWR.
  radio_.Rebuild();
  if (callbackId != 0) Callback(0x42, {callbackId}, now);
}

// [sub-command][parameters]; an unknown sub-command is answered with 0.
void CSimModule::HandleSerialApiSetup(const uint8_t* p, size_t n, SimTime now)
{
  const uint8_t sub = n > 0 ? p[0] : 0;
  // Without signal reports or Long Range, only GET_SUPPORTED is answered, and it lists itself
  // only.
  if (!net_.controller.signalReports && !net_.controller.longRange) {
    // A module that lists the function (supportedFunctions) without the feature.
    if (sub == SIM_SETUP_GET_SUPPORTED)
      Respond(0x0B, {SIM_SETUP_GET_SUPPORTED, SIM_SETUP_GET_SUPPORTED}, now);
    else
      Respond(0x0B, {0x00}, now);
    return;
  }
  if (sub == SIM_SETUP_GET_SUPPORTED) {
    // Signal reports add TX status reporting; Long Range ORs in its flags.
    uint8_t flags = net_.controller.signalReports ? SIM_SETUP_SUPPORTED_FLAGS : SIM_SETUP_GET_SUPPORTED;
    if (net_.controller.longRange) flags |= SIM_SETUP_LONG_RANGE_FLAGS;
    Respond(0x0B, {SIM_SETUP_GET_SUPPORTED, flags}, now);
  } else if (sub == SIM_SETUP_TX_STATUS_REPORT && n >= 2 && net_.controller.signalReports) {
    // Stays set until a Restart clears it.
    txStatusReports_ = p[1] != 0;
    Respond(0x0B, {SIM_SETUP_TX_STATUS_REPORT, 0x01}, now);
  } else {
    Respond(0x0B, {0x00}, now);
  }
}

int8_t CSimModule::NoiseAt(uint8_t node, int channel) const
{
  const SimNode* n = FindNode(node);
  // A node's own noise floor overrides the controller's per-channel value; channel must be 0 to 2.
  if (n != nullptr && n->noiseFloorDbm) return *n->noiseFloorDbm;
  return net_.controller.noiseFloorDbm[size_t(channel)];
}

std::vector<uint8_t> CSimModule::TxStatusReportBytes(uint8_t node, const SimTxResult& tx) const
{
  const int channel = ChannelOfSpeed(tx.route.speed);
  // The route as the module names it: controller, repeaters, destination.
  std::vector<uint8_t> chain{Own()};
  for (uint8_t r : tx.route.repeaters)
    if (r != 0) chain.push_back(r);
  chain.push_back(node);
  // The first byte sent is hops - 1, the number of repeaters.
  const int hops = int(chain.size()) - 1;
  // Received power over a link: set by the margin of the outbound frame's
  // direction (a to b), so a one-way weakness shows in the search, not here.
  auto received = [&](uint8_t a, uint8_t b) -> uint8_t {
    const SimLink* link = radio_.Link(a, b);
    if (!tx.ok || link == nullptr) return SIM_RSSI_NOT_AVAILABLE;
    // Worked case: noise -100 dBm and margin 10 dB give -100 + 6 + 10 = -84 dBm; a failed send
    // reports 0x7F for every hop.
    int dbm = int(net_.controller.noiseFloorDbm[size_t(channel)]) + SIM_DEMOD_SNR_DB + int(link->MarginFrom(a));
    dbm = std::clamp(dbm, SIM_RSSI_MIN_DBM, SIM_RSSI_MAX_DBM);
    return uint8_t(int8_t(dbm));
  };
  std::vector<uint8_t> r;
  r.push_back(uint8_t(hops - 1));                     // repeaters
  r.push_back(received(chain[0], chain[1]));          // ACK RSSI at the module
  for (int i = 1; i <= SIM_ROUTE_MAX_REPEATERS; ++i)  // ACK RSSI at repeater i
    r.push_back(i < hops ? received(chain[size_t(i)], chain[size_t(i) + 1]) : SIM_RSSI_NOT_AVAILABLE);
  r.push_back(uint8_t(channel));               // ACK channel
  r.push_back(uint8_t(channel));               // TX channel
  // 0x01 whenever the first attempt worked, even when that first route came from the routing table
  // because no LWR was stored.
  r.push_back(tx.attempts > 1 ? 0x02 : 0x01);  // route scheme: LWR, else another route
  for (uint8_t rep : tx.route.repeaters) r.push_back(rep);
  const SimNode* dest = FindNode(node);
  uint8_t speed = tx.route.speed;
  if (dest != nullptr && dest->flirs == SIM_SEC_FLIRS_250) speed |= SIM_BEAM_250;
  if (dest != nullptr && dest->flirs == SIM_SEC_FLIRS_1000) speed |= SIM_BEAM_1000;
  r.push_back(speed);
  r.push_back(uint8_t(std::clamp(tx.attempts, 0, 255)));  // routing attempts
  r.push_back(0);                                         // failed link: not modelled
  r.push_back(0);
  // Level 3 is sent as -3, the byte 0xFD.
  r.push_back(uint8_t(int8_t(-int(rfPowerLevel_))));                    // TX power, dBm below normal
  r.push_back(uint8_t(NoiseAt(Own(), channel)));                        // module's noise floor
  r.push_back(tx.ok ? uint8_t(0) : SIM_TX_POWER_NOT_AVAILABLE);         // destination's ACK power
  // The last hop, into the destination.
  r.push_back(received(chain[size_t(hops) - 1], chain[size_t(hops)]));  // our frame at the destination
  r.push_back(tx.ok ? uint8_t(NoiseAt(node, channel)) : SIM_RSSI_NOT_AVAILABLE);
  return r;
}

void CSimModule::Restart(uint8_t reason, SimTime now)
{
  // epoch_ is incremented on every restart.
  ++epoch_;
  txStatusReports_ = false;
  addState_ = SimAddState::Idle;
  removeState_ = SimRemoveState::Idle;
  rfPowerLevel_ = 0;
  // [wake-up reason][watchdog started][device option mask][generic][specific][class count]
  // ... then the supported protocols on a Long Range module (bit 0: Long Range).
  if (net_.controller.longRange)
    SendRequest(0x0A, {reason, 0x00, 0x01, 0x02, 0x01, 0x00, 0x01}, now, 0);
  else
    SendRequest(0x0A, {reason, 0x00, 0x01, 0x02, 0x01, 0x00}, now, 0);
}
