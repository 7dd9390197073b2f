// The emulated busy time is the length of the union of the intervals added.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "sim/sim_busy.h"

namespace {

using Interval = std::tuple<int, int, int>;  // from, to, now (ms)

struct BusyCase {
  const char* name;
  std::vector<Interval> added;
  int totalMs;
};

class SimBusyTimeTest : public testing::TestWithParam<BusyCase> {};

TEST_P(SimBusyTimeTest, TotalIsTheUnion)
{
  SimBusyTime busy;
  // Unpacks each tuple and wraps every value as SimMs before Add.
  for (const auto& [from, to, now] : GetParam().added) busy.Add(SimMs(from), SimMs(to), SimMs(now));
  EXPECT_EQ(busy.Total(), SimMs(GetParam().totalMs));
}

// Worked examples: in BridgesTwo, 0-10 and 20-30 are joined by 5-25 into 0-30, a total of 30. In
// PrunedThenMore, 0-10 plus the merged 100-120 gives 10 + 20 = 30. In EmptyIgnored, an interval
// whose end is not after its start adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimBusyTimeTest,
    testing::Values(BusyCase{"Disjoint", {{0, 10, 0}, {20, 25, 20}}, 15},
                    BusyCase{"Nested", {{0, 100, 0}, {10, 20, 10}}, 100},
                    BusyCase{"Overlapping", {{0, 10, 0}, {5, 30, 5}}, 30},
                    BusyCase{"LaterStartAddedFirst", {{50, 60, 0}, {0, 10, 0}, {5, 55, 5}}, 60},
                    BusyCase{"BridgesTwo", {{0, 10, 0}, {20, 30, 0}, {5, 25, 5}}, 30},
                    BusyCase{"EmptyIgnored", {{10, 10, 10}, {12, 11, 12}}, 0},
                    BusyCase{"PrunedThenMore", {{0, 10, 0}, {100, 110, 100}, {105, 120, 105}}, 30}),
    [](const testing::TestParamInfo<BusyCase>& info) { return info.param.name; });

}  // namespace
