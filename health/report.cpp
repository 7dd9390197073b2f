/*
 * Writes the Network Health results of the nodes under test. Per-node summaries go to the log and
 * the console. NetworkHealth_WriteReport writes a timestamped text report, then a JSON file beside
 * it, then whatever the written-hook adds. Completed nodes get full blocks of frames, power level
 * results, latency and NH per round, and unfinished nodes get their rounds completed. The file
 * ends with the reason and time the test ended. The report directory, last path and file list are
 * shared under pathLock, and the two hooks are swapped atomically.
 */
#include "health/report.h"
#include "health/signal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <ctime>
#include <malloc.h>
#include <mutex>

#include "health/engine.h"
#include "health/health_links.h"
#include "health/neighbors.h"
#include "health/rating.h"
#include "health/report_long_range.h"
#include "services/logging.h"
#include "services/safe_file.h"
#include "ui/window_ops.h"

namespace {

// Holds both the neighbour list text and the NH round line; WriteNodeBlock and the summary reuse
// one array for the two.
constexpr size_t NEIGHBOR_TEXT_LEN = 1024;
constexpr size_t REPORT_NAME_LEN = 256;
// The base name and then _2 up to _100 are tried for reports stamped with the same second.
constexpr int REPORT_NAME_TRIES = 100;

std::mutex pathLock;
std::string reportDirectory;
std::string lastReportPath;
std::vector<std::string> lastReportFiles;
std::atomic<ReportNodeJsonHook> nodeJsonHook{nullptr};
std::atomic<ReportWrittenHook> writtenHook{nullptr};

const char* CategoryText(const NodeHealthRecord& record) { return record.nhs != nullptr ? record.nhs : ""; }

const char* FrameCountText(const NodeHealthRecord& record, char* buffer, size_t size)
{
  // Prints NH, then each of the six rounds as nhRound(nhRoundBeforePowerTest). For example, nh 8
  // with round 0 at 7 and 9 before the step starts "08 [07(09),". snprintf truncates to size.
  std::snprintf(buffer, size, "%02i [%02i(%02i),%02i(%02i),%02i(%02i),%02i(%02i),%02i(%02i),%02i(%02i)]", record.nh,
                record.nhRound[0], record.nhRoundBeforePowerTest[0], record.nhRound[1],
                record.nhRoundBeforePowerTest[1], record.nhRound[2], record.nhRoundBeforePowerTest[2],
                record.nhRound[3], record.nhRoundBeforePowerTest[3], record.nhRound[4],
                record.nhRoundBeforePowerTest[4], record.nhRound[5], record.nhRoundBeforePowerTest[5]);
  return buffer;
}

int BoundedTries(const NodeHealthRecord& record)
{
  // Clamps tries to 0..HEALTH_FRAMES_PER_ROUND so frames is never read beyond its frames of a
  // round; for example, -3 gives no frame lines.
  if (record.tries < 0) return 0;
  return record.tries > HEALTH_FRAMES_PER_ROUND ? HEALTH_FRAMES_PER_ROUND : record.tries;
}

void WriteNodeBlock(std::FILE* file, const NetworkHealthContext& context, const NodeHealthRecord& record)
{
  char text[NEIGHBOR_TEXT_LEN];
  // The share is taken against the repeater count of the whole test, plus the controller where the
  // node was added by it.
  const NeighborShare share = NetworkHealth_NeighborShare(record, context.repeaterCount);
  std::fprintf(file, "\nZ-Wave Network Health for Node %03u\n", record.nodeId);
  std::fprintf(file, "Neighbor count %03u (%3.1f procent) out of %03u\n", record.neighborCount, share.percent,
               share.outOf);
  if (record.neighborCount < 1)
    std::fprintf(file, "NO NEIGHBORS\n");
  else
    std::fprintf(file, "%s\n", NetworkHealth_NeighborText(text, sizeof text, record));
  for (int i = 0; i < BoundedTries(record); ++i) {
    const TestFrameResult& frame = record.frames[i];
    std::fprintf(file, "%li %s ", static_cast<long>(frame.latency), frame.failed ? "#failed" : "");
    std::fprintf(file, "LWR %s [%02X, %02X, %02X, %02X at %s] ", frame.lwrFound ? "FOUND" : "NONE",
                 frame.lwr.repeaters[0], frame.lwr.repeaters[1], frame.lwr.repeaters[2], frame.lwr.repeaters[3],
                 LastWorkingRouteSpeedText(frame.lwr.speed));
    std::fprintf(file, "Route quality - %s, uniq LWR %s\n", frame.routeChanged ? "Change" : "Stable",
                 frame.uniqueLwr ? "TRUE" : "FALSE");
  }
  for (const PowerLevelTestResult& powStatus : record.linkResult) {
    // Slots whose source is 0 are skipped, so only filled power level results are printed.
    if (powStatus.source == 0) continue;
    std::fprintf(file, "PowerLevel %03d-%03d, POW %u, tx %02u[%02u], %s\n", powStatus.source, powStatus.destination,
                 powStatus.powerLevel, static_cast<unsigned>(powStatus.acknowledged),
                 static_cast<unsigned>(powStatus.frames), PowerLevelStatusText(powStatus.status));
  }
  // Successes are printed as tries - per; for example, 10 tries with PER 2 reads "reach DUT 8
  // times".
  std::fprintf(file, "%u tries to reach DUT %u times [PER %u] [RC %u] Uniq LWR %u\n", record.tries,
               record.tries - record.per, record.per, record.rc, record.uniqueLwr);
  std::fprintf(file, "Average %.0f ms\n", record.avgLatency);
  if (NetworkHealth_HasTransmitTimes(record)) {
    std::fprintf(file, "Minimum transmit time           %li ms\n", static_cast<long>(record.minLatency));
    std::fprintf(file, "Maximum transmit time           %li ms\n", static_cast<long>(record.maxLatency));
  } else {
    std::fprintf(file, "Minimum transmit time           none\n");
    std::fprintf(file, "Maximum transmit time           none\n");
  }
  std::fprintf(file, "NH  = %s\n", FrameCountText(record, text, sizeof text));
  std::fprintf(file, "NHS = %s\n", CategoryText(record));
  std::fputs(NetworkHealth_SignalText(record).c_str(), file);
  // Margin lines of the node's links are appended after its signal text, one per line.
  for (const std::string& line : NetworkHealth_LinkMarginLines(NetworkHealth_LinkMargins(record.nodeId)))
    std::fprintf(file, "%s\n", line.c_str());
}

// Creates the report file without replacing an existing one; fills path.
std::FILE* CreateReportFile(const std::string& directory, const std::tm& now, std::string& path)
{
  char base[REPORT_NAME_LEN];
  std::snprintf(base, sizeof base, "Z-Wave Network Health_%u%02u%02u-%02u%02u%02u",
                static_cast<unsigned>(now.tm_year + 1900), static_cast<unsigned>(now.tm_mon + 1),
                static_cast<unsigned>(now.tm_mday), static_cast<unsigned>(now.tm_hour),
                static_cast<unsigned>(now.tm_min), static_cast<unsigned>(now.tm_sec));
  // An empty directory gives a bare name, relative to the working directory.
  const std::string prefix = directory.empty() ? std::string() : directory + "/";
  for (int attempt = 1; attempt <= REPORT_NAME_TRIES; ++attempt) {
    std::string candidate = prefix + base;
    if (attempt > 1) candidate += "_" + std::to_string(attempt);
    candidate += ".txt";
    // The "x" mode makes fopen fail with EEXIST instead of truncating a file that exists, so a
    // second report in the same second becomes _2.txt.
    std::FILE* file = std::fopen(candidate.c_str(), "wx");
    if (file != nullptr) {
      path = candidate;
      return file;
    }
    // Any other failure, such as a missing directory or no permission, stops at once without
    // trying further names.
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

}  // namespace

const char* PowerLevelStatusText(int32_t status)
{
  switch (status) {
    case 0: return "Transmit OK";
    case 1: return "Transmit NO ACK";
    case 2: return "Transmit FAIL";
    case 16: return "Report Failed";
    case 17: return "Report Success";
    case 18: return "Report Inprogress";
    case 19: return "Report TIMEOUT";
    default: return "UNKNOWN CMD";
  }
}

const char* LastWorkingRouteSpeedText(uint8_t speed)
{
  switch (speed) {
    case 3: return "100k";
    case 2: return "40k";
    case 1: return "9.6k";
    default: return "Auto";
  }
}

NeighborShare NetworkHealth_NeighborShare(const NodeHealthRecord& record, uint8_t repeaterCount)
{
  // The controller counts as one more possible neighbour when it added the node. For example, 9
  // repeaters, added, and 3 neighbours give 3 / 10 * 100 = 30.0 percent.
  const unsigned outOf = record.controllerAdded ? repeaterCount + 1u : repeaterCount;
  // With no repeaters the percent is 0, and no division by outOf, which may be 0, takes place.
  if (repeaterCount == 0) return {0.0, outOf};
  return {static_cast<double>(record.neighborCount) / outOf * 100.0, outOf};
}

char* NetworkHealth_NeighborText(char* buffer, size_t size, const NodeHealthRecord& record)
{
  static const char PREFIX[] = "Neighbors ";
  // sizeof PREFIX counts its terminator. A buffer no larger than that has no room for a list, so
  // it is returned empty.
  if (size <= sizeof PREFIX) {
    if (size > 0) buffer[0] = '\0';
    return buffer;
  }
  // Copies the terminator as well, so the buffer is a string even before the list is added; the
  // list is written over that terminator.
  std::memcpy(buffer, PREFIX, sizeof PREFIX);
  int count = record.neighborCount;
  if (count < 0) count = 0;
  // The count is clamped to 0..HEALTH_MAX_NODES so no more entries of neighbors are read than the
  // list can hold.
  if (count > HEALTH_MAX_NODES) count = HEALTH_MAX_NODES;
  NetworkHealth_FormatNodeList(buffer + sizeof PREFIX - 1, size - (sizeof PREFIX - 1), record.neighbors, count);
  return buffer;
}

void NetworkHealth_PrintLinkResult(PowerLevelTestResult result)
{
  LogPrint("PowerLevel %03d-%03d, POW %u, tx %02u[%02u], %s", result.source, result.destination, result.powerLevel,
           static_cast<unsigned>(result.acknowledged), static_cast<unsigned>(result.frames),
           PowerLevelStatusText(result.status));
}

bool NetworkHealth_HasTransmitTimes(const NodeHealthRecord& record)
{
  // The round starts with minimum above maximum; any frame that got through sets both.
  return record.minLatency <= record.maxLatency;
}

void NetworkHealth_PrintSummary(NodeHealthRecord* record, uint8_t roundDetails)
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr || record == nullptr) return;
  char text[NEIGHBOR_TEXT_LEN];
  const NeighborShare share = NetworkHealth_NeighborShare(*record, context->repeaterCount);
  ConsoleText_Write("\n");
  LogPrint("Z-Wave Network Health for nodeID %03u completed", record->nodeId);
  LogPrint("%u tries to reach DUT %u times, PER %u. RC %u, Uniq LWR %u", record->tries, record->tries - record->per,
           record->per, record->rc, record->uniqueLwr);
  LogPrint("Neighbor count %03u (%3.1f procent) out of %03u repeaters", record->neighborCount, share.percent,
           share.outOf);
  if (record->neighborCount <= 0)
    LogPrint("NO NEIGHBORS");
  else
    LogPrint("%s", NetworkHealth_NeighborText(text, sizeof text, *record));
  LogPrint("Average for Successful transmit %.0f ms", record->avgLatency);
  if (NetworkHealth_HasTransmitTimes(*record)) {
    LogPrint("Minimum transmit time           %li ms", static_cast<long>(record->minLatency));
    LogPrint("Maximum transmit time           %li ms", static_cast<long>(record->maxLatency));
  } else {
    LogPrint("Minimum transmit time           none");
    LogPrint("Maximum transmit time           none");
  }
  if (roundDetails)
    LogPrint("NH  = %s", FrameCountText(*record, text, sizeof text));
  else
    LogPrint("NH  = %02i", record->nh);
  // Only kinds 1 to 4 queue an icon; any other value leaves the pending icon and its flag as they
  // were.
  const int kind = HealthCategoryIconKind(record->nhs);
  if (kind >= 1 && kind <= 4) {
    PendingIconKind = kind;
    PendingIconFlag = 1;
  }
  LogPrint("NHS = %s\n", CategoryText(*record));
}

void NetworkHealth_WriteReportText(std::FILE* file, const NetworkHealthContext& context, const uint8_t* indexes,
                                   int count)
{
  for (int i = 0; i < count; ++i) {
    const uint8_t index = indexes[i];
    // Indexes beyond the list and node IDs outside 1..HEALTH_MAX_NODES are skipped, so
    // context.nodes is indexed only at nodeId - 1 within range.
    if (index >= context.nodesUnderTestCount) continue;
    const uint8_t nodeId = context.nodesUnderTest[index];
    if (nodeId < 1 || nodeId > HEALTH_MAX_NODES) continue;
    WriteNodeBlock(file, context, context.nodes[nodeId - 1]);
  }
  // Long Range nodes follow the classic blocks, and the background RSSI follows only when it was
  // measured at test start.
  NetworkHealth_WriteLongRangeReportText(file, context);
  const NetworkSignalState signal = NetworkHealth_SignalState();
  if (signal.haveAtTestStart)
    std::fprintf(file, "\nBackground RSSI at test start: %s\n",
                 NetworkHealth_BackgroundRssiText(signal.atTestStart).c_str());
}

// The list entries a report covers: the nodes the test completed (six rounds), in list order.
int NetworkHealth_ReportEntries(const NetworkHealthContext& context, uint8_t* indexes)
{
  int count = 0;
  // Also bounded by HEALTH_MAX_NODES, so the caller's indexes array of that size cannot overflow
  // whatever the list count says.
  for (int i = 0; i < context.nodesUnderTestCount && i < HEALTH_MAX_NODES; ++i)
    if (NetworkHealth_Completed(context.nodesUnderTest[i])) indexes[count++] = static_cast<uint8_t>(i);
  return count;
}

int NetworkHealth_UnfinishedEntries(const NetworkHealthContext& context, uint8_t* indexes)
{
  int count = 0;
  for (int i = 0; i < context.nodesUnderTestCount && i < HEALTH_MAX_NODES; ++i)
    if (NetworkHealth_NotCompleted(context.nodesUnderTest[i])) indexes[count++] = static_cast<uint8_t>(i);
  return count;
}

std::string NetworkHealth_EndTimeText(std::chrono::system_clock::time_point at)
{
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  // localtime_r fills the caller's tm instead of a buffer shared between threads.
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void NetworkHealth_WriteReportEnd(std::FILE* file, const NetworkHealthContext& context, const uint8_t* unfinished,
                                  int unfinishedCount, const HealthTestEnding& ending)
{
  for (int i = 0; i < unfinishedCount; ++i) {
    if (unfinished[i] >= context.nodesUnderTestCount) continue;
    const uint8_t nodeId = context.nodesUnderTest[unfinished[i]];
    if (nodeId < 1 || nodeId > HEALTH_MAX_NODES) continue;
    const NodeHealthRecord& record = context.nodes[nodeId - 1];
    // Clamped to 0..HEALTH_ROUNDS_PER_TEST so nhRound is read only within its rounds; for example,
    // round 2 prints two entries, "[08(08),07(09)]".
    const int rounds =
        record.round < 0 ? 0 : (record.round > HEALTH_ROUNDS_PER_TEST ? HEALTH_ROUNDS_PER_TEST : record.round);
    std::fprintf(file, "\nZ-Wave Network Health for Node %03u not completed\n", nodeId);
    std::fprintf(file, "Rounds completed %i of %i [", rounds, HEALTH_ROUNDS_PER_TEST);
    for (int r = 0; r < rounds; ++r)
      std::fprintf(file, "%s%02i(%02i)", r > 0 ? "," : "", record.nhRound[r], record.nhRoundBeforePowerTest[r]);
    std::fprintf(file, "]\n");
  }
  std::fprintf(file, "\nTest ended: %s at %s\n", HealthTestEndText(ending.reason),
               NetworkHealth_EndTimeText(ending.endedAt).c_str());
}

void NetworkHealth_WriteReport()
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) return;
  uint8_t indexes[HEALTH_MAX_NODES];
  uint8_t unfinished[HEALTH_MAX_NODES];
  const int count = NetworkHealth_ReportEntries(*context, indexes);
  const int unfinishedCount = NetworkHealth_UnfinishedEntries(*context, unfinished);
  HealthTestEnding ending = NetworkHealth_LastEnd();
  // A default time point means no end was recorded; the time of writing is used instead.
  if (ending.endedAt == std::chrono::system_clock::time_point{}) ending.endedAt = std::chrono::system_clock::now();

  const std::time_t seconds = std::time(nullptr);
  std::tm now{};
  localtime_r(&seconds, &now);
  std::string directory;
  {
    std::lock_guard<std::mutex> lock(pathLock);
    directory = reportDirectory;
  }
  std::string path;
  std::FILE* file = CreateReportFile(directory, now, path);
  // When no file could be created, no JSON or hook output is made, and the last path and files
  // keep the previous report.
  if (file == nullptr) return;
  NetworkHealth_WriteReportText(file, *context, indexes, count);
  NetworkHealth_WriteReportEnd(file, *context, unfinished, unfinishedCount, ending);
  std::fclose(file);

  std::vector<std::string> files{path};
  // Drops the four characters of ".txt" that CreateReportFile always appends; for example,
  // "..._2.txt" becomes "..._2.json".
  const std::string jsonPath = path.substr(0, path.size() - 4) + ".json";
  {
    // Written beside the name and renamed to it: a link or FIFO planted at the name is replaced,
    // never followed or waited on.
    const std::string text = NetworkHealth_ReportJson(*context, indexes, count, unfinished, unfinishedCount, ending);
    std::string jsonError;
    if (WriteFileReplacing(jsonPath, text, jsonError))
      files.push_back(jsonPath);
    else
      LogPrint("Report not written: %s", jsonError.c_str());
  }
  // The report's text and trees are freed; their pages go back to the system before the map
  // and the HTML page are made (freed memory of a thread's heap is otherwise kept).
  malloc_trim(0);
  {
    std::lock_guard<std::mutex> lock(pathLock);
    // Stored before the hook runs, so the hook and other threads already see the new text report
    // as the last one.
    lastReportPath = path;
  }
  if (ReportWrittenHook hook = writtenHook.load()) {
    // The hook's returned path is listed only when it is non-empty.
    const std::string written = hook(path, *context, indexes, count);
    if (!written.empty()) files.push_back(written);
  }
  std::lock_guard<std::mutex> lock(pathLock);
  // The file list is replaced in one step under the lock, so readers see either the old report's
  // files or all of the new ones.
  lastReportFiles = std::move(files);
}

void NetworkHealth_SetReportNodeJsonHook(ReportNodeJsonHook hook) { nodeJsonHook.store(hook); }
ReportNodeJsonHook NetworkHealth_ReportNodeJsonHook() { return nodeJsonHook.load(); }
void NetworkHealth_SetReportWrittenHook(ReportWrittenHook hook) { writtenHook.store(hook); }

std::string NetworkHealth_ReportDirectory()
{
  std::lock_guard<std::mutex> lock(pathLock);
  return reportDirectory;
}

void NetworkHealth_SetReportDirectory(const std::string& directory)
{
  std::lock_guard<std::mutex> lock(pathLock);
  // Applies to the next report; a report being written has already copied the directory.
  reportDirectory = directory;
}

std::string NetworkHealth_LastReportPath()
{
  std::lock_guard<std::mutex> lock(pathLock);
  return lastReportPath;
}

std::vector<std::string> NetworkHealth_LastReportFiles()
{
  std::lock_guard<std::mutex> lock(pathLock);
  return lastReportFiles;
}
