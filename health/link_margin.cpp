/*
 * Searches one direction of a link for the lowest power level at which every test frame is still
 * acknowledged, and turns the result into log lines and stored outcome texts. LinkMargin_Search
 * steps from level 0 (normal power) down to LINK_MARGIN_LOWEST_LEVEL through an ILinkProbe. It
 * records each level's acknowledged count and ends at the first level that loses a frame, at a
 * probe fault or at a stop. Complete decides whether holdsTo is a finished answer. The verdict,
 * weaker-line, stored-outcome and drift texts all branch on it, so a cut or stopped search is
 * never shown as a margin.
 */
#include "health/link_margin.h"

#include <ctime>

#include "link/node_id.h"

namespace {

std::string Count(int32_t acknowledged, int32_t frames)
{
  return std::to_string(acknowledged) + "/" + std::to_string(frames);
}

// Gives "-3" without "dB", because a count follows in the verdict text.
std::string AtLevel(uint8_t level) { return level == 0 ? "normal" : "-" + std::to_string(level); }

std::string NodeName(const LinkDirectionResult& r, uint8_t node)
{
  // Node 0 is never called the controller, so an unset controller ID names every node by number.
  return node == r.controller && node != 0 ? "the controller" : "node " + FormatNodeId(node);
}

std::string ProblemText(const LinkDirectionResult& r)
{
  const std::string at =
      " at " + (r.problemLevel == 0 ? std::string("normal power") : LinkMargin_LevelText(r.problemLevel));
  const std::string sender = NodeName(r, r.from);
  // A stop is checked before the probe status, so a stopped search never describes a fault.
  if (r.stopped) return "stopped";
  switch (r.problem) {
    case LinkProbeStatus::Refused:
      return r.from == r.controller ? "the module refused a test frame" + at
                                    : "the module refused the test request to " + sender + at;
    case LinkProbeStatus::NotReached:
      return sender + " did not acknowledge the test request" + at + " (unplugged or out of reach)";
    case LinkProbeStatus::NoReport: return "no report from " + sender + at;
    case LinkProbeStatus::WrongTestNode:
      return sender + " reported a test of node " + FormatNodeId(r.problemOutcome.reportedTestNode) + at;
    case LinkProbeStatus::OutOfOrder: return sender + " reported a test still in progress" + at;
    case LinkProbeStatus::ImpossibleCount:
      return sender + " reported " + std::to_string(r.problemOutcome.acknowledged) + " of " +
             std::to_string(r.frames) + " frames acknowledged" + at + " (impossible)";
    case LinkProbeStatus::Busy: return "another power level test is running";
    case LinkProbeStatus::Measured: break;
  }
  return "not measured";
}

// Null when that level was never measured, such as the level below the lowest one.
const LinkLevelCount* Measured(const LinkDirectionResult& r, int level)
{
  for (const LinkLevelCount& c : r.levels)
    if (c.level == level) return &c;
  return nullptr;
}

}  // namespace

bool LinkDirectionResult::Complete() const
{
  if (cut || stopped || sender != LinkSenderState::Awake || levels.empty()) return false;
  // The search is finished either when the last level lost a frame or when the lowest level held
  // every frame. With 10 frames, levels 0:10, 1:10, 2:7 form a complete search that holds to -1
  // dB.
  return levels.back().acknowledged < frames || levels.back().level == LINK_MARGIN_LOWEST_LEVEL;
}

std::string LinkMargin_LevelText(uint8_t level)
{
  return level == 0 ? "normal" : "-" + std::to_string(level) + " dB";
}

LinkDirectionResult LinkMargin_Search(ILinkProbe& probe, uint8_t from, uint8_t to, int32_t frames,
                                      LinkSenderState sender, uint8_t controller, const std::atomic<bool>* stop,
                                      uint8_t asleep)
{
  LinkDirectionResult r;
  // asleep names the node the verdict blames; the receiver is passed when it is the one sleeping.
  r.asleep = asleep != 0 ? asleep : from;
  r.from = from;
  r.to = to;
  r.controller = controller;
  r.frames = frames;
  r.sender = sender;
  // A sender that cannot send, or a request for no frames, returns with no levels, so the result
  // is never Complete.
  if (sender != LinkSenderState::Awake || frames <= 0) return r;
  for (uint8_t level = 0; level <= LINK_MARGIN_LOWEST_LEVEL; ++level) {
    // Checked before each level, so a stop costs no further request; problemLevel records the
    // level that was not started.
    if (stop && stop->load()) {
      r.stopped = true;
      r.problemLevel = level;
      return r;
    }
    const LinkProbeOutcome outcome = probe.Send(from, to, level, frames);
    LinkProbeStatus status = outcome.status;
    // A count outside 0..frames is treated as a probe fault, which cuts the search.
    if (status == LinkProbeStatus::Measured && (outcome.acknowledged < 0 || outcome.acknowledged > frames))
      status = LinkProbeStatus::ImpossibleCount;
    if (status != LinkProbeStatus::Measured && stop && stop->load()) {
      // The level was ended by the stop: not a fault of the link.
      r.stopped = true;
      r.problemLevel = level;
      return r;
    }
    // Any other non-measured status ends the search. The outcome is kept for ProblemText.
    if (status != LinkProbeStatus::Measured) {
      r.cut = true;
      r.problem = status;
      r.problemLevel = level;
      r.problemOutcome = outcome;
      return r;
    }
    r.levels.push_back({level, outcome.acknowledged});
    // A partial count ends the search and leaves holdsTo at the previous level. With 10 frames,
    // levels 0 and 1 at 10 and level 2 at 6 give holdsTo 1 and three recorded levels.
    if (outcome.acknowledged < frames) break;
    r.holdsTo = level;
  }
  return r;
}

std::string LinkMargin_Verdict(const LinkDirectionResult& r)
{
  // The sender state is judged first; only an awake sender reaches the counts.
  switch (r.sender) {
    case LinkSenderState::Sleeping:
      return "not measured: " + NodeName(r, r.asleep != 0 ? r.asleep : r.from) + " is asleep (a battery node)";
    case LinkSenderState::NoPowerlevel:
      return r.from == r.controller ? std::string("not measurable: the module does not send test frames")
                                    : "not measurable: " + NodeName(r, r.from) + " does not support Powerlevel";
    case LinkSenderState::Unknown: return "not measured: " + NodeName(r, r.from) + " is not in the network";
    case LinkSenderState::Awake: break;
  }
  if (r.frames <= 0) return "not measured: no frames asked";
  const std::string f = std::to_string(r.frames);
  if (!r.Complete()) {
    const std::string why = ProblemText(r);
    if (r.holdsTo < 0) return "not measured: " + why;
    // holdsTo is raised only after its level was pushed, so last points at a recorded level.
    const LinkLevelCount* last = Measured(r, r.holdsTo);
    const std::string held =
        r.holdsTo == 0 ? "holds at normal power so far" : "holds to -" + std::to_string(r.holdsTo) + " dB so far";
    return held + " (" + Count(last->acknowledged, r.frames) + " at " + AtLevel(uint8_t(r.holdsTo)) +
           "); lower levels not measured: " + why;
  }
  if (r.holdsTo < 0) return "fails at normal power (" + Count(r.levels.back().acknowledged, r.frames) + ")";
  const LinkLevelCount* held = Measured(r, r.holdsTo);
  // Null when the lowest level held all frames; the line then shows only the held count.
  const LinkLevelCount* lost = Measured(r, r.holdsTo + 1);
  std::string counts = Count(held->acknowledged, r.frames) + " at " + AtLevel(uint8_t(r.holdsTo));
  if (lost) counts += ", " + Count(lost->acknowledged, r.frames) + " at " + AtLevel(lost->level);
  if (r.holdsTo == 0) return "holds only at normal power (" + counts + ")";
  return "holds to -" + std::to_string(r.holdsTo) + " dB (" + counts + ")";
}

std::string LinkMargin_DirectionLine(const LinkDirectionResult& r)
{
  return "Link " + FormatNodeId(r.from) + "->" + FormatNodeId(r.to) + ": " + LinkMargin_Verdict(r);
}

std::string LinkMargin_WeakerLine(const LinkDirectionResult& ab, const LinkDirectionResult& ba)
{
  const std::string head = "Link " + FormatNodeId(ab.from) + "-" + FormatNodeId(ab.to) + ": ";
  auto name = [](const LinkDirectionResult& r) { return FormatNodeId(r.from) + "->" + FormatNodeId(r.to); };
  if (!ab.Complete() || !ba.Complete()) {
    if (!ab.Complete() && !ba.Complete()) return head + "weaker direction not known (neither direction measured)";
    return head + "weaker direction not known (" + name(!ab.Complete() ? ab : ba) + " not measured)";
  }
  // Equal margins are described together. Otherwise the lower holdsTo, which can be -1 for a
  // failure at normal power, is named the weaker direction.
  if (ab.holdsTo == ba.holdsTo) {
    if (ab.holdsTo < 0) return head + "both directions fail at normal power";
    if (ab.holdsTo == 0) return head + "both directions hold only at normal power";
    return head + "both directions hold to -" + std::to_string(ab.holdsTo) + " dB";
  }
  return head + "weaker direction " + name(ab.holdsTo < ba.holdsTo ? ab : ba);
}

std::string LinkMargin_StoredOutcome(const LinkDirectionResult& r)
{
  // A sender without Powerlevel is kept apart from other unfinished searches, because retrying it
  // cannot help.
  if (r.sender == LinkSenderState::NoPowerlevel) return "not measurable";
  if (!r.Complete()) return "not measured";
  return LinkMargin_OutcomeText(r.holdsTo);
}

std::string LinkMargin_OutcomeText(int32_t holdsTo)
{
  if (holdsTo < 0) return "fails at normal";
  if (holdsTo == 0) return "holds at normal";
  return "holds to -" + std::to_string(holdsTo) + " dB";
}

// Only a loss of at least LINK_MARGIN_DRIFT_DB counts as drift; a stronger link never does.
bool LinkMargin_Drifted(int32_t before, int32_t now) { return before - now >= LINK_MARGIN_DRIFT_DB; }

std::string LinkMargin_DriftLine(const LinkDirectionResult& r, const LinkMarginBefore& before)
{
  // Empty unless an earlier measurement is known and this one is complete; the date shown is that
  // earlier measurement's, in local time.
  if (!before.known || !r.Complete() || !LinkMargin_Drifted(before.holdsTo, r.holdsTo)) return {};
  std::tm local{};
  localtime_r(&before.at, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  const std::string then = before.holdsTo < 0    ? "failed at normal power"
                           : before.holdsTo == 0 ? "normal power only"
                                                 : "-" + std::to_string(before.holdsTo) + " dB";
  return "Link " + FormatNodeId(r.from) + "->" + FormatNodeId(r.to) + ": " +
         std::to_string(before.holdsTo - r.holdsTo) + " dB weaker than on " + when + " (" + then + " then) - DRIFT";
}
