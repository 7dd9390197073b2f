/*
 * Runs the optional both-ways link search for a node after its health rounds, and keeps the
 * figures per node for the block, the reports and the store. NetworkHealth_StartLinkMargins checks
 * the setting, the test mode and a pending stop, then hands the record to one worker thread. The
 * worker rebuilds the last working route from the record's frames and searches every hop in both
 * directions through the power level probe, or a probe a test installed. It then stores the result
 * in a mutex-guarded table, logs its lines, publishes the node and calls NetworkHealth_TestDone.
 * Readers take copies of that table, and the worker refuses a second node while one is running.
 */
#include "health/health_links.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "health/engine.h"
#include "health/engine_state.h"
#include "health/link_commands.h"
#include "health/link_probe.h"
#include "health/rating.h"
#include "health/results.h"
#include "link/node_id.h"
#include "services/logging.h"

namespace {

// These settings are written from command or test threads and read on the worker, so each is
// atomic instead of sharing marginsLock.
std::atomic<bool> linksBoth{false};
std::atomic<int32_t> marginFrames{LINK_MARGIN_FRAMES};
std::atomic<ILinkProbe*> replacedProbe{nullptr};

std::mutex marginsLock;
// Guarded by marginsLock, because the worker writes while the engine and reports read.
HealthLinkMargins margins[HEALTH_MAX_NODES];  // node N at N-1

void Keep(const HealthLinkMargins& found)
{
  // IDs 0 and above HEALTH_MAX_NODES are dropped, so a default record (nodeId 0) never lands in
  // the table.
  if (found.nodeId < 1 || found.nodeId > HEALTH_MAX_NODES) return;
  std::lock_guard lock(marginsLock);
  margins[found.nodeId - 1] = found;
}

// Counts each level as progress, so that the wait for the test's end sees the search move.
class CProgressProbe : public ILinkProbe {
 public:
  explicit CProgressProbe(ILinkProbe& inner) : inner_(inner) {}
  // Progress is signalled after every level, whether it was measured or not, and the outcome is
  // passed on unchanged.
  LinkProbeOutcome Send(uint8_t sender, uint8_t receiver, uint8_t level, int32_t frames) override
  {
    const LinkProbeOutcome outcome = inner_.Send(sender, receiver, level, frames);
    NetworkHealth_NotifyProgress();
    return outcome;
  }

 private:
  ILinkProbe& inner_;
};

// The nodes of the last round's last working route, controller first, node last;
// empty when no frame of the round got through.
std::vector<uint8_t> RouteNodes(const NodeHealthRecord& record, uint8_t controller)
{
  // Clamping keeps a negative or oversized try count from indexing outside the frames array; a
  // negative count gives an empty route.
  const int tries =
      record.tries < 0 ? 0 : (record.tries > HEALTH_FRAMES_PER_ROUND ? HEALTH_FRAMES_PER_ROUND : record.tries);
  // Walking backwards makes the newest frame that got through, with a route, win.
  for (int i = tries - 1; i >= 0; --i) {
    const TestFrameResult& frame = record.frames[i];
    if (frame.failed || !frame.lwrFound) continue;
    std::vector<uint8_t> nodes{controller};
    // The repeater list ends at its first zero. For example, controller 1, repeaters {4, 7, 0,
    // ...} and node 9 give the route 1, 4, 7, 9, which has the hops 1-4, 4-7 and 7-9.
    for (uint8_t repeater : frame.lwr.repeaters) {
      if (repeater == 0) break;
      nodes.push_back(repeater);
    }
    nodes.push_back(record.nodeId);
    return nodes;
  }
  return {};
}

HealthLinkMargins Search(const NodeHealthRecord& record, uint8_t controller, const std::atomic<bool>& stop)
{
  HealthLinkMargins found;
  found.nodeId = record.nodeId;
  found.searched = true;
  const std::vector<uint8_t> route = RouteNodes(record, controller);
  if (route.empty()) {
    found.note = "not measured: no frame of the last round got through (no working route)";
    return found;
  }
  CPowerLevelLink* link = nullptr;
  CTimerManager* timers = nullptr;
  NetworkHealth_LinkTestLink(link, timers);
  // The stop flag is handed to the probe as well, so that a waiting level can end early.
  CPowerLevelLinkProbe probe(controller, link, timers);
  probe.SetStop(&stop);
  ILinkProbe* replaced = replacedProbe.load();
  // Either the test's probe or the power level probe sits under the progress wrapper, so both
  // report progress.
  CProgressProbe counted(replaced != nullptr ? *replaced : static_cast<ILinkProbe&>(probe));
  // Read once, so every hop of this node uses the same frame count even if the setting changes
  // mid-search.
  const int32_t frames = marginFrames.load();
  auto direction = [&](uint8_t from, uint8_t to) {
    const LinkSenderState sender = LinkTest_SenderState(from), receiver = LinkTest_SenderState(to);
    // A battery node hears no test frame either: both directions wait for it.
    if (receiver == LinkSenderState::Sleeping && sender != LinkSenderState::Sleeping)
      return LinkMargin_Search(counted, from, to, frames, LinkSenderState::Sleeping, controller, &stop, to);
    // A sender that is not Awake yields a direction with no levels, and its verdict says why.
    return LinkMargin_Search(counted, from, to, frames, sender, controller, &stop);
  };
  // A non-empty route holds at least the controller and the node, so there is at least one hop;
  // the out search always runs before the back search.
  for (size_t i = 0; i + 1 < route.size(); ++i) {
    HealthLinkHop hop;
    hop.out = direction(route[i], route[i + 1]);
    hop.outDrift = Results_LinkDriftLine(hop.out);
    hop.back = direction(route[i + 1], route[i]);
    hop.backDrift = Results_LinkDriftLine(hop.back);
    found.hops.push_back(hop);
  }
  return found;
}

// The one search of the health test at a time, on a thread of its own.
class CLinkMarginWorker {
 public:
  ~CLinkMarginWorker() { Shutdown(); }

  // Refuses while a job is busy. The thread is created on the first job, or again after Shutdown
  // joined it, and is reused otherwise; stop_ is cleared for each new job.
  bool Start(NodeHealthRecord* record, uint8_t controller)
  {
    std::lock_guard lock(mutex_);
    if (busy_) return false;
    if (!thread_.joinable()) {
      quit_ = false;
      thread_ = std::thread([this] { Loop(); });
    }
    stop_ = false;
    job_ = record;
    controller_ = controller;
    busy_ = true;
    jobReady_.notify_all();
    return true;
  }

  // A plain stop lets the level in progress finish. With now set, the waiting probes are woken so
  // that level ends at once.
  void Stop(bool now)
  {
    stop_ = true;
    if (now) CPowerLevelLinkProbe::WakeWaiting();
  }

  // Returns true at once when nothing is running, and false if the limit passes first.
  bool Wait(std::chrono::milliseconds limit)
  {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return !busy_; });
  }

  void Shutdown()
  {
    {
      std::lock_guard lock(mutex_);
      // Setting quit under the mutex makes sure Loop's wait predicate sees it.
      quit_ = true;
    }
    Stop(true);
    jobReady_.notify_all();
    // Joining is skipped on the worker thread itself, where joining its own thread would throw.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  void Loop()
  {
    for (;;) {
      NodeHealthRecord* record = nullptr;
      uint8_t controller = 0;
      {
        std::unique_lock lock(mutex_);
        // When quit and a job arrive together, the job still runs. The loop returns only when no
        // job is waiting.
        jobReady_.wait(lock, [this] { return quit_ || job_ != nullptr; });
        if (job_ == nullptr) return;
        record = job_;
        controller = controller_;
        job_ = nullptr;
      }
      // A stop that came while the job was handed over.
      if (NetworkHealth_EndRequested()) stop_ = true;
      // stop_ is passed by reference, so a Stop made during the search is seen at the next level.
      const HealthLinkMargins found = Search(*record, controller, stop_);
      Keep(found);
      for (const std::string& line : NetworkHealth_LinkMarginLines(found)) LogPrint("%s", line.c_str());
      Results_HealthNodeTested(*record);
      {
        std::lock_guard lock(mutex_);
        // busy_ is cleared only after the node's result is published, so a successful Wait means
        // the node is finished.
        busy_ = false;
      }
      idle_.notify_all();
      // Called after busy_ is cleared, so a Start for the next node made from here is not refused.
      NetworkHealth_TestDone();
    }
  }

  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable idle_;
  std::thread thread_;
  bool quit_ = false;
  bool busy_ = false;
  NodeHealthRecord* job_ = nullptr;
  uint8_t controller_ = 0;
  std::atomic<bool> stop_{false};
};

CLinkMarginWorker& Worker()
{
  // A function-local static, built on first use; its destructor shuts the worker down at exit.
  static CLinkMarginWorker worker;
  return worker;
}

std::string Head(uint8_t nodeId) { return "Links of the route to node " + FormatNodeId(nodeId) + ", both ways"; }

}  // namespace

// Only a stop counts here. A direction cut by a probe fault is not "cut short".
bool HealthLinkMargins::CutShort() const
{
  for (const HealthLinkHop& hop : hops)
    if (hop.out.stopped || hop.back.stopped) return true;
  return false;
}

void NetworkHealth_SetLinkMarginProbe(ILinkProbe* probe) { replacedProbe.store(probe); }
void NetworkHealth_SetLinksBoth(bool on) { linksBoth.store(on); }
bool NetworkHealth_LinksBoth() { return linksBoth.load(); }
void HealthCommand_SetLinksBoth(bool on)
{
  NetworkHealth_SetLinksBoth(on);
  LogPrint("Health test links: %s", on ? "both directions of each hop searched after a node's rounds"
                                       : "not searched (the power level check only)");
}
void NetworkHealth_SetLinkMarginFrames(int32_t frames)
{
  // A zero or negative count restores LINK_MARGIN_FRAMES.
  marginFrames.store(frames > 0 ? frames : LINK_MARGIN_FRAMES);
}

HealthLinkMargins NetworkHealth_LinkMargins(uint8_t nodeId)
{
  // An out-of-range ID returns a default record with searched false.
  if (nodeId < 1 || nodeId > HEALTH_MAX_NODES) return {};
  std::lock_guard lock(marginsLock);
  return margins[nodeId - 1];
}

void NetworkHealth_ForgetLinkMargins(uint8_t nodeId)
{
  if (nodeId < 1 || nodeId > HEALTH_MAX_NODES) return;
  std::lock_guard lock(marginsLock);
  // Resetting to a default record clears searched as well, so a node being retested shows no old
  // figures.
  margins[nodeId - 1] = HealthLinkMargins();
}

// Returns false, without taking the node, when the option is off, the record is null, the mode is
// not full or single, or there is no context. When a stop is already pending, it stores and logs a
// "stopped" note so the node's block still says why.
bool NetworkHealth_StartLinkMargins(NodeHealthRecord* record)
{
  if (!linksBoth.load() || record == nullptr) return false;
  const int32_t mode = NetworkHealth_StartedMode();
  if (mode != HEALTH_TEST_MODE_FULL && mode != HEALTH_TEST_MODE_SINGLE) return false;
  const NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) return false;
  if (NetworkHealth_EndRequested()) {
    HealthLinkMargins stopped;
    stopped.nodeId = record->nodeId;
    stopped.searched = true;
    stopped.note = "not measured: the test was stopped";
    Keep(stopped);
    for (const std::string& line : NetworkHealth_LinkMarginLines(stopped)) LogPrint("%s", line.c_str());
    return false;
  }
  // This can also be false when the previous node's search is still busy.
  return Worker().Start(record, context->controllerNodeId);
}

void NetworkHealth_StopLinkMargins(bool now) { Worker().Stop(now); }
bool NetworkHealth_WaitLinkMargins(std::chrono::milliseconds limit) { return Worker().Wait(limit); }
void NetworkHealth_ShutdownLinkMargins() { Worker().Shutdown(); }

std::vector<std::string> NetworkHealth_LinkMarginLines(const HealthLinkMargins& found)
{
  std::vector<std::string> lines;
  if (!found.searched) return lines;
  // A searched node with no hops shows only its note, on the head line.
  if (found.hops.empty()) {
    lines.push_back(Head(found.nodeId) + ": " + found.note);
    return lines;
  }
  lines.push_back(Head(found.nodeId) + ":");
  for (const HealthLinkHop& hop : found.hops) {
    lines.push_back(LinkMargin_DirectionLine(hop.out));
    if (!hop.outDrift.empty()) lines.push_back(hop.outDrift);
    lines.push_back(LinkMargin_DirectionLine(hop.back));
    if (!hop.backDrift.empty()) lines.push_back(hop.backDrift);
    lines.push_back(LinkMargin_WeakerLine(hop.out, hop.back));
  }
  return lines;
}

nlohmann::json LinkMargin_DirectionJson(const LinkDirectionResult& r)
{
  nlohmann::json levels = nlohmann::json::array();
  for (const LinkLevelCount& level : r.levels)
    levels.push_back({{"level", level.level}, {"acknowledged", level.acknowledged}});
  // holdsToDb is null unless the search is Complete, so a cut or stopped search never reports a
  // margin.
  return {
      {"from", r.from},
      {"to", r.to},
      {"frames", r.frames},
      {"levels", levels},
      // dB below normal power held; -1: lost at normal power; null: not known.
      {"holdsToDb", r.Complete() ? nlohmann::json(r.holdsTo) : nlohmann::json()},
      {"outcome", LinkMargin_StoredOutcome(r)},
      {"cutShort", r.stopped},
      {"line", LinkMargin_DirectionLine(r)},
  };
}

nlohmann::json NetworkHealth_LinkMarginJson(const HealthLinkMargins& found)
{
  nlohmann::json hops = nlohmann::json::array();
  for (const HealthLinkHop& hop : found.hops) {
    nlohmann::json weaker;
    // A weaker direction is named only when both directions are complete and differ; otherwise
    // "weaker" stays JSON null. For example, out 3 and back 1 name back.
    if (hop.out.Complete() && hop.back.Complete() && hop.out.holdsTo != hop.back.holdsTo) {
      const LinkDirectionResult& w = hop.out.holdsTo < hop.back.holdsTo ? hop.out : hop.back;
      weaker = {{"from", w.from}, {"to", w.to}};
    }
    hops.push_back({{"near", hop.out.from},
                    {"far", hop.out.to},
                    {"directions", {LinkMargin_DirectionJson(hop.out), LinkMargin_DirectionJson(hop.back)}},
                    {"weaker", weaker},
                    {"line", LinkMargin_WeakerLine(hop.out, hop.back)}});
  }
  nlohmann::json node = {{"hops", hops}, {"cutShort", found.CutShort()}};
  if (!found.note.empty()) node["note"] = found.note;
  return node;
}

std::vector<std::string> LinkMargin_WeakDirections(const std::vector<LinkMarginResult>& directions)
{
  std::vector<std::string> found;
  auto verdict = [](int32_t holdsTo) {
    return holdsTo < 0 ? std::string("fails at normal power") : std::string("holds only at normal power");
  };
  // Entries are taken in out/back pairs; an odd trailing entry is ignored.
  for (size_t i = 0; i + 1 < directions.size(); i += 2) {
    const LinkMarginResult& out = directions[i];
    const LinkMarginResult& back = directions[i + 1];
    const LinkMarginResult* weaker = nullptr;
    if (out.known && back.known) {
      // Equal margins are reported once, with "-" between the nodes, and only when at or below
      // normal power. Equal positive margins add nothing.
      if (out.holdsTo == back.holdsTo) {
        if (out.holdsTo <= 0)
          found.push_back("link " + FormatNodeId(out.from) + "-" + FormatNodeId(out.to) + " " + verdict(out.holdsTo) +
                          " both ways");
        continue;
      }
      weaker = out.holdsTo < back.holdsTo ? &out : &back;
    } else {
      // When only one direction is known, that one is judged. When neither is known, the hop is
      // passed over.
      weaker = out.known ? &out : back.known ? &back : nullptr;
    }
    if (weaker != nullptr && weaker->holdsTo <= 0)
      found.push_back(
          "link " + FormatNodeId(weaker->from) + "->" + FormatNodeId(weaker->to) + " " + verdict(weaker->holdsTo));
  }
  return found;
}

std::vector<std::string> NetworkHealth_WeakDirections(uint8_t nodeId)
{
  const HealthLinkMargins found = NetworkHealth_LinkMargins(nodeId);
  // The nodeId check rejects a default entry left by Forget or never filled.
  if (!found.searched || found.nodeId != nodeId) return {};
  std::vector<LinkMarginResult> directions;
  for (const HealthLinkHop& hop : found.hops) {
    // The out direction is pushed before back for each hop, which is the pairing
    // LinkMargin_WeakDirections expects.
    directions.push_back(Results_LinkMargin(hop.out, nodeId));
    directions.push_back(Results_LinkMargin(hop.back, nodeId));
  }
  return LinkMargin_WeakDirections(directions);
}
