/*
 * Plans and runs the link survey. Neighbour pairs are drawn from routing-table rows, a time
 * estimate is printed, and each pair is searched both ways through a probe wrapper that counts
 * levels and frames. LinkSurvey_Run owns the loop and its stop and port-lost checks and reports
 * through hooks. HealthCommand_LinkSurvey checks its preconditions and wires the hooks to the log,
 * the progress window and the results store. It then publishes the run as a sweep of kind
 * "link-survey" that leaves out links never reached.
 */
#include "health/link_survey.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "health/context.h"
#include "health/engine.h"
#include "health/link_commands.h"
#include "health/link_probe.h"
#include "health/neighbors.h"
#include "health/powerlevel.h"
#include "health/results.h"
#include "link/node_id.h"
#include "link/serialapi.h"
#include "network/node_table.h"
#include "services/logging.h"
#include "ui/window_ops.h"

namespace {

// Test frames go out about every 20 ms; the test request, its report and the
// power level changes add about 250 ms to each level.
constexpr double SURVEY_FRAME_SECONDS = 0.02;
constexpr double SURVEY_LEVEL_OVERHEAD_SECONDS = 0.25;

std::string Duration(double seconds)
{
  // The value is rounded to whole seconds, then shown as m:ss, or as h:mm:ss from one hour up. For
  // example 3725.4 s rounds to 3725 and prints as 1:02:05, and 48 s prints as 0:48.
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

void Show(const std::string& line) { LogPrint("%s", line.c_str()); }

// Counts what the probe was asked to send.
class CCountingProbe : public ILinkProbe {
 public:
  CCountingProbe(ILinkProbe& inner, LinkSurveyResult& result) : inner_(inner), result_(result) {}
  LinkProbeOutcome Send(uint8_t sender, uint8_t receiver, uint8_t level, int32_t frames) override
  {
    // Counting happens before forwarding, so a level counts as sent even when the inner probe then
    // refuses it or is busy.
    ++result_.levelsSent;
    result_.framesSent += frames;
    return inner_.Send(sender, receiver, level, frames);
  }

 private:
  ILinkProbe& inner_;
  LinkSurveyResult& result_;
};

}  // namespace

std::vector<std::pair<uint8_t, uint8_t>> LinkSurvey_Pairs(
    const std::vector<uint8_t>& members, const std::vector<uint8_t>& nodes,
    const std::function<std::vector<uint8_t>(uint8_t)>& neighbours)
{
  // Only neighbours that are members count, and a node of `nodes` that is not a member adds
  // nothing. Pairs go into a set as (smaller, larger), so a link seen from both ends appears once,
  // in ascending order. Example: members {1,2,5}, nodes {5} and row of 5 = {1,3,5} give only
  // (1,5), because 3 is no member and 5 is the node itself.
  const std::set<uint8_t> in(members.begin(), members.end());
  const std::vector<uint8_t>& asked = nodes.empty() ? members : nodes;
  std::set<std::pair<uint8_t, uint8_t>> pairs;
  for (uint8_t node : asked) {
    if (in.count(node) == 0) continue;
    for (uint8_t other : neighbours(node))
      if (other != node && in.count(other) != 0) pairs.insert({std::min(node, other), std::max(node, other)});
  }
  return {pairs.begin(), pairs.end()};
}

double LinkSurvey_LevelSeconds(int32_t frames)
{
  // A non-positive frame count adds no frame time. For example 10 frames give 0.25 + 10 * 0.02 =
  // 0.45 s.
  return SURVEY_LEVEL_OVERHEAD_SECONDS + SURVEY_FRAME_SECONDS * (frames > 0 ? frames : 0);
}

std::string LinkSurvey_EstimateText(size_t links, int32_t frames)
{
  const double level = LinkSurvey_LevelSeconds(frames);
  // The least time assumes each of the 2 * links directions measures one level. The most time
  // assumes all 10 levels, from normal down to -9 dB. Example: 24 links at 10 frames give 48 *
  // 0.45 = 21.6 s, shown 0:22, and 216 s, shown 3:36.
  const double least = static_cast<double>(links) * 2 * level;
  const double most = least * (LINK_MARGIN_LOWEST_LEVEL + 1);
  return std::to_string(links) + " link" + (links == 1 ? "" : "s") + ", both ways: " + Duration(least) +
         " if every direction stops at its first level, up to " + Duration(most) + " if every one holds to -" +
         std::to_string(LINK_MARGIN_LOWEST_LEVEL) + " dB";
}

std::string LinkSurvey_ProgressText(size_t index, size_t links, uint8_t a, uint8_t b, double elapsedSeconds)
{
  // `index` is zero-based and is shown one-based.
  return "Link survey: link " + std::to_string(index + 1) + " of " + std::to_string(links) + " (" + FormatNodeId(a) +
         "-" + FormatNodeId(b) + "), " + Duration(elapsedSeconds) + " elapsed";
}

LinkSurveyResult LinkSurvey_Run(ILinkProbe& probe, const std::vector<std::pair<uint8_t, uint8_t>>& pairs,
                                uint8_t controller, int32_t frames, const std::atomic<bool>* stop,
                                const LinkSurveyHooks& hooks)
{
  LinkSurveyResult result;
  result.controller = controller;
  result.frames = frames;
  result.startedAt = std::time(nullptr);
  CCountingProbe counted(probe, result);
  // Every link is entered unreached up front, so links after a stop stay in the result as not
  // measured.
  for (const auto& [a, b] : pairs) {
    LinkSurveyLink link;
    link.a = a;
    link.b = b;
    result.links.push_back(link);
  }
  auto ended = [&] {
    // A lost port is checked before the stop, so when both hold the ending names the lost port.
    if (hooks.portLost && hooks.portLost()) return std::string("port lost");
    if (stop != nullptr && stop->load()) return std::string("stopped");
    return std::string();
  };
  for (size_t i = 0; i < result.links.size(); ++i) {
    // The ending is checked only between links. Within a link, the stop pointer passed to the
    // search ends it between levels.
    const std::string why = ended();
    if (!why.empty()) {
      result.ending = why;
      break;
    }
    LinkSurveyLink& link = result.links[i];
    if (hooks.progress) hooks.progress(i, link);
    // Without a sender hook, every node is taken as awake.
    const LinkSenderState stateA = hooks.sender ? hooks.sender(link.a) : LinkSenderState::Awake;
    const LinkSenderState stateB = hooks.sender ? hooks.sender(link.b) : LinkSenderState::Awake;
    // A battery node hears no test frame either: both directions wait for it.
    auto direction = [&](uint8_t from, uint8_t to, LinkSenderState sender, LinkSenderState receiver) {
      // A sleeping receiver turns the direction into a Sleeping search that names the receiver as
      // the sleeping end. A sleeping sender passes through as it is, with the sender as the
      // default sleeping end.
      if (receiver == LinkSenderState::Sleeping && sender != LinkSenderState::Sleeping)
        return LinkMargin_Search(counted, from, to, frames, LinkSenderState::Sleeping, controller, stop, to);
      return LinkMargin_Search(counted, from, to, frames, sender, controller, stop);
    };
    // This is set before searching, so a link counts as reached once its searches began, even if
    // they were cut.
    link.reached = true;
    link.ab = direction(link.a, link.b, stateA, stateB);
    link.ba = direction(link.b, link.a, stateB, stateA);
    // A port lost in the middle of a direction leaves its search cut: said as such.
    if (hooks.portLost && hooks.portLost()) {
      for (LinkDirectionResult* r : {&link.ab, &link.ba})
        if (!r->Complete() && r->sender == LinkSenderState::Awake) r->stopped = true;
    }
    if (hooks.measured) hooks.measured(link);
  }
  const std::string why = ended();
  // This covers a stop or a lost port during the last link, which the check at the head of the
  // loop never sees. The ending moves away from "completed" only if some link was actually cut
  // short.
  if (result.ending == "completed" && !why.empty() &&
      std::any_of(result.links.begin(), result.links.end(), [](const LinkSurveyLink& l) { return l.CutShort(); }))
    result.ending = why;
  result.endedAt = std::time(nullptr);
  return result;
}

namespace {

std::vector<uint8_t> NetworkMembers(uint8_t own)
{
  std::vector<uint8_t> members;
  // IDs 1 to HEALTH_MAX_NODES are scanned. The own ID counts even without a row in the node list.
  for (unsigned id = 1; id <= HEALTH_MAX_NODES; ++id)
    if (id == own || NodeList_FindRow(static_cast<NodeId>(id)) >= 0) members.push_back(static_cast<uint8_t>(id));
  return members;
}

std::vector<uint8_t> RoutingRow(uint8_t node)
{
  uint8_t mask[HEALTH_NODE_MASK_LEN] = {};
  // The routing-info bitmask is read with non-repeating neighbours kept, then turned into the list
  // of IDs set in it.
  NetworkHealth_ReadRoutingInfo(node, mask, ROUTING_KEEP_NON_REPEATERS);
  std::vector<uint8_t> row;
  for (unsigned id = 1; id <= HEALTH_MAX_NODES; ++id)
    if (NetworkHealth_IsNodeInMask(mask, id)) row.push_back(static_cast<uint8_t>(id));
  return row;
}

void Publish(const LinkSurveyResult& result)
{
  const NetworkHealthContext* context = NetworkHealth_Context();
  // Nothing is published without a health context. Each reached link adds both of its directions,
  // two margins per link.
  if (context == nullptr) return;
  SweepResult sweep;
  sweep.network = Results_Network(*context);
  sweep.kind = "link-survey";
  sweep.startedAt = result.startedAt;
  sweep.endedAt = result.endedAt;
  sweep.ending = result.ending;
  for (const LinkSurveyLink& link : result.links) {
    if (!link.reached) continue;
    for (const LinkDirectionResult* r : {&link.ab, &link.ba}) sweep.margins.push_back(Results_LinkMargin(*r));
  }
  Results_SweepFinished(sweep);
}

}  // namespace

bool HealthCommand_LinkSurvey(const std::vector<uint8_t>& nodes, int32_t frames, const std::atomic<bool>* stopped,
                              LinkSurveyResult& result)
{
  // The survey is refused before any frame for an unknown node, fewer than 1 frame, a running test
  // or sweep, a pending power level test, or no pair. Only a "completed" ending returns true.
  const uint8_t own = OwnNodeId.load();
  for (uint8_t node : nodes) {
    if (node != own && NodeList_FindRow(node) < 0) {
      LogPrint("Link survey not started - node %03u is not in the network", node);
      return false;
    }
  }
  if (frames < 1) {
    LogPrint("Link survey not started - at least one frame per level is needed");
    return false;
  }
  if (TestBusy.load() != 0 || NetworkHealth_TestActive()) {
    LogPrint("Link survey not started - a health test or sweep is running");
    return false;
  }
  if (PowerLevelTest_Pending()) {
    LogPrint("Link survey not started - another power level test is running");
    return false;
  }
  const std::vector<std::pair<uint8_t, uint8_t>> pairs = LinkSurvey_Pairs(NetworkMembers(own), nodes, RoutingRow);
  if (pairs.empty()) {
    LogPrint("Link survey not started - the routing table holds no neighbour pair of these nodes");
    return false;
  }
  Show("Link survey: " + LinkSurvey_EstimateText(pairs.size(), frames));
  const auto started = std::chrono::steady_clock::now();
  CPowerLevelLinkProbe probe(own);
  LinkSurveyHooks hooks;
  hooks.sender = LinkTest_SenderState;
  hooks.portLost = [] { return TheSerialAPI().PortLost(); };
  hooks.progress = [&](size_t index, const LinkSurveyLink& link) {
    // Elapsed time is taken from the steady clock, so wall-clock changes do not affect it.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Progress_Show(LinkSurvey_ProgressText(index, pairs.size(), link.a, link.b, elapsed).c_str());
    NetworkHealth_NotifyProgress();
  };
  // For each direction this prints its line and, when the store finds a drift against an earlier
  // measurement, the drift line. The weaker-direction line follows.
  hooks.measured = [](const LinkSurveyLink& link) {
    for (const LinkDirectionResult* r : {&link.ab, &link.ba}) {
      Show(LinkMargin_DirectionLine(*r));
      const std::string drift = Results_LinkDriftLine(*r);
      if (!drift.empty()) Show(drift);
    }
    Show(LinkMargin_WeakerLine(link.ab, link.ba));
  };
  result = LinkSurvey_Run(probe, pairs, own, frames, stopped, hooks);
  result.nodes = nodes;
  size_t reached = 0, cut = 0;
  for (const LinkSurveyLink& link : result.links) {
    // A reached link counts as measured even when it was cut short; cut links are also counted
    // separately.
    reached += link.reached ? 1 : 0;
    cut += link.CutShort() ? 1 : 0;
  }
  std::string end = "Link survey " + result.ending + ": " + std::to_string(reached) + " of " +
                    std::to_string(result.links.size()) + " links measured";
  if (cut > 0) end += " (" + std::to_string(cut) + " cut short)";
  Show(end);
  Publish(result);
  return result.ending == "completed";
}
