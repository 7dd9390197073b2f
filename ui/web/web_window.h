// The window operations of the web front end: the text window (lines on standard output,
// the node list and button states kept for the command runner) that also keeps what the
// browsers read (the last message lines, each node's last NH, the progress of a test) and
// publishes every change on the live stream.
#pragma once

#include "health/progress.h"
#include "ui/text/text_window.h"
#include "ui/web/web_events.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

constexpr size_t WEB_LOG_LINES_KEPT = 1000;

struct WebNodeRow {
  NodeId nodeId = 0;
  std::string type;
  bool longRange = false;  // a Long Range node (JSON "longRange": true; absent for classic nodes)
  bool listening = false;
  std::string category;  // GREEN / YELLOW / RED / FAILED, empty when not rated
  int nh = -1;           // -1: no NH yet
  // The last rating's figures (valid while nh >= 0): frames of the last round and of them lost,
  // their average transmit time, when it was rated.
  int tries = 0;
  int lost = 0;
  bool latencyKnown = false;
  double latencyMs = 0;
  std::time_t ratedAt = 0;
  // A Long Range node's margins per direction, where measured (JSON "forwardMarginDb",
  // "reverseMarginDb"; absent otherwise).
  bool forwardMarginKnown = false;
  int forwardMarginDb = 0;
  bool reverseMarginKnown = false;
  int reverseMarginDb = 0;
};

struct WebProgress {
  bool testing = false;  // a health test runs (progress figures valid)
  HealthProgress figures;
  std::string text;               // "Health test: node 3 of 10 ..."
  bool waitingForButton = false;  // an inclusion or exclusion waits for a node's button
};

class CWebWindow : public CTextWindow {
 public:
  CWebWindow(std::ostream& out, CWebEvents& events);

  std::vector<WebNodeRow> Nodes() const;
  // The home ID (8 hex digits) of the network whose node was rated last; empty before.
  std::string HomeId() const;
  std::vector<std::string> LogLines(size_t last) const;
  WebProgress Progress() const;
  // The test ended (or the command that ran it): progress is cleared and published.
  void ClearProgress();
  // Publishes the status (port lost, busy command) as the server sees it now.
  void PublishStatus(const std::string& statusJson);

  void MessageList_Add(const char* text) override;
  void NodeList_AddRow(NodeId nodeId, const char* typeName, bool listening) override;
  void NodeList_RemoveNode(NodeId nodeId) override;
  void NodeList_RemoveAllButFirst() override;
  void NodeList_Clear() override;
  void NodeList_SetHealthIcon(int kind, NodeId nodeId) override;
  void EnableCommandButtons(bool enable) override;
  void Progress_Show(const char* text) override;
  void ProgressBar_Show(bool show) override;
  // Printed as the console does; each completed line also reaches the message log.
  void ConsoleText_Write(const char* text) override;
  // Nobody at a browser can press a key: a command started there is confirmed at once, as
  // serve confirms maintenance (asked only beside the window, of a browser's command).
  int WaitForKeyConfirmation(const char* prompt) override;

  // Set by the server: called (outside every lock of the window) when the buttons change,
  // e.g. when the port is lost.
  void SetStatusChanged(std::function<void()> changed);

 private:
  void PublishNode(NodeId nodeId);
  void AddLogLine(const std::string& line);
  void PublishNodes();
  WebNodeRow RowOf(const NodeListRow& row) const;  // under lock_

  CWebEvents& events_;
  mutable std::mutex lock_;  // the fields below
  std::deque<std::string> log_;
  std::string consoleLine_;  // console text up to its newline
  struct Rating {
    int nh = 0;
    int tries = 0;
    int lost = 0;
    bool latencyKnown = false;
    double latencyMs = 0;
    std::time_t at = 0;
    bool forwardKnown = false, reverseKnown = false;  // Long Range margins
    int forwardDb = 0, reverseDb = 0;
  };
  std::map<NodeId, Rating> ratings_;  // last rating of a node rated since start
  std::string homeId_;
  WebProgress progress_;
  std::chrono::steady_clock::time_point progressPublishedAt_{};
  int progressPublishedNode_ = -1;
  std::function<void()> statusChanged_;
};

// The JSON of a node row, of the progress.
std::string WebNodeJson(const WebNodeRow& row);
std::string WebNodesJson(const std::vector<WebNodeRow>& rows);  // {"nodes":[...]}
std::string WebProgressJson(const WebProgress& progress);
