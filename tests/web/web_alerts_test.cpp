// Alerts from serve on the demo house to a loopback receiver: a full test, then node 006
// unplugged in maintenance.
#include "tests/alerts/alert_receiver.h"
#include "sim/simulator.h"
#include "tests/web/web_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr auto TEST_WAIT = 60s;

std::vector<json> Events(CAlertReceiver& receiver)
{
  std::vector<json> events;
  for (const std::string& body : receiver.Taken()) events.push_back(json::parse(body));
  return events;
}

size_t CountOf(const std::vector<json>& events, const std::string& kind, int node = -1)
{
  size_t count = 0;
  for (const json& event : events)
    if (event["event"] == kind && (node < 0 || event["node"] == node)) ++count;
  return count;
}

// Waits (bounded) until the receiver holds an event of `kind` (for `node`).
bool WaitForEvent(CAlertReceiver& receiver, const std::string& kind, int node = -1)
{
  const auto deadline = std::chrono::steady_clock::now() + TEST_WAIT;
  for (;;) {
    const std::vector<json> events = Events(receiver);
    if (CountOf(events, kind, node) > 0) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !receiver.WaitTaken(events.size() + 1, left)) return false;
  }
}

TEST(WebAlerts, FullTestThenNodeUnpluggedInMaintenance)
{
  CAlertReceiver receiver;
  CServedTool tool({"--simulate", "--site", "Demo", "--alert-url", receiver.Url()});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  auto client = tool.Client();
  const std::string token = tool.Token();
  CEventReader events(tool.Port());
  ASSERT_EQ(PostCommand(*client, token, R"({"command":"health-full"})")->status, 202);
  ASSERT_TRUE(events.WaitFor("command", R"("state":"done")", TEST_WAIT));
  ASSERT_TRUE(WaitForEvent(receiver, "test-ended"));
  ASSERT_EQ(PostCommand(*client, token, R"({"command":"set-maintenance-period","args":[1]})")->status, 202);
  ASSERT_TRUE(events.WaitFor("command", R"("state":"done")", TEST_WAIT, 2));
  ASSERT_EQ(PostCommand(*client, token, R"({"command":"maintenance"})")->status, 202);
  ASSERT_EQ(tool.Program().Simulator()->Control("unplug 6").rfind("node 6", 0), 0u);
  EXPECT_TRUE(WaitForEvent(receiver, "node-failed", 6));
  EXPECT_TRUE(WaitForEvent(receiver, "maintenance-alert"));
  ASSERT_EQ(PostCommand(*client, token, R"({"command":"stop"})")->status, 200);
  ASSERT_TRUE(events.WaitFor("command", R"("state":"done")", TEST_WAIT, 3));

  const std::vector<json> taken = Events(receiver);
  std::string all;
  for (const json& event : taken) all += event.dump() + "\n";
  EXPECT_EQ(CountOf(taken, "program-started"), 1u) << all;
  EXPECT_EQ(CountOf(taken, "test-ended"), 1u) << all;
  EXPECT_EQ(CountOf(taken, "node-failed", 6), 1u) << all;
  // Maintenance prompts again once its re-test of the node fails too; on a slow machine that
  // can come before the stop. Each alert raised arrives once: no id twice.
  EXPECT_GE(CountOf(taken, "maintenance-alert"), 1u) << all;
  std::set<std::string> ids;
  for (const json& event : taken) EXPECT_TRUE(ids.insert(event["id"].get<std::string>()).second) << all;
  for (const json& event : taken) {
    if (event["event"] == "test-ended") {
      EXPECT_EQ(event["counts"], json({{"GREEN", 7}, {"YELLOW", 1}, {"RED", 1}, {"FAILED", 1}})) << event;
      EXPECT_EQ(event["site"], "Demo");
      EXPECT_EQ(event["link"], "http://127.0.0.1:" + std::to_string(tool.Port()) + "/");
      EXPECT_FALSE(event["home_id"].get<std::string>().empty());
    }
    if (event["event"] == "node-failed" && event["node"] == 6) {
      EXPECT_EQ(event["old"], "RED") << event;
      EXPECT_EQ(event["new"], "FAILED") << event;
    }
  }
}

// The receiver away for a whole test and a restart of the program: once it is back, every
// event of both runs arrives once, in the order raised (the outbox is in the results store).
TEST(WebAlerts, ReceiverDownForATestAndARestartThenEveryEventOnceInOrder)
{
  CAlertReceiver receiver;
  const std::string url = receiver.Url();
  receiver.Down();
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kt_web_alerts_db_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string db = (folder / "kelvra.db").string();
  {
    CServedTool tool({"@small", "--db", db, "--alert-url", url}, "alerts_first");
    ASSERT_TRUE(tool.Started()) << tool.Errors();
    auto client = tool.Client();
    CEventReader events(tool.Port());
    ASSERT_EQ(PostCommand(*client, tool.Token(), R"({"command":"health-full"})")->status, 202);
    ASSERT_TRUE(events.WaitFor("command", R"("state":"done")", TEST_WAIT));
  }
  EXPECT_EQ(receiver.Requests(), 0);
  {
    CServedTool tool({"@small", "--db", db, "--alert-url", url}, "alerts_second");
    ASSERT_TRUE(tool.Started()) << tool.Errors();
    ASSERT_TRUE(receiver.Up());
    ASSERT_TRUE(receiver.WaitTaken(4, TEST_WAIT));
  }
  std::vector<std::string> kinds;
  std::vector<std::string> ids;
  for (const json& event : Events(receiver)) {
    kinds.push_back(event["event"]);
    ids.push_back(event["id"]);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"program-started", "test-ended", "program-stopping", "program-started",
                                             "program-stopping"}));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "an event delivered twice";
  std::filesystem::remove_all(folder);
}

}  // namespace
