// The simulated network as described by a network file: the controller, the
// nodes and the radio links between them. Pure data plus the loader that
// checks a JSON description field by field.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

constexpr uint8_t SIM_NODE_MAX = 232;

// Protocol-info bits (capability and security bytes).
constexpr uint8_t SIM_CAP_LISTENING = 0x80;
constexpr uint8_t SIM_CAP_ROUTING = 0x40;
constexpr uint8_t SIM_SEC_FLIRS_1000 = 0x40;
constexpr uint8_t SIM_SEC_FLIRS_250 = 0x20;

// Route speeds as the last working route reports them.
constexpr uint8_t SIM_SPEED_9K6 = 1;
constexpr uint8_t SIM_SPEED_40K = 2;
constexpr uint8_t SIM_SPEED_100K = 3;

struct SimReportSchedule {
  int64_t periodMs = 0;  // 0 = once
  int64_t offsetMs = 0;  // first report after start
  std::vector<uint8_t> payload;
};

struct SimNode {
  uint8_t id = 0;
  std::string name;
  bool listening = true;
  bool routing = true;
  uint8_t flirs = 0;  // 0, SIM_SEC_FLIRS_250 or SIM_SEC_FLIRS_1000
  uint8_t basic = 4, generic = 0x10, specific = 1;
  std::vector<uint8_t> commandClasses;
  // VERSION report: library type, protocol version, sub-version, app version, sub-version.
  std::array<uint8_t, 5> version = {3, 4, 5, 1, 0};
  bool present = true;  // false: unplugged, answers nothing
  bool member = true;   // false: not yet included (its button includes it)
  uint8_t speed = SIM_SPEED_100K;
  uint8_t basicValue = 0;  // BASIC REPORT value
  std::vector<SimReportSchedule> reports;
  bool controller = false;
  std::optional<int8_t> noiseFloorDbm;  // noise where the node is; default: the controller's per channel

  uint8_t Capability() const
  {
    return uint8_t((listening ? SIM_CAP_LISTENING : 0) | (routing ? SIM_CAP_ROUTING : 0) | 0x13);
  }
  uint8_t Security() const { return flirs; }
  // Can carry frames for others: always listening and routing, not FLiRS.
  bool Repeater() const { return listening && routing && flirs == 0; }
  bool Reachable() const { return listening || flirs != 0; }
};

struct SimLink {
  uint8_t a = 0, b = 0;
  double marginDb = 20.0;      // radio margin at normal power of a's frames at b
  double loss = 0.0;           // chance that one transmission over the link is lost
  double marginBackDb = 20.0;  // the same of b's frames at a (a margin given as one number: both ways)

  // Margin of the frames `from` sends over the link (from is a or b).
  double MarginFrom(uint8_t from) const { return from == a ? marginDb : marginBackDb; }
  // A neighbour in the routing table: each end hears the other.
  bool BothWays() const { return marginDb > 0 && marginBackDb > 0; }
};

struct SimControllerInfo {
  std::array<uint8_t, 4> homeId = {0xC0, 0xFF, 0xEE, 0x01};
  uint8_t nodeId = 1;
  uint8_t sucNodeId = 1;
  uint8_t libraryType = 1;
  std::string versionText = "Z-Wave 4.05";
  uint8_t serialApiVersion = 5;
  uint8_t appVersion = 5, appRevision = 3;
  uint16_t manufacturerId = 0, productType = 1, productId = 1;
  uint8_t controllerCapabilities = 0x1C;
  std::optional<uint8_t> initDataFlags;                    // default: SUC flag when SUC is us
  std::optional<std::vector<uint8_t>> supportedFunctions;  // default: all implemented
  // A modern stick: answers the Serial API setup (0x0B) and background RSSI
  // (0x3B) and, once asked, sends the extended transmit status.
  bool signalReports = false;
  std::array<int8_t, 3> noiseFloorDbm = {-100, -100, -100};  // per channel: 100k, 40k, 9.6k
  // An 800-series stick: Long Range support, its region, and the node-ID mode
  // it starts in (16-bit: left so by another host).
  bool longRange = false;
  std::string region;  // "" = not said (the module answers EU)
  bool wideNodeIds = false;
};

// Region code of the Serial API setup's region answer; nullopt for an unknown name.
std::optional<uint8_t> SimRegionCode(const std::string& name);

// A Long Range node (ID 256..4000): star topology, its one link is to the
// controller, with the margin and loss given on the node.
constexpr uint16_t SIM_LR_NODE_FIRST = 256;
constexpr uint16_t SIM_LR_NODE_MAX = 4000;
struct SimLongRangeNode {
  uint16_t id = 0;
  std::string name;
  bool listening = true;
  uint8_t basic = 4, generic = 0x10, specific = 1;
  std::vector<uint8_t> commandClasses;
  std::array<uint8_t, 5> version = {3, 7, 21, 1, 0};
  bool present = true;
  double marginDb = 20.0;               // forward: the node's ACK as the controller hears it
  double reverseMarginDb = 20.0;        // reverse: our frame as the node hears it
  std::optional<int8_t> noiseFloorDbm;  // noise where the node is; default: the controller's
  int8_t txPowerDbm = 14;               // the node's ACK transmit power
  bool reverseFigures = true;           // false: its extended status lacks the destination's fields
  double loss = 0.0;
  uint8_t basicValue = 0;
};

struct SimNetwork {
  SimControllerInfo controller;
  std::map<uint8_t, SimNode> nodes;  // controller included, by node ID
  std::vector<SimLink> links;
  std::map<uint16_t, SimLongRangeNode> longRangeNodes;  // by node ID
};

// Deepest nesting of arrays and objects a network file may use (the format itself needs 6).
constexpr size_t SIM_NETWORK_MAX_DEPTH = 64;

// Loads and checks a network description. On error returns false and sets
// `error` to "<source>: <field>: <problem>".
bool SimParseNetwork(const std::string& jsonText, const std::string& sourceName, SimNetwork& out, std::string& error);
bool SimLoadNetworkFile(const std::string& path, SimNetwork& out, std::string& error);
// The text of a network file: a regular file of at most 16 MiB, opened without waiting (a
// FIFO at the name is refused, never waited on).
bool SimReadNetworkFile(const std::string& path, std::string& text, std::string& error);
