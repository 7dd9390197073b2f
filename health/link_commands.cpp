#include "health/link_commands.h"

#include <ctime>
#include <string>

#include "health/context.h"
#include "health/engine.h"
#include "health/link_probe.h"
#include "health/results.h"
#include "network/command_classes.h"
#include "network/node_table.h"
#include "services/logging.h"
#include "ui/window_ops.h"

namespace {

// The module functions a test frame from the controller needs: RF power level
// set and get, send test frame.
const uint8_t LINK_TEST_MODULE_FUNCTIONS[] = {0x17, 0xBA, 0xBE};

void Show(const std::string& line)
{
  MessageList_Add((line + "\n").c_str());
  if (LogFile* log = MainLog.load()) LogFilePrintf(log, "%s", line.c_str());
}

// Both directions as one stored result: per direction its sender's row (the
// outcome, the line in detail) and every level measured as a link test.
void Publish(const LinkDirectionResult& ab, const LinkDirectionResult& ba, std::time_t startedAt)
{
  const NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) return;
  SweepResult sweep;
  sweep.network = Results_Network(*context);
  sweep.kind = "link-test";
  sweep.startedAt = startedAt;
  sweep.endedAt = std::time(nullptr);
  sweep.ending = ab.stopped || ba.stopped ? "stopped" : "completed";
  for (const LinkDirectionResult* r : {&ab, &ba}) {
    sweep.nodes.push_back({r->from, LinkMargin_StoredOutcome(*r), -1, LinkMargin_DirectionLine(*r)});
    sweep.margins.push_back(Results_LinkMargin(*r));
    for (const LinkLevelCount& level : r->levels) {
      LinkTestResult link;
      link.result.status = level.acknowledged == r->frames ? POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES
                                                           : POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_FAILED;
      link.result.source = r->from;
      link.result.destination = r->to;
      link.result.powerLevel = level.level;
      link.result.acknowledged = level.acknowledged;
      link.result.frames = r->frames;
      sweep.links.push_back(link);
    }
  }
  Results_SweepFinished(sweep);
}

}  // namespace

LinkSenderState LinkTest_SenderState(uint8_t node)
{
  if (node == OwnNodeId.load() && node != 0)
    return ModuleFunctionsSupported(LINK_TEST_MODULE_FUNCTIONS, sizeof LINK_TEST_MODULE_FUNCTIONS)
               ? LinkSenderState::Awake
               : LinkSenderState::NoPowerlevel;
  if (!IsValidNodeId(node) || NodeList_FindRow(node) < 0) return LinkSenderState::Unknown;
  const NodeRecord record = NodeTable.Get(node);
  if (!(record.capability & NODE_CAPABILITY_LISTENING) && !(record.security & NODE_SECURITY_FLIRS_MASK))
    return LinkSenderState::Sleeping;
  // Command classes not read yet (no node information since start): the test
  // request itself tells, by its report or the lack of one.
  if (!NodeTable.HasCommandClasses(node)) return LinkSenderState::Awake;
  for (uint8_t cc : record.commandClasses) {
    if (cc == 0) break;
    if (cc == COMMAND_CLASS_POWERLEVEL) return LinkSenderState::Awake;
  }
  return LinkSenderState::NoPowerlevel;
}

bool HealthCommand_LinkTest(uint8_t a, uint8_t b, int32_t frames, const std::atomic<bool>* stopped)
{
  if (a == b) {
    LogPrint("Link test not started - A and B are both node %03u", a);
    return false;
  }
  for (const uint8_t node : {a, b}) {
    if (node != OwnNodeId.load() && NodeList_FindRow(node) < 0) {
      LogPrint("Link test not started - node %03u is not in the network", node);
      return false;
    }
  }
  if (frames < 1) {
    LogPrint("Link test not started - at least one frame per level is needed");
    return false;
  }
  // A health test started elsewhere runs its own link checks: the two would
  // take each other's power level tests.
  if (TestBusy.load() != 0 || NetworkHealth_TestActive()) {
    LogPrint("Link test not started - a health test or sweep is running");
    return false;
  }
  if (PowerLevelTest_Pending()) {
    LogPrint("Link test not started - another power level test is running");
    return false;
  }
  const uint8_t own = OwnNodeId.load();
  const std::time_t startedAt = std::time(nullptr);
  CPowerLevelLinkProbe probe(own);
  const LinkSenderState stateA = LinkTest_SenderState(a), stateB = LinkTest_SenderState(b);
  // A battery node hears no test frame either: both directions wait for it.
  auto direction = [&](uint8_t from, uint8_t to, LinkSenderState sender, LinkSenderState receiver) {
    if (receiver == LinkSenderState::Sleeping && sender != LinkSenderState::Sleeping)
      return LinkMargin_Search(probe, from, to, frames, LinkSenderState::Sleeping, own, stopped, to);
    return LinkMargin_Search(probe, from, to, frames, sender, own, stopped);
  };
  // Each direction's line, and its drift against the measurement stored before this one.
  auto show = [](const LinkDirectionResult& r) {
    Show(LinkMargin_DirectionLine(r));
    const std::string drift = Results_LinkDriftLine(r);
    if (!drift.empty()) Show(drift);
  };
  const LinkDirectionResult ab = direction(a, b, stateA, stateB);
  show(ab);
  const LinkDirectionResult ba = direction(b, a, stateB, stateA);
  show(ba);
  Show(LinkMargin_WeakerLine(ab, ba));
  Publish(ab, ba, startedAt);
  // A direction that could not be measured is said in its line; only a stop or
  // another test in the way fails the command.
  auto ran = [](const LinkDirectionResult& r) { return !r.stopped && r.problem != LinkProbeStatus::Busy; };
  return ran(ab) && ran(ba);
}
