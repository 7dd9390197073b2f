/*
 * Moves health-test runs between the store and files: it writes a CSV of one or all stored health
 * runs, renders one stored run in the JSON report form, and imports such a JSON report as a new
 * run. Import checks the file's size and its nesting and value count before parsing, then reads
 * every field through Field and IntField. These throw ShapeError naming the dotted path of the
 * first bad field, and Store_ImportReport catches it once. The classic-node field names the reader
 * checks match those Store_RunReportJson writes, so routes are rebuilt from frames rather than
 * read. Nothing reaches the store until the whole report has passed and is not already imported;
 * it is then written in one transaction.
 */
#include "store/store_exchange.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "health/rating.h"
#include "health/report.h"
#include "health/report_long_range.h"
#include "services/printable.h"
#include "services/safe_file.h"
#include "health/signal_json.h"
#include "store/store_format.h"
#include "store/store_queries.h"
#include "store/store_writes.h"

namespace {

using nlohmann::json;

// The columns follow the order of `fields` in Store_ExportCsv: eighteen per-node columns, then the
// four version columns that are filled from the version sweep or left empty.
const char* CSV_HEADER =
    "run,started,mode,ending,home_id,controller_id,node,nh,nh_before_power,category,per,rc,latency_avg_ms,"
    "latency_min_ms,latency_max_ms,route,neighbor_count,neighbors,version_run,library_type,protocol_version,"
    "application_version";
// Added after the columns above when the export holds a Long Range node (an export of
// classic nodes only stays as it was): 1 for a Long Range node, its margins per direction.
const char* CSV_LONG_RANGE_HEADER = ",long_range,forward_margin_db,reverse_margin_db";

// As the JSON report writes a node's radio figures.
json SignalJson(const ResultsSignal& signal)
{
  // Each link is written through SignalLinkJson, so the store's export and the JSON report write a
  // link in the same shape.
  json links = json::array();
  for (const ResultsSignalLink& link : signal.links) {
    links.push_back(SignalLinkJson(link.nearNode, link.farNode, link.samples, link.summary));
  }
  json out = {{"reports", signal.reports}, {"unusableReports", signal.unusable}, {"links", links}};
  // Figures the test could not learn are left out of the object rather than written as null.
  if (signal.txPowerKnown) out["txPowerDbm"] = signal.txPowerDbm;
  if (signal.channelKnown) out["channel"] = signal.channel;
  if (signal.routeKnown) out["repeaters"] = signal.repeaters;
  return out;
}

// As the JSON report writes a Long Range node (without its explanation and the rounds'
// margin checks, which the store does not keep).
json LongRangeNodeJson(const HealthNodeResult& node)
{
  // Long Range rounds use the key nhBeforeMarginCheck, which ReadLongRangeNode reads back into
  // nhRoundBeforePowerTest.
  json rounds = json::array();
  for (int i = 0; i < HEALTH_ROUNDS_PER_TEST; ++i)
    rounds.push_back({{"nh", node.nhRound[i]}, {"nhBeforeMarginCheck", node.nhRoundBeforePowerTest[i]}});
  return {{"nodeId", node.nodeId},
          {"longRange", true},
          {"tries", node.tries},
          {"per", node.per},
          {"latencySteps", node.rc},
          {"averageLatencyMs", node.avgLatency},
          {"minLatencyMs", node.transmitTimes ? json(node.minLatency) : json()},
          {"maxLatencyMs", node.transmitTimes ? json(node.maxLatency) : json()},
          {"rounds", rounds},
          {"nh", node.nh},
          {"category", node.category},
          {"signal", NetworkHealth_LongRangeSignalJson(node.signal.reports, node.signal.unusable, node.lr)}};
}

// Reverses LastWorkingRouteSpeedText by trying speeds 1 to 3. Any other text gives 0, so an
// unknown speed does not fail the import.
uint8_t SpeedFromText(const std::string& text)
{
  for (uint8_t speed : {1, 2, 3})
    if (text == LastWorkingRouteSpeedText(speed)) return speed;
  return 0;
}

// Builds a record holding only the neighbor count and the controller flag (everything else zeroed)
// so that NetworkHealth_NeighborShare can compute the share. It returns the percent and passes
// back through outOf the number it is a share of.
double NeighborPercent(const HealthNodeResult& node, int repeaterCount, unsigned& outOf)
{
  NodeHealthRecord record{};
  record.neighborCount = static_cast<int32_t>(node.neighbors.size());
  record.controllerAdded = node.controllerAdded ? 1 : 0;
  const NeighborShare share = NetworkHealth_NeighborShare(record, static_cast<uint8_t>(repeaterCount));
  outOf = share.outOf;
  return share.percent;
}

// Reading a report: every field checked, the first fault named.
struct ShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `where` is the path of the enclosing object, such as "nodes[3].frames[0].", so a fault reads
// "nodes[3].frames[0].latencyMs missing". A non-object parent fails the same way as a missing key.
const json& Field(const json& object, const char* name, const std::string& where)
{
  if (!object.is_object() || !object.contains(name)) throw ShapeError(where + name + " missing");
  return object.at(name);
}

// Bounds are inclusive. Floats, strings and booleans are rejected even when their value lies in
// range, because only JSON integers pass is_number_integer.
long IntField(const json& object, const char* name, long low, long high, const std::string& where)
{
  const json& value = Field(object, name, where);
  if (!value.is_number_integer() || value.get<long>() < low || value.get<long>() > high)
    throw ShapeError(where + name + " must be a whole number " + std::to_string(low) + ".." + std::to_string(high));
  return value.get<long>();
}

bool BoolField(const json& object, const char* name, const std::string& where)
{
  const json& value = Field(object, name, where);
  if (!value.is_boolean()) throw ShapeError(where + name + " must be true or false");
  return value.get<bool>();
}

// The largest int32_t value: counts stored as int32_t are bounded by it so that the casts after
// IntField cannot wrap.
constexpr long INT_RANGE = 2147483647L;
// NH values, per round and overall, are accepted only from 0 to 10.
constexpr long NH_MAX = 10;
constexpr long LATENCY_MAX_MS = 3600L * 1000;  // far beyond any frame's time; 1e308 is no latency
constexpr int IMPORT_DEPTH_MAX = 32;           // a report nests about six deep
constexpr size_t IMPORT_VALUES_MAX = 500000;   // a full report of 232 nodes holds about 150,000

// Before parsing: nesting and the number of values bounded, so that a hostile file cannot make
// the parser build a structure far larger than the file (every '[' is an array).
bool WithinParseBounds(const std::string& text, std::string& why)
{
  // Scans the raw text once. Brackets and commas inside strings are not counted, and inside a
  // string a backslash skips the next character, so an escaped quote does not end the string.
  // Example: `[1,[2,3]]` reaches depth 2 and counts 2 openings plus 2 commas, giving 4 values.
  int depth = 0;
  size_t values = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > IMPORT_DEPTH_MAX) {
        why = "nested deeper than " + std::to_string(IMPORT_DEPTH_MAX);
        return false;
      }
      // An opened array or object counts as a value itself, so `[[[[...` is bounded by both depth
      // and count.
      ++values;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',') {
      ++values;
    }
    // Checked after every character, so the scan stops as soon as the count passes the limit
    // rather than at the end of the text.
    if (values > IMPORT_VALUES_MAX) {
      why = "more than " + std::to_string(IMPORT_VALUES_MAX) + " values";
      return false;
    }
  }
  return true;
}

long NhField(const json& object, const char* name, const std::string& where)
{
  return IntField(object, name, 0, NH_MAX, where);
}

// The average latency and, when any frame got through (not null), the transmit times.
void ReadLatency(const json& item, const std::string& where, HealthNodeResult& node)
{
  // The negated test `!(x >= 0)` also rejects any value that does not compare, not only negatives.
  // The average may be fractional, while the minimum and maximum must be whole numbers.
  const json& average = Field(item, "averageLatencyMs", where);
  if (!average.is_number() || !(average.get<double>() >= 0) || average.get<double>() > LATENCY_MAX_MS)
    throw ShapeError(where + "averageLatencyMs must be a number 0.." + std::to_string(LATENCY_MAX_MS));
  node.avgLatency = average.get<double>();
  // Both keys must be present. If either is non-null, both must then be integers, so a report
  // holding only one of the two fails.
  node.transmitTimes = !Field(item, "minLatencyMs", where).is_null() || !Field(item, "maxLatencyMs", where).is_null();
  if (node.transmitTimes) {
    node.minLatency = static_cast<int32_t>(IntField(item, "minLatencyMs", 0, LATENCY_MAX_MS, where));
    // The minimum is the lower bound for the maximum, so a minimum of 40 with a maximum of 30 is
    // rejected.
    node.maxLatency = static_cast<int32_t>(IntField(item, "maxLatencyMs", node.minLatency, LATENCY_MAX_MS, where));
  }
}

// Reads one classic node, checking each field's type and range. Its route tally is rebuilt from
// the frames, because the report does not carry it.
HealthNodeResult ReadNode(const json& item, const std::string& where)
{
  HealthNodeResult node;
  node.nodeId = static_cast<uint8_t>(IntField(item, "nodeId", 1, HEALTH_MAX_NODES, where));
  node.nh = static_cast<int32_t>(NhField(item, "nh", where));
  node.nhBeforePowerTest = static_cast<int32_t>(NhField(item, "nhBeforePowerTest", where));
  const json& category = Field(item, "category", where);
  if (!category.is_string()) throw ShapeError(where + "category must be text");
  node.category = category.get<std::string>();
  // An empty category is accepted. A non-empty one must be one of the four names and must also
  // equal HealthCategory of the node's NH.
  if (node.category != "" && node.category != "GREEN" && node.category != "YELLOW" && node.category != "RED" &&
      node.category != "FAILED")
    throw ShapeError(where + "category \"" + PrintableText(node.category.substr(0, 20)) + "\" is not a category");
  if (!node.category.empty() && node.category != HealthCategory(node.nh))
    throw ShapeError(where + "category " + node.category + " does not agree with NH " + std::to_string(node.nh));
  const json& rounds = Field(item, "rounds", where);
  if (!rounds.is_array() || rounds.size() != HEALTH_ROUNDS_PER_TEST)
    throw ShapeError(where + "rounds must hold " + std::to_string(HEALTH_ROUNDS_PER_TEST) + " rounds");
  for (int i = 0; i < HEALTH_ROUNDS_PER_TEST; ++i) {
    const std::string at = where + "rounds[" + std::to_string(i) + "].";
    node.nhRound[i] = static_cast<int32_t>(NhField(rounds[static_cast<size_t>(i)], "nh", at));
    node.nhRoundBeforePowerTest[i] =
        static_cast<int32_t>(NhField(rounds[static_cast<size_t>(i)], "nhBeforePowerTest", at));
  }
  node.tries = static_cast<int32_t>(IntField(item, "tries", 0, INT_RANGE, where));
  node.per = static_cast<int32_t>(IntField(item, "per", 0, INT_RANGE, where));
  node.rc = static_cast<int32_t>(IntField(item, "rc", 0, INT_RANGE, where));
  node.uniqueLwr = static_cast<int32_t>(IntField(item, "uniqueLwr", 0, INT_RANGE, where));
  ReadLatency(item, where, node);
  node.controllerAdded = BoolField(item, "controllerAdded", where);
  const json& neighbors = Field(item, "neighbors", where);
  // A node cannot list more neighbors than a network holds node IDs, and each ID must lie between
  // 1 and HEALTH_MAX_NODES.
  if (!neighbors.is_array() || neighbors.size() > HEALTH_MAX_NODES)
    throw ShapeError(where + "neighbors must be a list of node IDs");
  for (const json& id : neighbors) {
    if (!id.is_number_integer() || id.get<long>() < 1 || id.get<long>() > HEALTH_MAX_NODES)
      throw ShapeError(where + "neighbors must be a list of node IDs");
    node.neighbors.push_back(static_cast<uint8_t>(id.get<long>()));
  }
  const json& frames = Field(item, "frames", where);
  // A node holds at most one round's worth of frames.
  if (!frames.is_array() || frames.size() > HEALTH_FRAMES_PER_ROUND)
    throw ShapeError(where + "frames must be a list of at most " + std::to_string(HEALTH_FRAMES_PER_ROUND));
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::string at = where + "frames[" + std::to_string(i) + "].";
    TestFrameResult frame{};
    frame.latency = static_cast<int32_t>(IntField(frames[i], "latencyMs", 0, LATENCY_MAX_MS, at));
    frame.failed = BoolField(frames[i], "failed", at);
    frame.lwrFound = BoolField(frames[i], "lwrFound", at);
    frame.routeChanged = BoolField(frames[i], "routeChanged", at);
    frame.uniqueLwr = BoolField(frames[i], "uniqueLwr", at);
    const json& lwr = Field(frames[i], "lwr", at);
    const json& repeaters = Field(lwr, "repeaters", at + "lwr.");
    if (!repeaters.is_array() || repeaters.size() != HEALTH_LWR_REPEATERS)
      throw ShapeError(at + "lwr.repeaters must hold " + std::to_string(HEALTH_LWR_REPEATERS) + " node IDs");
    for (int r = 0; r < HEALTH_LWR_REPEATERS; ++r) {
      const json& id = repeaters[static_cast<size_t>(r)];
      // Repeater slots accept 0 to 255, unlike neighbor IDs, which start at 1.
      if (!id.is_number_integer() || id.get<long>() < 0 || id.get<long>() > 255)
        throw ShapeError(at + "lwr.repeaters must hold node IDs");
      frame.lwr.repeaters[r] = static_cast<uint8_t>(id.get<long>());
    }
    const json& speed = Field(lwr, "speed", at + "lwr.");
    if (!speed.is_string()) throw ShapeError(at + "lwr.speed must be text");
    frame.lwr.speed = SpeedFromText(speed.get<std::string>());
    node.frames.push_back(frame);
    // Only frames that got through and found a last working route count toward the route tally.
    if (frame.failed || !frame.lwrFound) continue;
    bool counted = false;
    // A route equal to one already seen adds a frame to that entry; a new route starts its own
    // entry with one frame.
    for (ResultsRoute& seen : node.routes)
      if (seen.route == frame.lwr) {
        seen.frames += 1;
        counted = true;
      }
    if (!counted) node.routes.push_back({frame.lwr, 1});
  }
  const json& links = Field(item, "linkResults", where);
  if (!links.is_array() || links.size() > HEALTH_LWR_LINKS)
    throw ShapeError(where + "linkResults must be a list of at most " + std::to_string(HEALTH_LWR_LINKS));
  for (size_t i = 0; i < links.size(); ++i) {
    const std::string at = where + "linkResults[" + std::to_string(i) + "].";
    PowerLevelTestResult link{};
    link.source = static_cast<uint8_t>(IntField(links[i], "source", 1, HEALTH_MAX_NODES, at));
    link.destination = static_cast<uint8_t>(IntField(links[i], "destination", 1, HEALTH_MAX_NODES, at));
    link.powerLevel = static_cast<uint8_t>(IntField(links[i], "powerLevel", 0, 255, at));
    link.frames = static_cast<int32_t>(IntField(links[i], "frames", 0, 65535, at));
    // A link cannot acknowledge more frames than it sent, because the upper bound is the frame
    // count read just before.
    link.acknowledged = static_cast<int32_t>(IntField(links[i], "acknowledged", 0, link.frames, at));
    link.status = static_cast<int32_t>(IntField(links[i], "status", -INT_RANGE, INT_RANGE, at));
    node.links.push_back(link);
  }
  // Most-used route first. The sort is stable, so ties keep the order in which the routes first
  // appeared: A(2), B(5), C(2) becomes B, A, C.
  std::stable_sort(node.routes.begin(), node.routes.end(),
                   [](const ResultsRoute& a, const ResultsRoute& b) { return a.frames > b.frames; });
  return node;
}

// One direction of a Long Range node's figures: RSSI median and lowest, noise floor, margin
// (each optional, as the report writes them), dBm and dB bounded to what a byte holds.
void ReadDirection(const json& item, const char* name, const std::string& where, SignalLinkSummary& s, bool reverse,
                   int32_t& samples)
{
  // The direction object is required, but each figure inside it is optional. An absent figure is
  // stored as 0 with its have-flag false. Either RSSI key makes both RSSI keys required.
  const json& d = Field(item, name, where);
  const std::string at = where + name + ".";
  samples = static_cast<int32_t>(IntField(d, "samples", 0, HEALTH_SIGNAL_SAMPLES, at));
  const bool rssi = d.contains("rssiMedianDbm") || d.contains("rssiLowestDbm");
  const int median = rssi ? static_cast<int>(IntField(d, "rssiMedianDbm", -128, 127, at)) : 0;
  const int lowest = rssi ? static_cast<int>(IntField(d, "rssiLowestDbm", -128, 127, at)) : 0;
  const bool noise = d.contains("noiseFloorDbm");
  const int floor = noise ? static_cast<int>(IntField(d, "noiseFloorDbm", -128, 127, at)) : 0;
  const bool margin = d.contains("marginDb");
  const int db = margin ? static_cast<int>(IntField(d, "marginDb", -255, 255, at)) : 0;
  if (!reverse) {
    s.haveForward = rssi;
    s.medianDbm = median;
    s.lowestDbm = lowest;
    s.haveNoise = noise;
    s.noiseDbm = floor;
    s.haveMargin = margin;
    s.marginDb = db;
    // With both the lowest RSSI and the noise floor known, the lowest margin is their difference:
    // a lowest RSSI of -90 over a floor of -100 gives 10 dB. Otherwise the reported margin is
    // used, or 0 when there is none.
    s.lowestMarginDb = rssi && noise ? lowest - floor : db;
  } else {
    s.haveReverse = rssi;
    s.reverseMedianDbm = median;
    s.reverseLowestDbm = lowest;
    s.haveReverseNoise = noise;
    s.reverseNoiseDbm = floor;
    s.haveReverseMargin = margin;
    s.reverseMarginDb = db;
  }
}

// A Long Range node of a report (`longRange: true`): its rule's rounds and both directions.
HealthNodeResult ReadLongRangeNode(const json& item, const std::string& where)
{
  HealthNodeResult node;
  node.longRange = true;
  // A Long Range node ID must lie in the Long Range range, not the classic one.
  node.nodeId = static_cast<NodeId>(IntField(item, "nodeId", NODE_ID_LR_FIRST, NODE_ID_LR_MAX, where));
  node.nh = static_cast<int32_t>(NhField(item, "nh", where));
  const json& category = Field(item, "category", where);
  if (!category.is_string()) throw ShapeError(where + "category must be text");
  node.category = category.get<std::string>();
  // Unlike a classic node, no list of category names is checked here; any non-empty category must
  // still match HealthCategory of the NH.
  if (!node.category.empty() && node.category != HealthCategory(node.nh))
    throw ShapeError(where + "category \"" + PrintableText(node.category.substr(0, 20)) +
                     "\" does not agree with NH " + std::to_string(node.nh));
  const json& rounds = Field(item, "rounds", where);
  if (!rounds.is_array() || rounds.size() != HEALTH_ROUNDS_PER_TEST)
    throw ShapeError(where + "rounds must hold " + std::to_string(HEALTH_ROUNDS_PER_TEST) + " rounds");
  for (int i = 0; i < HEALTH_ROUNDS_PER_TEST; ++i) {
    const std::string at = where + "rounds[" + std::to_string(i) + "].";
    node.nhRound[i] = static_cast<int32_t>(NhField(rounds[static_cast<size_t>(i)], "nh", at));
    node.nhRoundBeforePowerTest[i] =
        static_cast<int32_t>(NhField(rounds[static_cast<size_t>(i)], "nhBeforeMarginCheck", at));
  }
  // The report carries no separate overall NH before the margin check, so that figure is set equal
  // to the final NH.
  node.nhBeforePowerTest = node.nh;
  // Tries are bounded by one round's frames, and failures by the tries just read.
  node.tries = static_cast<int32_t>(IntField(item, "tries", 0, HEALTH_FRAMES_PER_ROUND, where));
  node.per = static_cast<int32_t>(IntField(item, "per", 0, node.tries, where));
  node.rc = static_cast<int32_t>(IntField(item, "latencySteps", 0, INT_RANGE, where));
  ReadLatency(item, where, node);
  const json& signal = Field(item, "signal", where);
  const std::string at = where + "signal.";
  node.signal.reports = static_cast<int32_t>(IntField(signal, "reports", 0, 255, at));
  // Unusable reports and reports without a reverse direction cannot exceed the number of reports.
  node.signal.unusable = static_cast<int32_t>(IntField(signal, "unusableReports", 0, node.signal.reports, at));
  ResultsLongRange& lr = node.lr;
  lr.withoutReverse = static_cast<int32_t>(IntField(signal, "reportsWithoutReverse", 0, node.signal.reports, at));
  ReadDirection(signal, "forward", at, lr.summary, false, lr.forwardSamples);
  ReadDirection(signal, "reverse", at, lr.summary, true, lr.reverseSamples);
  // The reverse object is looked up again only for the node's TX power; ReadDirection has already
  // required it to exist.
  const json& reverse = Field(signal, "reverse", at);
  lr.nodeTxPowerKnown = reverse.contains("nodeTxPowerDbm");
  if (lr.nodeTxPowerKnown)
    lr.nodeTxPowerDbm = static_cast<int32_t>(IntField(reverse, "nodeTxPowerDbm", -128, 127, at));
  SignalLinkSummary& s = lr.summary;
  // The worst margin is the smaller of the margins present, and the verdict follows from it:
  // forward 12 and reverse 7 give 7. With neither margin present, the worst margin and the verdict
  // are left unset.
  if (s.haveMargin || s.haveReverseMargin) {
    s.worstMarginDb = s.haveMargin ? s.marginDb : s.reverseMarginDb;
    if (s.haveReverseMargin && s.reverseMarginDb < s.worstMarginDb) s.worstMarginDb = s.reverseMarginDb;
    s.verdict = SignalVerdictForMargin(s.worstMarginDb);
  }
  return node;
}

// "Z-Wave Network Health_YYYYMMDD-hhmmss..." names the local start time; else the file's time.
std::time_t ReportTime(const std::string& path, std::time_t fileTime)
{
  // Only the file name is matched, not the directories above it.
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  static const char PREFIX[] = "Z-Wave Network Health_";
  const size_t prefix = sizeof PREFIX - 1;
  // Requires the prefix followed by at least 15 characters, the length of the date, the dash and
  // the time.
  if (name.compare(0, prefix, PREFIX) != 0 || name.size() < prefix + 15) return fileTime;
  std::tm when{};
  if (std::sscanf(name.c_str() + prefix, "%4d%2d%2d-%2d%2d%2d", &when.tm_year, &when.tm_mon, &when.tm_mday,
                  &when.tm_hour, &when.tm_min, &when.tm_sec) != 6)
    return fileTime;
  // struct tm counts years from 1900 and months from 0. Setting tm_isdst to -1 lets mktime decide
  // whether daylight saving applies at that local time.
  when.tm_year -= 1900;
  when.tm_mon -= 1;
  when.tm_isdst = -1;
  const std::time_t parsed = std::mktime(&when);
  // An impossible date that mktime cannot convert falls back to the file's modification time.
  return parsed == static_cast<std::time_t>(-1) ? fileTime : parsed;
}

}  // namespace

// A field is quoted only when it holds a comma, a quote, CR or LF, and inner quotes are doubled:
// `a"b` becomes `"a""b"`, while `abc` is unchanged.
std::string Store_CsvField(const std::string& value)
{
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// A runId of 0 exports every health run of the network. Any other runId exports just that run, and
// only if it is a health run. `rows` receives the number of data rows, not counting the header.
bool Store_ExportCsv(StoreConnection& db, const ResultsNetwork& network, long long runId, const std::string& path,
                     int& rows, std::string& error)
{
  std::vector<StoredRun> runs;
  if (runId != 0) {
    std::optional<StoredRun> run = Store_FindRun(db, runId);
    if (!run || run->kind != "health") {
      error = "no health test with run id " + std::to_string(runId);
      return false;
    }
    runs.push_back(*run);
  } else {
    runs = Store_HealthRuns(db, network);
  }
  // The file is created before the nodes are read. It is then written in one piece once every line
  // has been built.
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  rows = 0;
  bool anyLongRange = false;
  // Versions are read once, for the first run's network. With a single runId, that is the network
  // of the run found, not the `network` argument.
  const std::vector<StoredVersions> versions =
      runs.empty() ? std::vector<StoredVersions>() : Store_ReportedVersions(db, runs.front().network);
  // Lines are collected first because the header depends on whether any node is Long Range. The
  // pointers refer into runNodes, which is fully filled beforehand and not resized while they are
  // in use.
  std::vector<std::pair<std::vector<std::string>, const HealthNodeResult*>> lines;
  std::vector<std::vector<StoredNode>> runNodes;
  for (const StoredRun& run : runs) runNodes.push_back(Store_RunNodes(db, run.id));
  for (size_t i = 0; i < runs.size(); ++i) {
    const StoredRun& run = runs[i];
    for (const StoredNode& node : runNodes[i]) {
      const HealthNodeResult& r = node.result;
      anyLongRange = anyLongRange || r.longRange;
      char average[32];
      std::snprintf(average, sizeof average, "%.1f", r.avgLatency);
      std::vector<std::string> fields = {std::to_string(run.id),
                                         Store_TimeText(run.startedAt),
                                         run.mode,
                                         Store_RunEndingText(run, 0),
                                         run.network.homeId,
                                         std::to_string(run.network.controllerNodeId),
                                         std::to_string(r.nodeId),
                                         std::to_string(r.nh),
                                         std::to_string(r.nhBeforePowerTest),
                                         r.category,
                                         std::to_string(r.per),
                                         std::to_string(r.rc),
                                         average,
                                         r.transmitTimes ? std::to_string(r.minLatency) : "",
                                         r.transmitTimes ? std::to_string(r.maxLatency) : "",
                                         node.route,
                                         std::to_string(r.neighbors.size()),
                                         Store_NodeIdsText(r.neighbors)};
      // The versions known when the test ended: from the newest version sweep begun by then.
      const StoredVersions* known = Store_VersionsAt(versions, r.nodeId, run);
      if (known != nullptr)
        fields.insert(fields.end(), {std::to_string(known->runId), std::to_string(known->libraryType),
                                     known->protocol, known->application});
      else
        fields.insert(fields.end(), 4, "");
      lines.emplace_back(std::move(fields), &r);
      ++rows;
    }
  }
  // The header and every line end in CRLF.
  text = std::string(CSV_HEADER) + (anyLongRange ? CSV_LONG_RANGE_HEADER : "") + "\r\n";
  for (auto& [fields, r] : lines) {
    if (anyLongRange) {
      const SignalLinkSummary& s = r->lr.summary;
      // Classic rows get "0" and two empty margins. A Long Range row shows a margin only when its
      // test had signal reports and that direction's margin is known.
      const bool figures = r->longRange && r->signal.reports > 0;
      fields.insert(fields.end(),
                    {r->longRange ? "1" : "0", figures && s.haveMargin ? std::to_string(s.marginDb) : "",
                     figures && s.haveReverseMargin ? std::to_string(s.reverseMarginDb) : ""});
    }
    for (size_t i = 0; i < fields.size(); ++i) text += (i > 0 ? "," : "") + Store_CsvField(fields[i]);
    text += "\r\n";
  }
  // Both the write and the close are checked, since buffered data may fail only when the file is
  // closed.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Returns an empty string when the run does not exist. The output has the shape Store_ImportReport
// reads.
std::string Store_RunReportJson(StoreConnection& db, long long runId)
{
  std::optional<StoredRun> run = Store_FindRun(db, runId);
  if (!run) return "";
  json nodes = json::array();
  for (const StoredNode& stored : Store_RunNodes(db, runId)) {
    const HealthNodeResult& node = stored.result;
    // Long Range nodes take their own shape and skip the classic fields below.
    if (node.longRange) {
      nodes.push_back(LongRangeNodeJson(node));
      continue;
    }
    json frames = json::array();
    for (const TestFrameResult& frame : node.frames)
      frames.push_back(
          {{"latencyMs", frame.latency},
           {"failed", frame.failed != 0},
           {"lwrFound", frame.lwrFound != 0},
           {"lwr",
            {{"repeaters",
              {frame.lwr.repeaters[0], frame.lwr.repeaters[1], frame.lwr.repeaters[2], frame.lwr.repeaters[3]}},
             {"speed", LastWorkingRouteSpeedText(frame.lwr.speed)}}},
           {"routeChanged", frame.routeChanged != 0},
           {"uniqueLwr", frame.uniqueLwr != 0}});
    json links = json::array();
    for (const PowerLevelTestResult& link : node.links)
      links.push_back({{"source", link.source},
                       {"destination", link.destination},
                       {"powerLevel", link.powerLevel},
                       {"acknowledged", link.acknowledged},
                       {"frames", link.frames},
                       {"status", link.status},
                       {"statusText", PowerLevelStatusText(link.status)}});
    json rounds = json::array();
    for (int i = 0; i < HEALTH_ROUNDS_PER_TEST; ++i)
      rounds.push_back({{"nh", node.nhRound[i]}, {"nhBeforePowerTest", node.nhRoundBeforePowerTest[i]}});
    unsigned outOf = 0;
    // The neighbor share uses the repeater count stored with the run, not the current network's.
    const double percent = NeighborPercent(node, run->repeaterCount, outOf);
    nodes.push_back({{"nodeId", node.nodeId},
                     {"neighbors", node.neighbors},
                     {"neighborPercent", percent},
                     {"neighborOutOf", outOf},
                     {"controllerAdded", node.controllerAdded},
                     {"tries", node.tries},
                     {"per", node.per},
                     {"rc", node.rc},
                     {"uniqueLwr", node.uniqueLwr},
                     {"averageLatencyMs", node.avgLatency},
                     {"minLatencyMs", node.transmitTimes ? json(node.minLatency) : json()},
                     {"maxLatencyMs", node.transmitTimes ? json(node.maxLatency) : json()},
                     {"frames", frames},
                     {"linkResults", links},
                     {"rounds", rounds},
                     {"nh", node.nh},
                     {"nhBeforePowerTest", node.nhBeforePowerTest},
                     {"category", node.category}});
    // The signal block is added only when the node received signal reports.
    if (node.signal.reports > 0) nodes.back()["signal"] = SignalJson(node.signal);
  }
  json report = {{"homeId", run->network.homeId},
                 {"controllerNodeId", run->network.controllerNodeId},
                 {"repeaterCount", run->repeaterCount},
                 {"nodes", nodes}};
  // Background RSSI is written per channel, and only when the run stored any.
  if (std::optional<BackgroundRssi> rssi = Store_BackgroundRssi(db, runId, 0)) {
    json channels = json::array();
    for (int i = 0; i < rssi->channelCount; ++i) channels.push_back(RssiJson(rssi->channel[i]));
    report["backgroundRssiDbm"] = channels;
  }
  // Indented by two spaces, with a trailing newline.
  return report.dump(2) + "\n";
}

// On success, runId holds the new run. On any failure it returns false with a message in `error`
// and writes nothing to the store.
bool Store_ImportReport(StoreConnection& db, const std::string& path, long long& runId, std::string& error)
{
  struct stat info = {};
  // stat rejects directories and devices before anything is opened. When stat succeeds on a
  // non-regular file, errno can still be 0, so the message says "not a file" instead.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "cannot read " + path + ": " + (errno != 0 ? std::strerror(errno) : "not a file");
    return false;
  }
  // The size from stat is checked first so that an oversized file is refused without reading it.
  // ReadRegularFile applies the same bound again to what it actually reads.
  if (info.st_size > STORE_IMPORT_MAX_BYTES) {
    error = path + " is larger than a health report can be";
    return false;
  }
  // Read without waiting on what replaced the file since (a FIFO), and never beyond the bound.
  std::string text, readError;
  if (!ReadRegularFile(path, STORE_IMPORT_MAX_BYTES, text, readError)) {
    error = "cannot read " + readError;
    return false;
  }
  std::string why;
  // The bounds are checked on the raw text before the parser builds anything from it.
  if (!WithinParseBounds(text, why)) {
    error = path + " is not a health report: " + why;
    return false;
  }
  // Parsing without exceptions: invalid JSON yields a discarded value instead of throwing.
  json report = json::parse(text, nullptr, false);
  if (report.is_discarded()) {
    error = path + " is not valid JSON";
    return false;
  }
  ResultsNetwork network;
  int repeaterCount = 0;
  std::vector<HealthNodeResult> nodes;
  try {
    const json& homeId = Field(report, "homeId", "");
    // Exactly eight uppercase hex digits; lowercase is rejected.
    if (!homeId.is_string() || homeId.get<std::string>().size() != 8 ||
        homeId.get<std::string>().find_first_not_of("0123456789ABCDEF") != std::string::npos)
      throw ShapeError("homeId must be 8 hex digits");
    network.homeId = homeId.get<std::string>();
    network.controllerNodeId = static_cast<uint8_t>(IntField(report, "controllerNodeId", 1, HEALTH_MAX_NODES, ""));
    repeaterCount = static_cast<int>(IntField(report, "repeaterCount", 0, HEALTH_MAX_NODES, ""));
    const json& list = Field(report, "nodes", "");
    // Every classic and every Long Range node a network can hold.
    if (!list.is_array() || list.size() > HEALTH_MAX_NODES + (NODE_ID_LR_MAX - NODE_ID_LR_FIRST + 1))
      throw ShapeError("nodes must be a list of nodes");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string where = "nodes[" + std::to_string(i) + "].";
      // Only a present `longRange: true` selects the Long Range reader. An absent key reads the
      // node as classic, and a non-boolean value throws.
      const bool longRange =
          list[i].is_object() && list[i].contains("longRange") && BoolField(list[i], "longRange", where);
      nodes.push_back(longRange ? ReadLongRangeNode(list[i], where) : ReadNode(list[i], where));
      // Each new node is compared with every earlier one, so a repeated node ID fails the whole
      // import.
      for (size_t j = 0; j + 1 < nodes.size(); ++j)
        if (nodes[j].nodeId == nodes.back().nodeId)
          throw ShapeError("node " + std::to_string(nodes.back().nodeId) + " appears twice");
    }
  } catch (const ShapeError& e) {
    error = path + " is not a health report: " + e.what();
    return false;
  }
  const std::time_t startedAt = ReportTime(path, info.st_mtime);
  const size_t slash = path.rfind('/');
  // The source records the file name without directories. Together with home, controller and start
  // time, it identifies a previous import of the same file.
  const std::string source = "import: " + (slash == std::string::npos ? path : path.substr(slash + 1));
  long long existing = 0;
  // Stays null when max() finds no row. A found run counts as a duplicate only when the query
  // returns a non-zero id.
  soci::indicator found = soci::i_null;
  const int controller = network.controllerNodeId;
  const long long started = startedAt;
  *db.session << "SELECT max(r.id) FROM runs r WHERE r.home_id = :home AND r.controller_id = :controller"
              << STORE_SITE_FILTER << " AND r.started_at = :started AND r.source = :source",
      soci::use(network.homeId), soci::use(controller), soci::use(Store_AnySite(db)), soci::use(db.site),
      soci::use(started), soci::use(source), soci::into(existing, found);
  if (found == soci::i_ok && existing != 0) {
    error = path + " was imported before (run " + std::to_string(existing) + ")";
    return false;
  }
  // The run, its nodes and its end are committed together. If an insert throws before commit, the
  // transaction object rolls everything back on destruction.
  soci::transaction transaction(*db.session);
  runId =
      Store_InsertRun(db, network, "health", nodes.size() > 1 ? "full" : "single", startedAt, repeaterCount, source);
  for (HealthNodeResult& node : nodes) {
    // Every node takes the report's start time as its test time, since the report carries no
    // per-node time.
    node.testedAt = startedAt;
    Store_InsertNode(db, runId, node);
  }
  // The run ends at the same time it started, with the ending "imported".
  Store_EndRun(db, runId, "imported", startedAt);
  transaction.commit();
  return true;
}
