// The report file's node blocks, the JSON next to it, the on-screen summary and
// the power level status texts.
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "health/engine_state.h"
#include "health/rating.h"
#include "health/summary.h"
#include "services/logging.h"
#include "tests/health/engine_fixture.h"

namespace {

class ReportTest : public HealthEngineFixture {
 protected:
  void SetUp() override
  {
    HealthEngineFixture::SetUp();
    SetNodes({5, 6});
    Initialise();
    context->repeaterCount = 4;
    NodeHealthRecord& r = Record(5);
    r.nodeId = 5;
    const uint8_t neighbors[] = {1, 3, 7};
    std::memcpy(r.neighbors, neighbors, sizeof neighbors);
    r.neighborCount = 3;
    r.controllerAdded = 1;
    r.tries = 2;
    r.frames[0] = {30, {{3, 0, 0, 0}, 3}, 0, 1, 1, 0};
    r.frames[1] = {120, {{0, 0, 0, 0}, 0}, 1, 0, 0, 1};
    r.linkResult[0] = {17, 1, 3, 6, 10, 10};
    r.linkResult[1] = {19, 3, 5, 6, 4, 10};
    r.linkResult[2] = {5, 5, 3, 6, 0, 10};
    r.per = 1;
    r.rc = 1;
    r.uniqueLwr = 1;
    r.avgLatency = 75.0;
    r.minLatency = 30;
    r.maxLatency = 30;
    r.nh = 7;
    const int32_t rounds[6] = {10, 7, 7, 8, 6, 7};
    const int32_t before[6] = {10, 10, 8, 8, 9, 7};
    std::memcpy(r.nhRound, rounds, sizeof rounds);
    std::memcpy(r.nhRoundBeforePowerTest, before, sizeof before);
    r.nhs = HEALTH_CATEGORY_YELLOW;
    Record(6).nodeId = 6;  // never rated, no neighbours
  }

  // The report of a single-node test of node 5 that completed.
  void WriteSingleNodeReport()
  {
    NetworkHealth_SetStartedMode(HEALTH_TEST_MODE_SINGLE);
    context->testIndex = 0;
    NetworkHealth_RecordStart();
    NetworkHealth_MarkCompleted(5);
    NetworkHealth_RecordEnd();
    NetworkHealth_WriteReport();
  }

  std::string ReportText(std::vector<uint8_t> indexes)
  {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    NetworkHealth_WriteReportText(file, *context, indexes.data(), static_cast<int>(indexes.size()));
    std::fclose(file);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
  }
};

TEST_F(ReportTest, NodeBlocksFollowTheReportFormatLineByLine)
{
  EXPECT_EQ(ReportText({0}),
            "\nZ-Wave Network Health for Node 005\n"
            "Neighbor count 003 (60.0 procent) out of 005\n"
            "Neighbors [1,3,7]\n"
            "30  LWR FOUND [03, 00, 00, 00 at 100k] Route quality - Stable, uniq LWR TRUE\n"
            "120 #failed LWR NONE [00, 00, 00, 00 at Auto] Route quality - Change, uniq LWR FALSE\n"
            "PowerLevel 001-003, POW 6, tx 10[10], Report Success\n"
            "PowerLevel 003-005, POW 6, tx 04[10], Report TIMEOUT\n"
            "PowerLevel 005-003, POW 6, tx 00[10], UNKNOWN CMD\n"
            "2 tries to reach DUT 1 times [PER 1] [RC 1] Uniq LWR 1\n"
            "Average 75 ms\n"
            "Minimum transmit time           30 ms\n"
            "Maximum transmit time           30 ms\n"
            "NH  = 07 [10(10),07(10),07(08),08(08),06(09),07(07)]\n"
            "NHS = YELLOW\n");

  context->repeaterCount = 0;
  EXPECT_EQ(ReportText({1}),
            "\nZ-Wave Network Health for Node 006\n"
            "Neighbor count 000 (0.0 procent) out of 000\n"
            "NO NEIGHBORS\n"
            "0 tries to reach DUT 0 times [PER 0] [RC 0] Uniq LWR 0\n"
            "Average 0 ms\n"
            "Minimum transmit time           0 ms\n"
            "Maximum transmit time           0 ms\n"
            "NH  = 00 [00(00),00(00),00(00),00(00),00(00),00(00)]\n"
            "NHS = \n");
}

TEST_F(ReportTest, ReportsEndingInTheSameSecondKeepBothFilesAndTheirJson)
{
  WriteSingleNodeReport();
  const std::string first = NetworkHealth_LastReportPath();
  NetworkHealth_WriteReport();
  const std::string second = NetworkHealth_LastReportPath();
  EXPECT_NE(first, second);
  EXPECT_EQ(ReportFiles().size(), 2u);
  ASSERT_EQ(ReportFiles(".json").size(), 2u);

  std::ifstream in(second.substr(0, second.size() - 4) + ".json");
  const nlohmann::json report = nlohmann::json::parse(in);
  EXPECT_EQ(report["homeId"], "C0FFEE01");
  ASSERT_EQ(report["nodes"].size(), 1u);  // a single-node test: one block
  const nlohmann::json& node = report["nodes"][0];
  EXPECT_EQ(node["nodeId"], 5);
  EXPECT_EQ(node["category"], "YELLOW");
  EXPECT_EQ(node["neighbors"], nlohmann::json::array({1, 3, 7}));
  EXPECT_EQ(node["frames"].size(), 2u);
  EXPECT_EQ(node["frames"][1]["failed"], true);
  EXPECT_EQ(node["linkResults"].size(), 3u);
  EXPECT_EQ(node["rounds"][1]["nh"], 7);
  EXPECT_EQ(node["rounds"][1]["nhBeforePowerTest"], 10);
  EXPECT_EQ(report["ended"], "completed");
  EXPECT_EQ(report["notCompleted"], nlohmann::json::array());
}

TEST_F(ReportTest, SummaryLogsTheResultAndSetsTheNodeIcon)
{
  struct Case {
    uint8_t roundDetails;
    const char* nhLine;
  };
  for (const Case c : {Case{1, "NH  = 07 [10(10),07(10),07(08),08(08),06(09),07(07)]"}, Case{0, "NH  = 07\n"}}) {
    MarkMessages();
    window->ClearCalls();
    NetworkHealth_SetCategory(&Record(5));
    NetworkHealth_PrintSummary(&Record(5), c.roundDetails);
    const char* lines[] = {"Z-Wave Network Health for nodeID 005 completed",
                           "2 tries to reach DUT 1 times, PER 1. RC 1, Uniq LWR 1",
                           "Neighbor count 003 (60.0 procent) out of 005 repeaters",
                           "Neighbors [1,3,7]",
                           "Average for Successful transmit 75 ms",
                           "Minimum transmit time           30 ms",
                           "Maximum transmit time           30 ms",
                           c.nhLine,
                           "NHS = YELLOW"};
    for (const char* line : lines) EXPECT_EQ(CountMessages(line), 1) << line;
    const auto calls = window->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "NodeList_SetHealthIcon(2, 5)"), calls.end());
  }
  MarkMessages();
  NetworkHealth_PrintSummary(&Record(6), 1);
  EXPECT_EQ(CountMessages("NO NEIGHBORS"), 1);
  EXPECT_EQ(CountMessages("NHS = \n"), 1);
}

// Report-written hooks as the HTML writer behaves: wrote a page, or could not.
std::string WritesPageBeside(const std::string& textPath, const NetworkHealthContext&, const uint8_t*, int)
{
  return textPath.substr(0, textPath.size() - 4) + ".html";
}
std::string WritesNothing(const std::string&, const NetworkHealthContext&, const uint8_t*, int) { return ""; }

struct ClosingFilesCase {
  const char* name;
  ReportWrittenHook hook;
  bool listsPage;
};

class ClosingSummaryFiles : public ReportTest, public ::testing::WithParamInterface<ClosingFilesCase> {
 protected:
  void TearDown() override
  {
    NetworkHealth_SetReportWrittenHook(nullptr);
    ReportTest::TearDown();
  }
};

TEST_P(ClosingSummaryFiles, ListsEveryFileTheReportWrote)
{
  NetworkHealth_SetReportWrittenHook(GetParam().hook);
  WriteSingleNodeReport();
  const std::string text = NetworkHealth_LastReportPath();
  const std::string base = text.substr(0, text.size() - 4);
  std::vector<std::string> expected = {text, base + ".json"};
  if (GetParam().listsPage) expected.push_back(base + ".html");
  EXPECT_EQ(NetworkHealth_LastReportFiles(), expected);

  const HealthTestSummary summary = NetworkHealth_TestSummary();
  EXPECT_EQ(summary.reportFiles, expected);
  const std::vector<std::string> lines = NetworkHealth_SummaryLines(summary);
  ASSERT_EQ(lines.size(), 2 + expected.size());  // counts, the YELLOW node, the files
  EXPECT_EQ(lines[0], "Summary: 1 node tested - GREEN 0, YELLOW 1, RED 0, FAILED 0");
  EXPECT_EQ(lines[1], "Summary: Node 005 NH 07 YELLOW");
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[2 + i], "Report: " + expected[i]);
}

INSTANTIATE_TEST_SUITE_P(Report, ClosingSummaryFiles,
                         ::testing::Values(ClosingFilesCase{"NoHook", nullptr, false},
                                           ClosingFilesCase{"PageWritten", WritesPageBeside, true},
                                           ClosingFilesCase{"PageNotWritten", WritesNothing, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReportTexts, PowerLevelStatusAndSpeedTexts)
{
  const std::pair<int32_t, const char*> statuses[] = {
      {0, "Transmit OK"},     {1, "Transmit NO ACK"},    {2, "Transmit FAIL"},   {16, "Report Failed"},
      {17, "Report Success"}, {18, "Report Inprogress"}, {19, "Report TIMEOUT"}, {5, "UNKNOWN CMD"},
      {-1, "UNKNOWN CMD"},    {20, "UNKNOWN CMD"}};
  for (const auto& [status, text] : statuses) EXPECT_STREQ(PowerLevelStatusText(status), text) << status;
  const std::pair<uint8_t, const char*> speeds[] = {{1, "9.6k"}, {2, "40k"}, {3, "100k"}, {0, "Auto"}, {4, "Auto"}};
  for (const auto& [speed, text] : speeds) EXPECT_STREQ(LastWorkingRouteSpeedText(speed), text) << int(speed);
}

}  // namespace
