// "link-survey [NODES]": every neighbour pair of the routing table (of the given
// nodes, or of the whole network) searched both ways with the margin search.
// The time it may take is said before the first frame; a stop (or a lost port)
// ends it after the level in progress, keeping every link measured (the one in
// progress marked cut short, the rest not measured). The files (link table,
// map) are written by the face from the result (report/link_survey_report.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "health/link_margin.h"

struct LinkSurveyLink {
  uint8_t a = 0, b = 0;  // a < b
  bool reached = false;  // the survey came to it (else not measured at all)
  LinkDirectionResult ab, ba;
  bool CutShort() const { return ab.stopped || ba.stopped; }
};

struct LinkSurveyResult {
  uint8_t controller = 0;
  int32_t frames = 0;
  std::vector<uint8_t> nodes;  // asked for (empty: the whole network)
  std::vector<LinkSurveyLink> links;
  std::string ending = "completed";  // "completed", "stopped", "port lost"
  std::time_t startedAt = 0, endedAt = 0;
  int64_t levelsSent = 0;  // levels the probe was asked for
  int64_t framesSent = 0;  // test frames those levels carried
};

// The neighbour pairs (a < b, ascending) among `members` where at least one end
// is in `nodes` (empty: every member); `neighbours(n)` is n's routing-table row.
std::vector<std::pair<uint8_t, uint8_t>> LinkSurvey_Pairs(
    const std::vector<uint8_t>& members, const std::vector<uint8_t>& nodes,
    const std::function<std::vector<uint8_t>(uint8_t)>& neighbours);

// Seconds one level of `frames` test frames is taken to need (frames, the test request and report).
double LinkSurvey_LevelSeconds(int32_t frames);
// "24 links, both ways: 0:48 if every direction stops at its first level, up to 8:00 if every one holds to -9 dB".
std::string LinkSurvey_EstimateText(size_t links, int32_t frames);
// "Link survey: link 3 of 24 (002-003), 0:12 elapsed"
std::string LinkSurvey_ProgressText(size_t index, size_t links, uint8_t a, uint8_t b, double elapsedSeconds);

// The survey over a probe: each pair both ways in order. `sender(n)` says what
// is known of n as a sender; `portLost()` ends it as "port lost"; `progress`
// (may be empty) is called before each link.
struct LinkSurveyHooks {
  std::function<LinkSenderState(uint8_t)> sender;
  std::function<bool()> portLost;
  std::function<void(size_t index, const LinkSurveyLink& link)> progress;
  std::function<void(const LinkSurveyLink& link)> measured;  // after each link
};
LinkSurveyResult LinkSurvey_Run(ILinkProbe& probe, const std::vector<std::pair<uint8_t, uint8_t>>& pairs,
                                uint8_t controller, int32_t frames, const std::atomic<bool>* stop,
                                const LinkSurveyHooks& hooks);

// The command on the program's link: refusals as link-test; prints the estimate, progress, a line
// per direction and the weaker one; publishes the run ("link-survey"). False when refused, stopped or cut.
bool HealthCommand_LinkSurvey(const std::vector<uint8_t>& nodes, int32_t frames, const std::atomic<bool>* stopped,
                              LinkSurveyResult& result);
