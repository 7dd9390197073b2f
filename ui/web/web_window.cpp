/*
 * Extends the text window for browsers. Each override first lets CTextWindow do its own work,
 * then, under lock_, records what browsers read back (recent log lines, each node's last rating,
 * the home ID, the test progress) and builds a JSON event. That event goes to CWebEvents only
 * after lock_ is released. Node rows are published under a per-node key and the whole list under
 * "nodes". The free functions turn rows and progress into the JSON the events carry.
 */
#include "ui/web/web_window.h"

#include "health/context.h"
#include "health/rating_long_range.h"
#include "health/report.h"
#include "health/results.h"
#include "services/logging.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// A running test offers its progress at every frame; browsers get it at most this often
// (and at once when the node under test changes).
constexpr auto WEB_PROGRESS_PERIOD = std::chrono::milliseconds(250);

// A node's row events replace each other on the gathered stream; the whole list replaces them all.
std::string NodeKey(NodeId nodeId) { return "nodes:" + std::to_string(nodeId); }

}  // namespace

// nh below zero becomes JSON null; longRange and the margins are written only when set, and tries,
// lost, latency and ratedAt are left out of the JSON.
std::string WebNodeJson(const WebNodeRow& row)
{
  nlohmann::json node = {
      {"id", row.nodeId}, {"type", row.type}, {"listening", row.listening}, {"category", row.category}};
  node["nh"] = row.nh >= 0 ? nlohmann::json(row.nh) : nlohmann::json(nullptr);
  if (row.longRange) node["longRange"] = true;
  if (row.forwardMarginKnown) node["forwardMarginDb"] = row.forwardMarginDb;
  if (row.reverseMarginKnown) node["reverseMarginDb"] = row.reverseMarginDb;
  return node.dump();
}

std::string WebNodesJson(const std::vector<WebNodeRow>& rows)
{
  std::string json = "{\"nodes\":[";
  // An empty list still yields {"nodes":[]}.
  for (size_t i = 0; i < rows.size(); ++i) json += (i ? "," : "") + WebNodeJson(rows[i]);
  return json + "]}";
}

std::string WebProgressJson(const WebProgress& progress)
{
  nlohmann::json json = {
      {"testing", progress.testing}, {"text", progress.text}, {"waitingForButton", progress.waitingForButton}};
  // Outside a test only testing, text and waitingForButton are sent.
  if (progress.testing) {
    const HealthProgress& p = progress.figures;
    json["node"] = p.node;
    json["nodes"] = p.nodes;
    json["nodeId"] = p.nodeId;
    json["round"] = p.round;
    json["rounds"] = p.rounds;
    json["elapsedSeconds"] = p.elapsedSeconds;
    // A negative estimate is sent as null rather than as a number.
    json["leftSeconds"] = p.leftSeconds >= 0 ? nlohmann::json(p.leftSeconds) : nlohmann::json(nullptr);
    json["phase"] = p.nodeInformation ? "node-information" : "rounds";
  }
  return json.dump();
}

CWebWindow::CWebWindow(std::ostream& out, CWebEvents& events) : CTextWindow(out, nullptr, false), events_(events)
{
  SetScripted(true);  // every answer comes with the command; nothing is asked
}

WebNodeRow CWebWindow::RowOf(const NodeListRow& row) const
{
  WebNodeRow web;
  web.nodeId = NodeListRowId(row);
  web.type = row.type;
  web.longRange = row.longRange;
  // rfind at position 0 is a prefix test: any listening text that starts with "TRUE" counts as
  // listening.
  web.listening = row.listening.rfind("TRUE", 0) == 0;
  web.category = HealthIconCategory(row.icon);
  auto rating = ratings_.find(web.nodeId);
  // A stored rating is shown only while the row's icon maps to a category, so a row whose icon
  // category is empty reports nh -1 even with an entry in ratings_.
  if (rating != ratings_.end() && !web.category.empty()) {
    web.nh = rating->second.nh;
    web.tries = rating->second.tries;
    web.lost = rating->second.lost;
    web.latencyKnown = rating->second.latencyKnown;
    web.latencyMs = rating->second.latencyMs;
    web.ratedAt = rating->second.at;
    web.forwardMarginKnown = rating->second.forwardKnown;
    web.forwardMarginDb = rating->second.forwardDb;
    web.reverseMarginKnown = rating->second.reverseKnown;
    web.reverseMarginDb = rating->second.reverseDb;
  }
  return web;
}

std::vector<WebNodeRow> CWebWindow::Nodes() const
{
  // NodeRows is read before lock_ is taken; the lock covers only ratings_, which RowOf reads.
  const std::vector<NodeListRow> rows = NodeRows();
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<WebNodeRow> nodes;
  nodes.reserve(rows.size());
  for (const NodeListRow& row : rows) nodes.push_back(RowOf(row));
  return nodes;
}

std::string CWebWindow::HomeId() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return homeId_;
}

std::vector<std::string> CWebWindow::LogLines(size_t last) const
{
  std::lock_guard<std::mutex> guard(lock_);
  // last 0 gives an empty list; a last larger than the log gives every kept line.
  const size_t from = log_.size() > last ? log_.size() - last : 0;
  return std::vector<std::string>(log_.begin() + static_cast<std::ptrdiff_t>(from), log_.end());
}

WebProgress CWebWindow::Progress() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return progress_;
}

void CWebWindow::ClearProgress()
{
  std::string json;
  {
    std::lock_guard<std::mutex> guard(lock_);
    progress_ = WebProgress{};
    // The last published step is forgotten so the next Progress_Show compares against -1.
    progressPublishedNode_ = -1;
    json = WebProgressJson(progress_);
  }
  events_.Publish("progress", json, "progress");
}

void CWebWindow::PublishStatus(const std::string& statusJson) { events_.Publish("status", statusJson, "status"); }

void CWebWindow::SetStatusChanged(std::function<void()> changed)
{
  std::lock_guard<std::mutex> guard(lock_);
  statusChanged_ = std::move(changed);
}

void CWebWindow::AddLogLine(const std::string& line)
{
  {
    std::lock_guard<std::mutex> guard(lock_);
    log_.push_back(line);
    // At most WEB_LOG_LINES_KEPT lines stay: the 1001st line drops the oldest.
    if (log_.size() > WEB_LOG_LINES_KEPT) log_.pop_front();
  }
  events_.PublishLine(line);
}

void CWebWindow::MessageList_Add(const char* text)
{
  CTextWindow::MessageList_Add(text);
  // A null message still adds an empty line to the log.
  std::string line = text ? text : "";
  // A message that ends in its own newline (some reports do) shows no blank line after it.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  AddLogLine(line);
}

void CWebWindow::ConsoleText_Write(const char* text)
{
  CTextWindow::ConsoleText_Write(text);
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Splits into finished lines; text after the last newline waits in consoleLine_ for a later
    // write, so "ab\ncd" yields "ab" now and keeps "cd". Carriage returns and characters past 4096
    // in one line are dropped.
    for (const char* c = text ? text : ""; *c != '\0'; ++c) {
      if (*c == '\n') {
        lines.push_back(std::move(consoleLine_));
        consoleLine_.clear();
      } else if (*c != '\r' && consoleLine_.size() < 4096) {
        consoleLine_ += *c;
      }
    }
  }
  // Blank lines space out a terminal; the browser's log shows the text alone.
  for (const std::string& line : lines)
    if (!line.empty()) AddLogLine(line);
}

int CWebWindow::WaitForKeyConfirmation(const char* prompt)
{
  LogPrint("%s - confirmed at once (started from the browser)", prompt ? prompt : "");
  // Answers as if Enter had been pressed, after logging the prompt.
  return '\r';
}

void CWebWindow::PublishNode(NodeId nodeId)
{
  // Looks for the node among the text window's current rows: if present its row is published,
  // otherwise "node-removed" is published under the same key.
  for (const NodeListRow& row : NodeRows()) {
    if (NodeListRowId(row) != nodeId) continue;
    std::string json;
    {
      std::lock_guard<std::mutex> guard(lock_);
      json = WebNodeJson(RowOf(row));
    }
    events_.Publish("node", json, NodeKey(nodeId));
    return;
  }
  events_.Publish("node-removed", nlohmann::json({{"id", nodeId}}).dump(), NodeKey(nodeId));
}

// The whole list as it is now, in order with the row events that follow; it replaces every
// row event before it.
void CWebWindow::PublishNodes() { events_.Publish("nodes", WebNodesJson(Nodes()), "nodes"); }

void CWebWindow::NodeList_AddRow(NodeId nodeId, const char* typeName, bool listening)
{
  CTextWindow::NodeList_AddRow(nodeId, typeName, listening);
  PublishNode(nodeId);
}

void CWebWindow::NodeList_RemoveNode(NodeId nodeId)
{
  CTextWindow::NodeList_RemoveNode(nodeId);
  PublishNode(nodeId);
}

void CWebWindow::NodeList_RemoveAllButFirst()
{
  CTextWindow::NodeList_RemoveAllButFirst();
  PublishNodes();
}

void CWebWindow::NodeList_Clear()
{
  CTextWindow::NodeList_Clear();
  PublishNodes();
}

void CWebWindow::NodeList_SetHealthIcon(int kind, NodeId nodeId)
{
  // Called by the thread that rated the node, right after it wrote the record.
  const NodeHealthRecord* record = NetworkHealth_Record(nodeId);
  const NetworkHealthContext* context = NetworkHealth_Context();
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A rating is kept only for a record that belongs to this node and carries health data;
    // otherwise the stored one is dropped so the row shows no NH.
    if (record != nullptr && record->nodeId == nodeId && record->nhs != nullptr) {
      Rating& rating = ratings_[nodeId];
      rating.nh = record->nh;
      // Clamped so that lost never exceeds tries: with per 12 and tries 10, lost becomes 10.
      rating.tries = std::clamp<int>(record->tries, 0, HEALTH_FRAMES_PER_ROUND);
      rating.lost = std::clamp<int>(record->per, 0, rating.tries);
      rating.latencyKnown = NetworkHealth_HasTransmitTimes(*record);
      rating.latencyMs = record->avgLatency;
      rating.at = std::time(nullptr);
      // Margins are filled only for Long Range ids; other nodes keep the defaults (not known, 0).
      if (IsLongRangeNodeId(nodeId)) {
        const LongRangeMargins margins = NetworkHealth_LongRangeMargins(record->longRange);
        rating.forwardKnown = margins.haveForward;
        rating.forwardDb = margins.forwardDb;
        rating.reverseKnown = margins.haveReverse;
        rating.reverseDb = margins.reverseDb;
      }
      if (context != nullptr) homeId_ = Results_Network(*context).homeId;
    } else {
      ratings_.erase(nodeId);
    }
  }
  // The base call runs after the rating is stored and before PublishNode, so the published row
  // carries both the new icon category and the new figures.
  CTextWindow::NodeList_SetHealthIcon(kind, nodeId);
  PublishNode(nodeId);
}

void CWebWindow::EnableCommandButtons(bool enable)
{
  CTextWindow::EnableCommandButtons(enable);
  std::function<void()> changed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The callback is copied under lock_ and run outside it, so it may call back into this window
    // without blocking on lock_.
    changed = statusChanged_;
  }
  if (changed) changed();
}

void CWebWindow::Progress_Show(const char* text)
{
  CTextWindow::Progress_Show(text);
  HealthProgress figures;
  const bool testing = NetworkHealth_Progress(figures);
  const auto now = std::chrono::steady_clock::now();
  std::string json;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // progress_ is updated on every call, so Progress() sees the newest figures even when
    // publishing is skipped below.
    progress_.testing = testing;
    progress_.figures = figures;
    progress_.text = text ? text : "";
    // A new node, or the step from asking for node information to the rounds, is shown at once.
    const int step = figures.nodeInformation ? -figures.node : figures.node;
    // The same step within WEB_PROGRESS_PERIOD is not published; the guard releases lock_ on this
    // return.
    if (step == progressPublishedNode_ && now - progressPublishedAt_ < WEB_PROGRESS_PERIOD) return;
    progressPublishedNode_ = step;
    progressPublishedAt_ = now;
    json = WebProgressJson(progress_);
  }
  events_.Publish("progress", json, "progress");
}

void CWebWindow::ProgressBar_Show(bool show)
{
  CTextWindow::ProgressBar_Show(show);
  std::string json;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The button wait is published at once, without the progress throttle.
    progress_.waitingForButton = show;
    json = WebProgressJson(progress_);
  }
  events_.Publish("progress", json, "progress");
}
