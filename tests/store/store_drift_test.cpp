// The maintenance look back: which histories the drift rule notes.
#include "store/store_drift.h"
#include "tests/store/store_fixture.h"

namespace {

constexpr std::time_t NOW = 100000;

// One stored history of node 5 and the note the drift rule is expected to give for it. A history
// may hold per-minute maintenance samples, full health tests, or both.
struct DriftCase {
  const char* name;
  std::vector<int> failures;  // per sample, oldest first, one sample a minute up to NOW
  std::vector<int> testNh;    // NH of node 5 in successive full tests, oldest first
  const char* notePart;       // empty: no note
  // Per test (same order as testNh): link 001-005's median ACK RSSI and the
  // noise floor, 0 where the test had no such figure.
  std::vector<std::pair<int, int>> signal = {};
};

class StoreDrift : public StoreFolder, public ::testing::WithParamInterface<DriftCase> {};

TEST_P(StoreDrift, NotesWhatTheRuleFinds)
{
  const DriftCase& c = GetParam();
  CResultsStore store;
  std::string message;
  ASSERT_TRUE(store.Open(Db(), message)) << message;
  std::time_t at = 1000;
  // Each entry becomes a full test, an hour apart from 1000 on. The tests therefore get run ids 1,
  // 2, ... in order, which the expected notes name as "(run 1)". An NH below 8 is stored as
  // YELLOW.
  for (size_t i = 0; i < c.testNh.size(); ++i) {
    const int nh = c.testNh[i];
    HealthNodeResult node = Node(5, nh, nh >= 8 ? "GREEN" : "YELLOW");
    // A test with a zero RSSI gets no signal link at all. A zero noise floor still adds the link,
    // but SignalLink then leaves its noise unmeasured.
    if (i < c.signal.size() && c.signal[i].first != 0) {
      node.signal.reports = 60;
      node.signal.links.push_back(SignalLink(1, 5, c.signal[i].first, c.signal[i].second));
    }
    store.HealthRunBegan(FullRun(at));
    store.HealthNodeTested(node);
    store.HealthRunEnded("completed", at + 60);
    at += 3600;
  }
  store.MaintenanceStarted(House(), NOW - 3600);
  for (size_t i = 0; i < c.failures.size(); ++i) {
    MaintenanceSample sample;
    sample.network = House();
    sample.nodeId = 5;
    // Spaces the samples a minute apart, the last at NOW - 60: with 20 samples the first is at NOW
    // - 1200 and the last at NOW - 60.
    sample.at = NOW - static_cast<std::time_t>(60 * (c.failures.size() - i));
    sample.failed = c.failures[i] != 0;
    store.MaintenanceSampled(sample);
  }
  const std::string note = store.DriftNote(House(), 5, NOW).text;
  if (std::string(c.notePart).empty()) {
    EXPECT_EQ(note, "");
  } else {
    EXPECT_NE(note.find(c.notePart), std::string::npos) << note;
  }
  // Node 6 has no history at all, so it must never get a note.
  EXPECT_EQ(store.DriftNote(House(), 6, NOW).text, "");
}

// Builds two equal windows of STORE_DRIFT_SAMPLES samples, the earlier then the recent, and marks
// the given number of failures at the start of each. Samples(1, 4) holds one failure in the
// earlier window and four in the recent one.
std::vector<int> Samples(int earlierFailed, int recentFailed)
{
  std::vector<int> samples(2 * STORE_DRIFT_SAMPLES, 0);
  for (int i = 0; i < earlierFailed; ++i) samples[static_cast<size_t>(i)] = 1;
  for (int i = 0; i < recentFailed; ++i) samples[static_cast<size_t>(STORE_DRIFT_SAMPLES + i)] = 1;
  return samples;
}

// Each "LessThanTheRule" case moves its figure one step short of what its rising or falling case
// moves it. TooFewSamples gives a single window, so even all failures have no earlier window to be
// weighed against.
const DriftCase DRIFT_CASES[] = {
    {"SteadyPer", Samples(2, 2), {9, 9}, ""},
    {"PerRising", Samples(1, 1 + STORE_DRIFT_MORE_FAILED), {}, "PER of node 005 rising (4 of the last 10"},
    {"PerRisingJustBelowTheRule", Samples(1, STORE_DRIFT_MORE_FAILED), {}, ""},
    {"TooFewSamples", std::vector<int>(STORE_DRIFT_SAMPLES, 1), {}, ""},
    {"NhFell", {}, {9, 9 - STORE_DRIFT_NH_DROP}, "NH of node 005 fell from 9"},
    {"NhFellLessThanTheRule", {}, {9, 10 - STORE_DRIFT_NH_DROP}, ""},
    {"NhRose", {}, {4, 9}, ""},
    {"SteadySignal", {}, {9, 9, 9}, "", {{-70, -95}, {-73, -92}, {-70, -95}}},
    {"NoiseFloorRose",
     {},
     {9, 9},
     "noise floor at node 005's test rose from -95 dBm (run 1) to -89 dBm",
     {{-70, -95}, {-70, -95 + STORE_DRIFT_NOISE_DB}}},
    {"NoiseFloorRoseLessThanTheRule", {}, {9, 9}, "", {{-70, -95}, {-70, -96 + STORE_DRIFT_NOISE_DB}}},
    // Measured against the newest earlier test that had a noise floor.
    {"NoiseFloorAfterATestWithout",
     {},
     {9, 9, 9},
     "noise floor at node 005's test rose from -95 dBm (run 1)",
     {{-70, -95}, {-70, 0}, {-70, -85}}},
    {"LinkRssiFell",
     {},
     {9, 9},
     "ACK RSSI of link 001-005 fell from -70 dBm (run 1) to -76 dBm",
     {{-70, -95}, {-70 - STORE_DRIFT_RSSI_DB, -95}}},
    {"LinkRssiRose",
     {},
     {9, 9},
     "ACK RSSI of link 001-005 rose from -80 dBm",
     {{-80, 0}, {-80 + STORE_DRIFT_RSSI_DB, 0}}},
    {"LinkRssiMovedLessThanTheRule", {}, {9, 9}, "", {{-70, -95}, {-69 - STORE_DRIFT_RSSI_DB, -95}}},
    {"OnlyOneTestWithFigures", {}, {9, 9}, "", {{0, 0}, {-60, -80}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, StoreDrift, ::testing::ValuesIn(DRIFT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
