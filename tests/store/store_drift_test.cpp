// The maintenance look back: which histories the drift rule notes.
#include "store/store_drift.h"
#include "tests/store/store_fixture.h"

namespace {

constexpr std::time_t NOW = 100000;

struct DriftCase {
  const char* name;
  std::vector<int> failures;  // per sample, oldest first, one sample a minute up to NOW
  std::vector<int> testNh;    // NH of node 5 in successive full tests, oldest first
  const char* notePart;       // empty: no note
};

class StoreDrift : public StoreFolder, public ::testing::WithParamInterface<DriftCase> {};

TEST_P(StoreDrift, NotesWhatTheRuleFinds)
{
  const DriftCase& c = GetParam();
  CResultsStore store;
  std::string message;
  ASSERT_TRUE(store.Open(Db(), message)) << message;
  std::time_t at = 1000;
  for (int nh : c.testNh) {
    store.HealthRunBegan(FullRun(at));
    store.HealthNodeTested(Node(5, nh, nh >= 8 ? "GREEN" : "YELLOW"));
    store.HealthRunEnded("completed", at + 60);
    at += 3600;
  }
  store.MaintenanceStarted(House(), NOW - 3600);
  for (size_t i = 0; i < c.failures.size(); ++i) {
    MaintenanceSample sample;
    sample.network = House();
    sample.nodeId = 5;
    sample.at = NOW - static_cast<std::time_t>(60 * (c.failures.size() - i));
    sample.failed = c.failures[i] != 0;
    store.MaintenanceSampled(sample);
  }
  const std::string note = store.DriftNote(House(), 5, NOW);
  if (std::string(c.notePart).empty()) {
    EXPECT_EQ(note, "");
  } else {
    EXPECT_NE(note.find(c.notePart), std::string::npos) << note;
  }
  EXPECT_EQ(store.DriftNote(House(), 6, NOW), "");
}

std::vector<int> Samples(int earlierFailed, int recentFailed)
{
  std::vector<int> samples(2 * STORE_DRIFT_SAMPLES, 0);
  for (int i = 0; i < earlierFailed; ++i) samples[static_cast<size_t>(i)] = 1;
  for (int i = 0; i < recentFailed; ++i) samples[static_cast<size_t>(STORE_DRIFT_SAMPLES + i)] = 1;
  return samples;
}

const DriftCase DRIFT_CASES[] = {
    {"SteadyPer", Samples(2, 2), {9, 9}, ""},
    {"PerRising", Samples(1, 1 + STORE_DRIFT_MORE_FAILED), {}, "PER of node 005 rising (4 of the last 10"},
    {"PerRisingJustBelowTheRule", Samples(1, STORE_DRIFT_MORE_FAILED), {}, ""},
    {"TooFewSamples", std::vector<int>(STORE_DRIFT_SAMPLES, 1), {}, ""},
    {"NhFell", {}, {9, 9 - STORE_DRIFT_NH_DROP}, "NH of node 005 fell from 9"},
    {"NhFellLessThanTheRule", {}, {9, 10 - STORE_DRIFT_NH_DROP}, ""},
    {"NhRose", {}, {4, 9}, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, StoreDrift, ::testing::ValuesIn(DRIFT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
