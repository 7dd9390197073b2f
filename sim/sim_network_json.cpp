/*
 * Turns a JSON network description into a SimNetwork and checks every field as it goes. The
 * readers throw FieldError with the dotted field path and the problem. SimParseNetwork catches it,
 * adds the source name in front, and leaves `out` untouched on any failure. Order matters: the
 * controller is read first and entered as a node, then the nodes (Long Range IDs go to their own
 * map), then the SUC check, then the links, which may only name nodes already described. Nesting
 * depth is checked on the raw text before parsing, and the file reader limits size and refuses
 * anything that is not a regular file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "sim/sim_network.h"

namespace {

using json = nlohmann::json;

// Thrown inside the loader only; turned into the error text at its boundary.
struct FieldError : std::runtime_error {
  // The message is "<field>: <problem>"; SimParseNetwork later puts "<source>: " in front of it.
  FieldError(const std::string& field, const std::string& problem) : std::runtime_error(field + ": " + problem) {}
};

// Keeps messages short: a 50-character dump becomes its first 37 characters plus "...", 40 in all.
std::string Show(const json& v)
{
  std::string s = v.dump();
  if (s.size() > 40) s = s.substr(0, 37) + "...";
  return s;
}

// Rejects anything that is not an object, then the first key outside `allowed`; with nlohmann's
// default sorted object map, that is the alphabetically first unknown key.
void CheckKeys(const json& obj, const std::string& field, const std::set<std::string>& allowed)
{
  if (!obj.is_object()) throw FieldError(field, "expected an object, got " + Show(obj));
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!allowed.count(it.key())) throw FieldError(field + "." + it.key(), "unknown field");
  }
}

// Integers may be written as numbers or as "0x.." strings.
int64_t ReadInt(const json& v, const std::string& field, int64_t lo, int64_t hi)
{
  // Base 0 in stoll accepts "0x1F" as hex (31), a leading "0" as octal and anything else as
  // decimal. Text such as "12abc" fails because not all characters were used, and an overflowing
  // text throws out_of_range, which is reported as "expected a number". JSON floats are refused.
  int64_t n = 0;
  if (v.is_number_integer()) {
    n = v.get<int64_t>();
  } else if (v.is_string()) {
    const std::string s = v.get<std::string>();
    size_t used = 0;
    try {
      n = std::stoll(s, &used, 0);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != s.size()) throw FieldError(field, "expected a number, got " + Show(v));
  } else {
    throw FieldError(field, "expected a number, got " + Show(v));
  }
  // The range is checked after conversion, so "0x100" for a 0..255 field reports "256 is outside
  // 0..255".
  if (n < lo || n > hi) {
    throw FieldError(field, std::to_string(n) + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
  }
  return n;
}

double ReadDouble(const json& v, const std::string& field, double lo, double hi)
{
  if (!v.is_number()) throw FieldError(field, "expected a number, got " + Show(v));
  const double d = v.get<double>();
  // Written as a negated conjunction so that a NaN would also count as out of range; JSON integers
  // are accepted as doubles.
  if (!(d >= lo && d <= hi)) {
    std::ostringstream os;
    os << d << " is outside " << lo << ".." << hi;
    throw FieldError(field, os.str());
  }
  return d;
}

bool ReadBool(const json& v, const std::string& field)
{
  if (!v.is_boolean()) throw FieldError(field, "expected true or false, got " + Show(v));
  return v.get<bool>();
}

std::vector<uint8_t> ReadBytes(const json& v, const std::string& field, size_t maxCount)
{
  // The count is checked before any element is read, so an overlong array fails on its length
  // alone; an empty array yields an empty vector.
  if (!v.is_array()) throw FieldError(field, "expected an array of bytes, got " + Show(v));
  if (v.size() > maxCount) {
    throw FieldError(field,
                     "holds " + std::to_string(v.size()) + " entries, at most " + std::to_string(maxCount) + " fit");
  }
  std::vector<uint8_t> out;
  for (size_t i = 0; i < v.size(); ++i) {
    // Each entry goes through ReadInt, so "0xFF" strings are allowed and the error names the
    // index, e.g. "field[3]".
    out.push_back(uint8_t(ReadInt(v[i], field + "[" + std::to_string(i) + "]", 0, 255)));
  }
  return out;
}

template <typename F>
void IfHas(const json& obj, const char* key, F f)
{
  // An absent key leaves the default untouched; a key present with null is passed on, and the
  // typed readers reject it.
  auto it = obj.find(key);
  if (it != obj.end()) f(*it);
}

// Fills both the controller record and the node entry the controller gets among the nodes.
void ReadController(const json& c, SimControllerInfo& info, SimNode& node)
{
  const std::string f = "controller";
  CheckKeys(c, f, {"homeId",         "nodeId",
                   "sucNodeId",      "libraryType",
                   "version",        "serialApiVersion",
                   "appVersion",     "appRevision",
                   "manufacturerId", "productType",
                   "productId",      "controllerCapabilities",
                   "initDataFlags",  "supportedFunctions",
                   "basic",          "generic",
                   "specific",       "commandClasses",
                   "speed",          "name",
                   "signalReports",  "noiseFloor",
                   "longRange",      "region",
                   "nodeIdType"});
  IfHas(c, "homeId", [&](const json& v) {
    const std::string field = f + ".homeId";
    // Exactly 8 hex digits in either case; each pair becomes one byte in order, so "0A1B2C3D"
    // gives {0x0A, 0x1B, 0x2C, 0x3D}.
    if (!v.is_string() || v.get<std::string>().size() != 8 ||
        v.get<std::string>().find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      throw FieldError(field, "expected 8 hex digits, got " + Show(v));
    }
    const std::string s = v.get<std::string>();
    for (int i = 0; i < 4; ++i) info.homeId[i] = uint8_t(std::stoul(s.substr(i * 2, 2), nullptr, 16));
  });
  IfHas(c, "nodeId", [&](const json& v) { info.nodeId = uint8_t(ReadInt(v, f + ".nodeId", 1, SIM_NODE_MAX)); });
  // The SUC defaults to the controller itself, which is why nodeId is read first; an explicit 0 is
  // accepted and skips the SUC check in ReadNetwork.
  info.sucNodeId = info.nodeId;
  IfHas(c, "sucNodeId",
        [&](const json& v) { info.sucNodeId = uint8_t(ReadInt(v, f + ".sucNodeId", 0, SIM_NODE_MAX)); });
  IfHas(c, "libraryType", [&](const json& v) { info.libraryType = uint8_t(ReadInt(v, f + ".libraryType", 0, 255)); });
  IfHas(c, "version", [&](const json& v) {
    if (!v.is_string()) throw FieldError(f + ".version", "expected a text, got " + Show(v));
    // At most 11 characters; an empty text passes.
    if (v.get<std::string>().size() > 11) throw FieldError(f + ".version", "longer than 11 characters");
    info.versionText = v.get<std::string>();
  });
  IfHas(c, "serialApiVersion",
        [&](const json& v) { info.serialApiVersion = uint8_t(ReadInt(v, f + ".serialApiVersion", 0, 255)); });
  IfHas(c, "appVersion", [&](const json& v) { info.appVersion = uint8_t(ReadInt(v, f + ".appVersion", 0, 255)); });
  IfHas(c, "appRevision", [&](const json& v) { info.appRevision = uint8_t(ReadInt(v, f + ".appRevision", 0, 255)); });
  IfHas(c, "manufacturerId",
        [&](const json& v) { info.manufacturerId = uint16_t(ReadInt(v, f + ".manufacturerId", 0, 0xFFFF)); });
  IfHas(c, "productType",
        [&](const json& v) { info.productType = uint16_t(ReadInt(v, f + ".productType", 0, 0xFFFF)); });
  IfHas(c, "productId", [&](const json& v) { info.productId = uint16_t(ReadInt(v, f + ".productId", 0, 0xFFFF)); });
  IfHas(c, "controllerCapabilities", [&](const json& v) {
    info.controllerCapabilities = uint8_t(ReadInt(v, f + ".controllerCapabilities", 0, 255));
  });
  IfHas(c, "initDataFlags",
        [&](const json& v) { info.initDataFlags = uint8_t(ReadInt(v, f + ".initDataFlags", 0, 255)); });
  IfHas(c, "supportedFunctions", [&](const json& v) {
    // Up to 256 IDs; only 0 is refused, and duplicates are not checked.
    auto ids = ReadBytes(v, f + ".supportedFunctions", 256);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == 0)
        throw FieldError(f + ".supportedFunctions[" + std::to_string(i) + "]", "function id 0 does not exist");
    }
    info.supportedFunctions = ids;
  });
  IfHas(c, "signalReports", [&](const json& v) { info.signalReports = ReadBool(v, f + ".signalReports"); });
  IfHas(c, "longRange", [&](const json& v) { info.longRange = ReadBool(v, f + ".longRange"); });
  IfHas(c, "region", [&](const json& v) {
    const std::string field = f + ".region";
    // A name counts as valid only if SimRegionCode knows it; the name is stored, not its code.
    if (!v.is_string() || !SimRegionCode(v.get<std::string>()))
      throw FieldError(field, "expected a region name (\"EU\", \"US\", \"EU_LR\", \"US_LR\", ...), got " + Show(v));
    info.region = v.get<std::string>();
  });
  IfHas(c, "nodeIdType", [&](const json& v) {
    // The range 8..16 is checked first, so 12 gets "expected 8 or 16" while 20 gets the range
    // message.
    const int64_t type = ReadInt(v, f + ".nodeIdType", 8, 16);
    if (type != 8 && type != 16) throw FieldError(f + ".nodeIdType", "expected 8 or 16, got " + Show(v));
    info.wideNodeIds = type == 16;
  });
  IfHas(c, "noiseFloor", [&](const json& v) {
    const std::string field = f + ".noiseFloor";
    // Exactly three entries, in the 100k, 40k, 9.6k channel order, each from -120 to -30 dBm.
    if (!v.is_array() || v.size() != info.noiseFloorDbm.size())
      throw FieldError(field, "expected 3 numbers (dBm on the 100k, 40k and 9.6k channels), got " + Show(v));
    for (size_t i = 0; i < v.size(); ++i)
      info.noiseFloorDbm[i] = int8_t(ReadInt(v[i], field + "[" + std::to_string(i) + "]", -120, -30));
  });
  // Runs after the nodeId lambda, so the node entry carries the final ID; the defaults set here
  // can be overridden by the fields read below.
  node.id = info.nodeId;
  node.controller = true;
  node.basic = 2;
  node.generic = 2;
  node.specific = 1;
  node.name = "Controller";
  IfHas(c, "name", [&](const json& v) {
    if (!v.is_string()) throw FieldError(f + ".name", "expected a text, got " + Show(v));
    node.name = v.get<std::string>();
  });
  IfHas(c, "basic", [&](const json& v) { node.basic = uint8_t(ReadInt(v, f + ".basic", 0, 255)); });
  IfHas(c, "generic", [&](const json& v) { node.generic = uint8_t(ReadInt(v, f + ".generic", 0, 255)); });
  IfHas(c, "specific", [&](const json& v) { node.specific = uint8_t(ReadInt(v, f + ".specific", 0, 255)); });
  IfHas(c, "commandClasses", [&](const json& v) { node.commandClasses = ReadBytes(v, f + ".commandClasses", 64); });
  // 1..3 covers SIM_SPEED_9K6 through SIM_SPEED_100K.
  IfHas(c, "speed", [&](const json& v) { node.speed = uint8_t(ReadInt(v, f + ".speed", 1, 3)); });
}

// The fields classic and Long Range nodes describe alike.
template <typename Node>
void ReadNodeDescription(const json& n, const std::string& f, Node& node)
{
  // Works for both node types because both use the same member names; key checking is left to the
  // caller, since the allowed sets differ.
  IfHas(n, "name", [&](const json& v) {
    if (!v.is_string()) throw FieldError(f + ".name", "expected a text, got " + Show(v));
    node.name = v.get<std::string>();
  });
  IfHas(n, "listening", [&](const json& v) { node.listening = ReadBool(v, f + ".listening"); });
  IfHas(n, "basic", [&](const json& v) { node.basic = uint8_t(ReadInt(v, f + ".basic", 0, 255)); });
  IfHas(n, "generic", [&](const json& v) { node.generic = uint8_t(ReadInt(v, f + ".generic", 0, 255)); });
  IfHas(n, "specific", [&](const json& v) { node.specific = uint8_t(ReadInt(v, f + ".specific", 0, 255)); });
  // A node information frame carries at most 252 - 3 - 3 bytes of classes.
  IfHas(n, "commandClasses", [&](const json& v) { node.commandClasses = ReadBytes(v, f + ".commandClasses", 64); });
  IfHas(n, "version", [&](const json& v) {
    // ReadBytes already refuses more than 5 entries, and this check refuses fewer, so exactly 5
    // remain.
    auto b = ReadBytes(v, f + ".version", 5);
    if (b.size() != 5) throw FieldError(f + ".version", "expected 5 bytes (library, protocol, sub, app, sub)");
    for (int i = 0; i < 5; ++i) node.version[i] = b[i];
  });
  IfHas(n, "present", [&](const json& v) { node.present = ReadBool(v, f + ".present"); });
  IfHas(n, "basicValue", [&](const json& v) { node.basicValue = uint8_t(ReadInt(v, f + ".basicValue", 0, 255)); });
}

void ReadNode(const json& n, const std::string& f, SimNode& node)
{
  CheckKeys(n, f,
            {"id", "name", "listening", "routing", "flirs", "basic", "generic", "specific", "commandClasses",
             "version", "present", "member", "speed", "basicValue", "reports", "noiseFloor"});
  // Checked explicitly because indexing a const json object with a missing key is not defined by
  // the library.
  if (!n.contains("id")) throw FieldError(f + ".id", "missing");
  node.id = uint8_t(ReadInt(n["id"], f + ".id", 1, SIM_NODE_MAX));
  ReadNodeDescription(n, f, node);
  IfHas(n, "routing", [&](const json& v) { node.routing = ReadBool(v, f + ".routing"); });
  IfHas(n, "flirs", [&](const json& v) {
    const std::string field = f + ".flirs";
    if (v.is_boolean()) {
      // A plain true means the 1000 ms kind.
      node.flirs = v.get<bool>() ? SIM_SEC_FLIRS_1000 : 0;
    } else if (v.is_string() && v.get<std::string>() == "250ms") {
      node.flirs = SIM_SEC_FLIRS_250;
    } else if (v.is_string() && v.get<std::string>() == "1000ms") {
      node.flirs = SIM_SEC_FLIRS_1000;
    } else {
      throw FieldError(field, "expected true, false, \"250ms\" or \"1000ms\", got " + Show(v));
    }
  });
  IfHas(n, "member", [&](const json& v) { node.member = ReadBool(v, f + ".member"); });
  IfHas(n, "speed", [&](const json& v) { node.speed = uint8_t(ReadInt(v, f + ".speed", 1, 3)); });
  IfHas(n, "noiseFloor",
        [&](const json& v) { node.noiseFloorDbm = int8_t(ReadInt(v, f + ".noiseFloor", -120, -30)); });
  // Tested after both fields are read, whatever their order in the file; listening defaults to
  // true, so a FLiRS node must also say "listening": false.
  if (node.flirs && node.listening) throw FieldError(f + ".flirs", "a FLiRS node is not always listening");
  IfHas(n, "reports", [&](const json& v) {
    if (!v.is_array()) throw FieldError(f + ".reports", "expected an array, got " + Show(v));
    for (size_t i = 0; i < v.size(); ++i) {
      const std::string rf = f + ".reports[" + std::to_string(i) + "]";
      CheckKeys(v[i], rf, {"periodMs", "offsetMs", "payload"});
      SimReportSchedule r;
      // Both fields range from 0 to one day in milliseconds; a period of 0 means a single report.
      IfHas(v[i], "periodMs", [&](const json& x) { r.periodMs = ReadInt(x, rf + ".periodMs", 0, 86400000); });
      IfHas(v[i], "offsetMs", [&](const json& x) { r.offsetMs = ReadInt(x, rf + ".offsetMs", 0, 86400000); });
      // A repeating report needs at least a 100 ms period; 50 is refused, while 0 and 100 pass.
      if (r.periodMs != 0 && r.periodMs < 100) throw FieldError(rf + ".periodMs", "below 100 ms");
      if (!v[i].contains("payload")) throw FieldError(rf + ".payload", "missing");
      // The payload is required and must hold 1 to 46 bytes.
      r.payload = ReadBytes(v[i]["payload"], rf + ".payload", 46);
      if (r.payload.empty()) throw FieldError(rf + ".payload", "empty");
      node.reports.push_back(std::move(r));
    }
  });
}

bool IsLongRangeId(const json& v)
{
  // Only a JSON integer counts, so an ID written as the string "0x100" is routed to ReadNode,
  // where the 1..232 range rejects it.
  return v.is_number_integer() && v.get<int64_t>() >= SIM_LR_NODE_FIRST && v.get<int64_t>() <= SIM_LR_NODE_MAX;
}

void ReadLongRangeNode(const json& n, const std::string& f, SimLongRangeNode& node)
{
  CheckKeys(n, f,
            {"id", "name", "listening", "basic", "generic", "specific", "commandClasses", "version", "present",
             "margin", "loss", "basicValue", "noiseFloor", "txPower", "reverseFigures"});
  // The ID is known to exist here, because ReadNetwork calls this only after finding an "id" in
  // the Long Range range.
  node.id = uint16_t(ReadInt(n["id"], f + ".id", SIM_LR_NODE_FIRST, SIM_LR_NODE_MAX));
  ReadNodeDescription(n, f, node);
  // A number (both directions) or [forward, reverse].
  IfHas(n, "margin", [&](const json& v) {
    // A two-element array sets forward and reverse margins separately; any other array length is
    // refused, and each value must lie from -50 to 100 dB.
    if (v.is_array()) {
      if (v.size() != 2) throw FieldError(f + ".margin", "expected a number or [forward, reverse], got " + Show(v));
      node.marginDb = ReadDouble(v[0], f + ".margin[0]", -50.0, 100.0);
      node.reverseMarginDb = ReadDouble(v[1], f + ".margin[1]", -50.0, 100.0);
    } else {
      node.marginDb = node.reverseMarginDb = ReadDouble(v, f + ".margin", -50.0, 100.0);
    }
  });
  IfHas(n, "noiseFloor",
        [&](const json& v) { node.noiseFloorDbm = int8_t(ReadInt(v, f + ".noiseFloor", -120, -30)); });
  IfHas(n, "txPower", [&](const json& v) { node.txPowerDbm = int8_t(ReadInt(v, f + ".txPower", -20, 30)); });
  IfHas(n, "reverseFigures", [&](const json& v) { node.reverseFigures = ReadBool(v, f + ".reverseFigures"); });
  IfHas(n, "loss", [&](const json& v) { node.loss = ReadDouble(v, f + ".loss", 0.0, 1.0); });
}

void ReadLink(const json& l, const std::string& f, const SimNetwork& net, SimLink& link)
{
  CheckKeys(l, f, {"a", "b", "margin", "loss"});
  if (!l.contains("a")) throw FieldError(f + ".a", "missing");
  if (!l.contains("b")) throw FieldError(f + ".b", "missing");
  // Checked before ReadInt so that a Long Range ID gets this specific message rather than a plain
  // range error.
  for (const char* end : {"a", "b"}) {
    if (IsLongRangeId(l[end]))
      throw FieldError(f + "." + end, "node " + std::to_string(l[end].get<int64_t>()) +
                                          " is a Long Range node: its only link is to the controller (give its "
                                          "margin and loss on the node)");
  }
  link.a = uint8_t(ReadInt(l["a"], f + ".a", 1, SIM_NODE_MAX));
  link.b = uint8_t(ReadInt(l["b"], f + ".b", 1, SIM_NODE_MAX));
  // Works only because links are read after all nodes, so every described node is already in the
  // map.
  if (!net.nodes.count(link.a)) throw FieldError(f + ".a", "node " + std::to_string(link.a) + " is not described");
  if (!net.nodes.count(link.b)) throw FieldError(f + ".b", "node " + std::to_string(link.b) + " is not described");
  if (link.a == link.b) throw FieldError(f + ".b", "a link needs two different nodes");
  // One number for both ways, or [a->b, b->a].
  IfHas(l, "margin", [&](const json& v) {
    if (v.is_array()) {
      if (v.size() != 2) throw FieldError(f + ".margin", "expected a number or [a->b, b->a], got " + Show(v));
      link.marginDb = ReadDouble(v[0], f + ".margin[0]", -50.0, 100.0);
      link.marginBackDb = ReadDouble(v[1], f + ".margin[1]", -50.0, 100.0);
    } else {
      link.marginDb = link.marginBackDb = ReadDouble(v, f + ".margin", -50.0, 100.0);
    }
  });
  IfHas(l, "loss", [&](const json& v) { link.loss = ReadDouble(v, f + ".loss", 0.0, 1.0); });
}

void ReadNetwork(const json& root, SimNetwork& net)
{
  // "comment" and "description" are allowed at the top level and otherwise ignored.
  CheckKeys(root, "(top level)", {"controller", "nodes", "links", "comment", "description"});
  SimNode controllerNode;
  if (!root.contains("controller")) throw FieldError("controller", "missing");
  ReadController(root["controller"], net.controller, controllerNode);
  // Entered before any node is read, so a node reusing the controller's ID is reported as
  // "described twice (it is the controller)".
  net.nodes[controllerNode.id] = controllerNode;
  if (net.controller.sucNodeId != 0 && net.controller.sucNodeId != net.controller.nodeId) {
    // A SUC elsewhere must be a node of the network; checked after the nodes.
  }
  if (root.contains("nodes")) {
    const json& nodes = root["nodes"];
    if (!nodes.is_array()) throw FieldError("nodes", "expected an array, got " + Show(nodes));
    for (size_t i = 0; i < nodes.size(); ++i) {
      const std::string f = "nodes[" + std::to_string(i) + "]";
      // Non-objects and entries without an ID fall through to ReadNode, whose checks report the
      // problem.
      if (nodes[i].is_object() && nodes[i].contains("id") && IsLongRangeId(nodes[i]["id"])) {
        // The controller has already been read at this point, so its longRange flag is final.
        if (!net.controller.longRange)
          throw FieldError(f + ".id", "a Long Range node needs a Long Range controller (controller.longRange)");
        SimLongRangeNode node;
        ReadLongRangeNode(nodes[i], f, node);
        if (net.longRangeNodes.count(node.id))
          throw FieldError(f + ".id", "node " + std::to_string(node.id) + " is described twice");
        net.longRangeNodes[node.id] = std::move(node);
        continue;
      }
      SimNode node;
      ReadNode(nodes[i], f, node);
      if (net.nodes.count(node.id)) {
        throw FieldError(f + ".id", "node " + std::to_string(node.id) + " is described twice" +
                                        (node.id == net.controller.nodeId ? " (it is the controller)" : ""));
      }
      net.nodes[node.id] = std::move(node);
    }
  }
  // Done after all nodes are known; a SUC of 0 skips the check.
  if (net.controller.sucNodeId != 0 && !net.nodes.count(net.controller.sucNodeId)) {
    throw FieldError("controller.sucNodeId",
                     "node " + std::to_string(net.controller.sucNodeId) + " is not described");
  }
  if (root.contains("links")) {
    const json& links = root["links"];
    if (!links.is_array()) throw FieldError("links", "expected an array, got " + Show(links));
    // The key is the unordered pair, so a link 2-3 followed by 3-2 counts as described twice.
    std::set<std::pair<int, int>> seen;
    for (size_t i = 0; i < links.size(); ++i) {
      const std::string f = "links[" + std::to_string(i) + "]";
      SimLink link;
      ReadLink(links[i], f, net, link);
      auto key = std::make_pair(std::min(link.a, link.b), std::max(link.a, link.b));
      if (!seen.insert(key).second) {
        throw FieldError(
            f, "link " + std::to_string(key.first) + "-" + std::to_string(key.second) + " is described twice");
      }
      net.links.push_back(link);
    }
  }
}

// Byte offset of the first bracket that opens level SIM_NETWORK_MAX_DEPTH + 1, or npos.
// Checked before parsing: the parsed value and the texts formed from it (Show, dump)
// recurse once per level, so an unbounded depth would exhaust the stack.
size_t FindTooDeepNesting(const std::string& text)
{
  // A plain scan that skips the contents of strings, so brackets inside text are not counted. With
  // 64 levels allowed, the 65th opening bracket is reported, e.g. byte 64 for a text of 65 '['.
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skipping the escaped character keeps \" from ending the string.
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > SIM_NETWORK_MAX_DEPTH) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string::npos;
}

}  // namespace

bool SimParseNetwork(const std::string& jsonText, const std::string& sourceName, SimNetwork& out, std::string& error)
{
  // Runs before json::parse so that an over-deep text never reaches the recursive parser.
  const size_t tooDeep = FindTooDeepNesting(jsonText);
  if (tooDeep != std::string::npos) {
    error = sourceName + ": (syntax): nested deeper than " + std::to_string(SIM_NETWORK_MAX_DEPTH) +
            " levels at byte " + std::to_string(tooDeep);
    return false;
  }
  json root;
  try {
    root = json::parse(jsonText);
  } catch (const json::exception& e) {  // parse_error, or out_of_range for a number too large
    error = sourceName + ": (syntax): " + e.what();
    return false;
  }
  // Built into a local network and moved into `out` only on success, so a failed load leaves `out`
  // as it was.
  SimNetwork net;
  try {
    ReadNetwork(root, net);
  } catch (const FieldError& e) {
    error = sourceName + ": " + e.what();
    return false;
  } catch (const json::exception& e) {
    error = sourceName + ": (structure): " + e.what();
    return false;
  }
  out = std::move(net);
  return true;
}

bool SimReadNetworkFile(const std::string& path, std::string& text, std::string& error)
{
  // 16 << 20 is 16777216 bytes, i.e. 16 MiB.
  constexpr off_t NETWORK_FILE_MAX = 16 << 20;
  // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer; fstat then
  // refuses it as not regular.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": (file): cannot be opened";
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = path + ": (file): not a regular file";
    return false;
  }
  // The size from fstat rejects large files early; the read loop enforces the limit again in case
  // the file grows while it is being read.
  if (info.st_size > NETWORK_FILE_MAX) {
    ::close(fd);
    error = path + ": (file): larger than 16 MiB";
    return false;
  }
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; end of file ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // Reading stops as soon as the limit is passed, so at most the limit plus one 64 KiB buffer is
    // held.
    if (text.size() > static_cast<size_t>(NETWORK_FILE_MAX)) break;
  }
  ::close(fd);
  if (text.size() > static_cast<size_t>(NETWORK_FILE_MAX)) {
    error = path + ": (file): larger than 16 MiB";
    return false;
  }
  return true;
}

// The path doubles as the source name, so parse errors also begin with "<path>: ".
bool SimLoadNetworkFile(const std::string& path, SimNetwork& out, std::string& error)
{
  std::string text;
  if (!SimReadNetworkFile(path, text, error)) return false;
  return SimParseNetwork(text, path, out, error);
}
