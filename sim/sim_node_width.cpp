// The module's node-ID mode: requests are checked against it and brought to
// the one-byte form the request handlers read; responses and frames that name
// a node are widened on the way out. The 800-series setup sub-commands (region,
// node-ID type) and the Long Range queries are answered here.
#include <algorithm>
#include <cstdio>

#include "sim/sim_module.h"

namespace {

constexpr size_t SIM_MALFORMED_LOG_MAX = 20;
constexpr uint8_t SIM_SETUP_REGION_GET = 0x20;
constexpr uint8_t SIM_SETUP_NODE_ID_TYPE_SET = 0x80;
constexpr uint8_t SIM_NODE_ID_TYPE_8_BIT = 1;
constexpr uint8_t SIM_NODE_ID_TYPE_16_BIT = 2;
constexpr uint8_t SIM_LR_CHANNEL_A = 0x01;
// The extended status of a Long Range frame: channel 3, speed 4 (long range 100k).
constexpr uint8_t SIM_LR_REPORT_CHANNEL = 3;
constexpr uint8_t SIM_LR_REPORT_SPEED = 4;
constexpr uint8_t SIM_LR_RSSI_NOT_AVAILABLE = 0x7F;
// As for classic links: received power = noise + this + margin.
constexpr int SIM_LR_DEMOD_SNR_DB = 6;

// Where a request names nodes, in its one-byte form, and its length then
// (SendData: 0, its length follows from the data length byte).
struct RequestLayout {
  uint8_t func;
  uint8_t nodeCount;
  uint8_t nodeAt[2];
  uint8_t length;
};

constexpr RequestLayout SIM_REQUEST_LAYOUTS[] = {
    {0x12, 1, {0, 0}, 3}, {0x13, 1, {0, 0}, 0}, {0x41, 1, {0, 0}, 1}, {0x46, 2, {0, 1}, 3}, {0x47, 1, {0, 0}, 2},
    {0x48, 1, {0, 0}, 2}, {0x51, 1, {0, 0}, 2}, {0x54, 1, {0, 0}, 5}, {0x55, 1, {0, 0}, 2}, {0x57, 1, {0, 0}, 3},
    {0x5A, 1, {0, 0}, 3}, {0x60, 1, {0, 0}, 2}, {0x61, 1, {0, 0}, 2}, {0x63, 1, {0, 0}, 2}, {0x80, 1, {0, 0}, 3},
    {0x92, 1, {0, 0}, 1}, {0x93, 1, {0, 0}, 6}, {0xBE, 1, {0, 0}, 3},
};

const RequestLayout* LayoutOf(uint8_t func)
{
  for (const RequestLayout& layout : SIM_REQUEST_LAYOUTS)
    if (layout.func == func) return &layout;
  return nullptr;
}

// Positions of node IDs in what the module sends, in their one-byte form.
std::vector<size_t> OutputNodePositions(uint8_t type, uint8_t func)
{
  if (type == FRAME_TYPE_RES) {
    switch (func) {
      case 0x20: return {4};
      case 0x56:
      case 0x92:
      case 0x93: return {0};
      default: return {};
    }
  }
  switch (func) {
    case 0x04:
    case 0x49: return {1};
    case 0x4A:
    case 0x4B:
    case 0x4C:
    case 0x4D:
    case 0x50: return {2};
    case 0xA8: return {1, 2};
    default: return {};
  }
}

}  // namespace

std::optional<uint8_t> SimRegionCode(const std::string& name)
{
  static const struct {
    const char* name;
    uint8_t code;
  } regions[] = {{"EU", 0x00}, {"US", 0x01}, {"ANZ", 0x02},   {"HK", 0x03},    {"IN", 0x05}, {"IL", 0x06},
                 {"RU", 0x07}, {"CN", 0x08}, {"US_LR", 0x09}, {"EU_LR", 0x0B}, {"JP", 0x20}, {"KR", 0x21}};
  for (const auto& r : regions)
    if (name == r.name) return r.code;
  return std::nullopt;
}

void CSimModule::NoteMalformed(uint8_t func, size_t length, size_t expected)
{
  ++malformedRequests_;
  if (malformedLog_.size() >= SIM_MALFORMED_LOG_MAX) return;
  char line[160];
  std::snprintf(line, sizeof line, "request %02X: %zu payload bytes, %zu expected in %s node-ID mode", func, length,
                expected, wideNodeIds_ ? "16-bit" : "8-bit");
  malformedLog_.push_back(line);
}

bool CSimModule::NarrowRequest(uint8_t func, std::vector<uint8_t>& payload)
{
  lrTarget_ = 0;
  const RequestLayout* layout = LayoutOf(func);
  if (layout == nullptr) return true;
  const size_t extra = wideNodeIds_ ? layout->nodeCount : 0;  // one more byte per node ID
  size_t expected = layout->length + extra;
  if (func == 0x13) {
    // [node][data length][data][options][callback id]
    const size_t lengthAt = wideNodeIds_ ? 2 : 1;
    expected = lengthAt + 1 + (lengthAt < payload.size() ? payload[lengthAt] : 0) + 2;
  }
  if (payload.size() != expected) {
    NoteMalformed(func, payload.size(), expected);
    if (payload.size() < expected) return false;
  }
  if (!wideNodeIds_) return true;
  std::vector<uint8_t> narrow;
  narrow.reserve(payload.size());
  size_t in = 0;
  for (size_t at = 0; in < payload.size(); ++at) {
    bool isNode = false;
    for (uint8_t n = 0; n < layout->nodeCount; ++n) isNode = isNode || layout->nodeAt[n] == at;
    if (isNode && in + 1 < payload.size()) {
      const unsigned id = (unsigned(payload[in]) << 8) | payload[in + 1];
      narrow.push_back(id <= 0xFF ? uint8_t(id) : 0);                      // a Long Range node reads as 0 ...
      if (id > 0xFF && at == layout->nodeAt[0]) lrTarget_ = uint16_t(id);  // ... and is handled apart
      in += 2;
    } else {
      narrow.push_back(payload[in++]);
    }
  }
  payload = std::move(narrow);
  return true;
}

void CSimModule::WidenOutput(uint8_t type, uint8_t func, std::vector<uint8_t>& payload) const
{
  if (!wideNodeIds_) return;
  const std::vector<size_t> positions = OutputNodePositions(type, func);
  // From the last position back, so earlier positions stay where they are.
  for (auto it = positions.rbegin(); it != positions.rend(); ++it)
    if (*it < payload.size()) payload.insert(payload.begin() + long(*it), 0x00);
}

void CSimModule::HandleLongRangeRequest(uint8_t func, const uint8_t* p, size_t n, SimTime now)
{
  const SimControllerInfo& c = net_.controller;
  if (func == 0xDA) {
    // [more][segment][mask length][mask]; segment s covers 256 + 1024 s on.
    const uint8_t segment = n > 0 ? p[0] : 0;
    std::vector<uint8_t> mask(128, 0);
    bool more = false;
    const unsigned first = SIM_LR_NODE_FIRST + 1024u * segment;
    for (const auto& [id, node] : net_.longRangeNodes) {
      if (id >= first + 1024u) more = true;
      if (id < first || id >= first + 1024u) continue;
      mask[(id - first) / 8] |= uint8_t(1u << ((id - first) % 8));
    }
    size_t length = mask.size();
    while (length > 0 && mask[length - 1] == 0) --length;
    mask.resize(length);
    Respond(func, SimConcat({uint8_t(more ? 1 : 0), segment, uint8_t(length)}, mask), now);
    return;
  }
  if (func == 0xDB) {
    Respond(func, {c.longRange ? SIM_LR_CHANNEL_A : uint8_t(0)}, now);
    return;
  }
  // Serial API setup sub-commands of an 800-series module.
  const uint8_t sub = n > 0 ? p[0] : 0;
  if (sub == SIM_SETUP_REGION_GET) {
    Respond(func, {SIM_SETUP_REGION_GET, SimRegionCode(c.region).value_or(0x00)}, now);
  } else if (sub == SIM_SETUP_NODE_ID_TYPE_SET && n >= 2 &&
             (p[1] == SIM_NODE_ID_TYPE_8_BIT || p[1] == SIM_NODE_ID_TYPE_16_BIT)) {
    Respond(func, {SIM_SETUP_NODE_ID_TYPE_SET, 0x01}, now);
    wideNodeIds_ = p[1] == SIM_NODE_ID_TYPE_16_BIT;  // from the next request on
  } else {
    Respond(func, {SIM_SETUP_NODE_ID_TYPE_SET, 0x00}, now);
  }
}

std::vector<uint8_t> CSimModule::LongRangeTxStatusReport(const SimLongRangeNode* node, bool ok) const
{
  const int8_t ourNoise = net_.controller.noiseFloorDbm[0];
  const int8_t nodeNoise = node != nullptr && node->noiseFloorDbm ? *node->noiseFloorDbm : ourNoise;
  auto heard = [&](int8_t noise, double margin) -> uint8_t {
    if (!ok || node == nullptr) return SIM_LR_RSSI_NOT_AVAILABLE;
    return uint8_t(int8_t(std::clamp(int(noise) + SIM_LR_DEMOD_SNR_DB + int(margin), -120, -20)));
  };
  std::vector<uint8_t> r;
  r.push_back(0);                                                      // repeaters: direct
  r.push_back(heard(ourNoise, node ? node->marginDb : 0));             // ACK RSSI at the module
  for (int i = 0; i < 4; ++i) r.push_back(SIM_LR_RSSI_NOT_AVAILABLE);  // no repeaters
  r.push_back(SIM_LR_REPORT_CHANNEL);                                  // ACK channel
  r.push_back(SIM_LR_REPORT_CHANNEL);                                  // TX channel
  r.push_back(0x01);                                                   // route scheme: direct
  for (int i = 0; i < 4; ++i) r.push_back(0);                          // no repeaters
  r.push_back(SIM_LR_REPORT_SPEED);                                    // long range 100k
  r.push_back(1);                                                      // routing attempts
  r.push_back(0);                                                      // failed link: none
  r.push_back(0);
  r.push_back(uint8_t(int8_t(-int(rfPowerLevel_))));  // TX power
  r.push_back(uint8_t(ourNoise));                     // module's noise floor
  if (node != nullptr && !node->reverseFigures) return r;
  r.push_back(ok && node != nullptr ? uint8_t(node->txPowerDbm) : SIM_LR_RSSI_NOT_AVAILABLE);  // node's ACK power
  r.push_back(heard(nodeNoise, node ? node->reverseMarginDb : 0));  // our frame at the node
  r.push_back(ok ? uint8_t(nodeNoise) : SIM_LR_RSSI_NOT_AVAILABLE);
  return r;
}

void CSimModule::HandleLongRangeNode(uint8_t func, uint16_t id, const uint8_t* p, size_t n, SimTime now)
{
  auto arg = [&](size_t i) -> uint8_t { return i < n ? p[i] : 0; };
  const uint8_t hi = uint8_t(id >> 8), lo = uint8_t(id);
  auto it = net_.longRangeNodes.find(id);
  SimLongRangeNode* node = it == net_.longRangeNodes.end() ? nullptr : &it->second;
  // One direct frame and its ACK on the Long Range channel.
  auto reaches = [&]() { return node != nullptr && node->present && !random_.Chance(node->loss); };
  const uint32_t hopMs = 2 * SimRadio::HopMs(SIM_SPEED_100K);
  switch (func) {
    case 0x41:
      if (node != nullptr) {
        const uint8_t capability = uint8_t((node->listening ? SIM_CAP_LISTENING : 0) | 0x13);
        Respond(func, {capability, 0x00, 0x00, node->basic, node->generic, node->specific}, now);
      } else {
        Respond(func, {0, 0, 0, 0, 0, 0}, now);
      }
      return;
    case 0x13: {
      // [node][data length][data...][options][callback id]
      const uint8_t dlen = arg(1);
      if (n < size_t(dlen) + 4) {
        Respond(func, {0}, now);
        return;
      }
      const uint8_t callbackId = arg(3 + dlen);
      Respond(func, {1}, now);
      const bool ok = reaches();
      const uint32_t ms = ok ? hopMs : SIM_ROUTE_FAIL_MS;
      if (ok)
        failedLongRange_.erase(id);
      else
        failedLongRange_.insert(id);
      if (callbackId != 0) {
        const uint16_t units = uint16_t((ms + 9) / 10);
        std::vector<uint8_t> done{callbackId, uint8_t(ok ? 0x00 : 0x01), uint8_t(units >> 8), uint8_t(units)};
        if (txStatusReports_) {
          const std::vector<uint8_t> report = LongRangeTxStatusReport(node, ok);
          done.insert(done.end(), report.begin(), report.end());
        }
        Callback(func, done, now, RadioDelay(ms));
      }
      if (!ok || dlen < 2 || node == nullptr) return;
      const uint8_t cc = p[2], cmd = p[3];
      std::vector<uint8_t> answer;
      if (cc == 0x86 && cmd == 0x11) {
        const auto& v = node->version;
        answer = {0x86, 0x12, v[0], v[1], v[2], v[3], v[4]};
      } else if (cc == 0x20 && cmd == 0x02) {
        answer = {0x20, 0x03, node->basicValue};
      } else if (cc == 0x20 && cmd == 0x01 && dlen >= 3) {
        node->basicValue = p[4];
      }
      if (!answer.empty() && reaches())
        SendRequest(0x04, SimConcat({0x00, hi, lo, uint8_t(answer.size())}, answer), now, RadioDelay(2 * ms), false);
      return;
    }
    case 0x60: {
      const uint8_t callbackId = arg(1);
      if (node == nullptr) {
        Respond(func, {0}, now);
        return;
      }
      Respond(func, {1}, now);
      const bool ok = reaches();
      if (callbackId != 0) Callback(func, {callbackId, uint8_t(ok ? 0x00 : 0x01)}, now, RadioDelay(hopMs));
      std::vector<uint8_t> nif{node->basic, node->generic, node->specific};
      nif.insert(nif.end(), node->commandClasses.begin(), node->commandClasses.end());
      if (ok && reaches())
        SendRequest(0x49, SimConcat({0x84, hi, lo, uint8_t(nif.size())}, nif), now, RadioDelay(2 * hopMs), false);
      else
        SendRequest(0x49, {0x81, 0x00, 0x00, 0x00}, now, RadioDelay(2 * hopMs), false);
      return;
    }
    case 0xBE: {
      const uint8_t level = arg(1), callbackId = arg(2);
      Respond(func, {1}, now);
      const bool ok = level <= 9 && reaches();
      if (callbackId != 0)
        Callback(func, {callbackId, uint8_t(ok ? 0x00 : 0x01)}, now, RadioDelay(ok ? hopMs : SIM_ROUTE_FAIL_MS));
      return;
    }
    case 0x61: {
      const uint8_t callbackId = arg(1);
      if (node == nullptr || !failedLongRange_.count(id)) {
        Respond(func, {0x08}, now);
        return;
      }
      Respond(func, {0x00}, now);
      const bool gone = !reaches();
      if (gone) net_.longRangeNodes.erase(id);
      failedLongRange_.erase(id);
      if (callbackId != 0) Callback(func, {callbackId, uint8_t(gone ? 0x01 : 0x00)}, now, RadioDelay(hopMs));
      return;
    }
    // No routes in a star: what a classic node has, a Long Range node has not.
    case 0x48:
      if (arg(1) != 0) Callback(func, {arg(1), 0x23}, now);
      return;
    case 0x80: Respond(func, std::vector<uint8_t>(29, 0), now); return;
    case 0x92: Respond(func, {hi, lo, 0, 0, 0, 0, 0, 0}, now, false); return;
    case 0x93: Respond(func, {hi, lo, 0}, now, false); return;
    default: return;  // acknowledged, as a module does
  }
}
