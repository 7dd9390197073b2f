// Margin search of one direction of a link: test frames at normal power, then
// at -1 .. -9 dB, a fixed number per level, stopping at the first level that
// loses a frame. The margin is the lowest level at which every frame was
// acknowledged. The frames themselves go out through an ILinkProbe (the power
// level test over the link; a model in tests).
//
//   CPowerLevelLinkProbe probe(ownId);                 // health/link_probe.h
//   LinkDirectionResult r = LinkMargin_Search(probe, 1, 5, 10, LinkSenderState::Awake);
//   LinkMargin_DirectionLine(r);   // "Link 001->005: holds to -5 dB (10/10 at -5, 0/10 at -6)"
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

constexpr uint8_t LINK_MARGIN_LOWEST_LEVEL = 9;  // -9 dB
constexpr int32_t LINK_MARGIN_FRAMES = 10;       // frames per level unless asked otherwise
constexpr int32_t LINK_MARGIN_DRIFT_DB = 3;      // a direction that loses this much or more drifts

// How one level's test ended.
enum class LinkProbeStatus {
  Measured,         // `acknowledged` of the frames sent
  Refused,          // the module refused a test frame or the test request
  NotReached,       // the sender did not acknowledge the test request
  NoReport,         // no report came within the test's time
  WrongTestNode,    // the report names another test node
  OutOfOrder,       // a report that does not end a test (in progress)
  ImpossibleCount,  // more frames acknowledged than sent, or a negative count
  Busy,             // another power level test is running
};

struct LinkProbeOutcome {
  LinkProbeStatus status = LinkProbeStatus::Measured;
  int32_t acknowledged = 0;
  uint8_t reportedTestNode = 0;  // the test node a report named
};

// Sends `frames` test frames from `sender` to `receiver` at `level` dB below
// normal power and returns how the test ended; blocks at most the test's time.
class ILinkProbe {
 public:
  virtual ~ILinkProbe() = default;
  virtual LinkProbeOutcome Send(uint8_t sender, uint8_t receiver, uint8_t level, int32_t frames) = 0;
};

// What is known of the sender before any frame goes out.
enum class LinkSenderState {
  Awake,         // listening, FLiRS or the controller
  Sleeping,      // a battery node: it hears no test request
  NoPowerlevel,  // a node without the Powerlevel command class (or a module without test frames)
  Unknown,       // not in the network
};

struct LinkLevelCount {
  uint8_t level = 0;  // dB below normal power
  int32_t acknowledged = 0;
};

struct LinkDirectionResult {
  uint8_t from = 0, to = 0;
  uint8_t controller = 0;  // the controller's node ID (named as such in reasons)
  int32_t frames = 0;
  std::vector<LinkLevelCount> levels;  // in the order measured
  // Lowest level with every frame acknowledged; -1 when normal power lost one
  // (or nothing was measured).
  int holdsTo = -1;
  LinkSenderState sender = LinkSenderState::Awake;
  uint8_t asleep = 0;  // the end that is asleep when `sender` is Sleeping (the sender unless said)
  // Set when a level could not be measured: the search stopped there and keeps
  // only the levels before it.
  bool cut = false;
  LinkProbeStatus problem = LinkProbeStatus::Measured;
  uint8_t problemLevel = 0;
  LinkProbeOutcome problemOutcome;
  bool stopped = false;  // stopped by the user before the search ended

  // The search ran to its end: a level lost a frame, or -9 dB held.
  bool Complete() const;
};

// The search of one direction. `sender` Sleeping skips it (a battery node at
// either end hears or sends no test frame; `asleep` names it, default `from`).
// `stop`, when set between levels, ends it with what was measured kept.
LinkDirectionResult LinkMargin_Search(ILinkProbe& probe, uint8_t from, uint8_t to, int32_t frames,
                                      LinkSenderState sender, uint8_t controller = 0,
                                      const std::atomic<bool>* stop = nullptr, uint8_t asleep = 0);

// "Link 001->005: holds to -5 dB (10/10 at -5, 0/10 at -6)", "... holds only at
// normal power (10/10 at normal, 2/10 at -1)", "... fails at normal power
// (3/10)", or why the direction was not measured.
std::string LinkMargin_DirectionLine(const LinkDirectionResult& r);
// "Link 001-005: weaker direction 005->001" (or both the same, or not known).
std::string LinkMargin_WeakerLine(const LinkDirectionResult& ab, const LinkDirectionResult& ba);
// The verdict of one direction without the "Link A->B: " head.
std::string LinkMargin_Verdict(const LinkDirectionResult& r);
// "-5 dB", "normal" for level 0.
std::string LinkMargin_LevelText(uint8_t level);
// Short outcome as stored: "holds to -5 dB", "holds at normal", "fails at
// normal", "not measured", "not measurable".
std::string LinkMargin_StoredOutcome(const LinkDirectionResult& r);
// The same for a direction searched to its end that held `holdsTo` dB (-1: lost at normal power).
std::string LinkMargin_OutcomeText(int32_t holdsTo);

// The measurement of a direction stored before this one (known false: none
// whose search ran to its end).
struct LinkMarginBefore {
  bool known = false;
  int32_t holdsTo = 0;  // dB below normal power held; -1: lost at normal power
  std::time_t at = 0;   // when that measurement's run began
};
// True when a margin lost LINK_MARGIN_DRIFT_DB or more from `before` to `now`.
bool LinkMargin_Drifted(int32_t before, int32_t now);
// "Link 005->001: 3 dB weaker than on 2026-12-16 15:49 (-5 dB then) - DRIFT" when `r`
// was searched to its end and drifted against `before`; empty otherwise.
std::string LinkMargin_DriftLine(const LinkDirectionResult& r, const LinkMarginBefore& before);
