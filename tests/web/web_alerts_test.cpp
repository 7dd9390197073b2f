// Alerts from serve on the demo house to a loopback receiver: a full test, then node 006
// unplugged in maintenance.
#include "tests/alerts/alert_receiver.h"
#include "sim/simulator.h"
#include "tests/web/web_fixture.h"
#include "store/store_queries.h"
#include "program/command_line.h"
#include "ui/console/headless_main.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <optional>
#include <set>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr auto TEST_WAIT = 60s;

// json::parse throws on a body that is not JSON, which fails the test in which it happens.
std::vector<json> Events(CAlertReceiver& receiver)
{
  std::vector<json> events;
  for (const std::string& body : receiver.Taken()) events.push_back(json::parse(body));
  return events;
}

// node -1 matches events of any node. Otherwise the event's "node" field must equal it.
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
  // The wait is bounded by TEST_WAIT as a whole, not per round.
  const auto deadline = std::chrono::steady_clock::now() + TEST_WAIT;
  for (;;) {
    const std::vector<json> events = Events(receiver);
    if (CountOf(events, kind, node) > 0) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Each round waits for one event more than already parsed. With 3 events and none of the kind,
    // it waits until WaitTaken(4, left) succeeds or the time runs out.
    if (left.count() <= 0 || !receiver.WaitTaken(events.size() + 1, left)) return false;
  }
}

TEST(WebAlerts, FullTestThenNodeUnpluggedInMaintenance)
{
  CAlertReceiver receiver;
  // --simulate with no file runs the demo house. The counts checked below (7, 1, 1 and 1, ten
  // nodes in all) belong to it.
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
  // rfind(..., 0) == 0 tests that the simulator's answer starts with "node 6", meaning the unplug
  // was accepted.
  ASSERT_EQ(tool.Program().Simulator()->Control("unplug 6").rfind("node 6", 0), 0u);
  EXPECT_TRUE(WaitForEvent(receiver, "node-failed", 6));
  EXPECT_TRUE(WaitForEvent(receiver, "maintenance-alert"));
  // A stop answers 200 at once rather than the 202 of a started command.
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
  // insert returns false in second for an id already present, so any event delivered twice fails
  // here.
  for (const json& event : taken) EXPECT_TRUE(ids.insert(event["id"].get<std::string>()).second) << all;
  const std::string base = "http://127.0.0.1:" + std::to_string(tool.Port());
  for (const json& event : taken) {
    if (event["event"] == "test-ended") {
      EXPECT_EQ(event["counts"], json({{"GREEN", 7}, {"YELLOW", 1}, {"RED", 1}, {"FAILED", 1}})) << event;
      EXPECT_EQ(event["site"], "Demo");
      EXPECT_EQ(event["link"], base + "/");
      EXPECT_FALSE(event["home_id"].get<std::string>().empty());
      // The run's page: the test as stored, node 006 with the category it had.
      const std::string runLink = event["run_link"];
      // The link must start with this server's base. Cutting base.size() characters leaves the
      // path, for example "/runs/<key>", for a client to the same server.
      ASSERT_EQ(runLink.rfind(base + "/runs/", 0), 0u) << event;
      auto page = client->Get(runLink.substr(base.size()));
      ASSERT_EQ(page->status, 200) << runLink;
      EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);
      // The run page shows node 006 as RED, its category before the unplug.
      EXPECT_NE(page->body.find("<tr><td>006</td><td><span class=\"cat RED\">RED</span>"), std::string::npos)
          << page->body;
      EXPECT_NE(page->body.find("completed"), std::string::npos) << page->body;
    }
    if (event["event"] == "program-started") {
      // With no run to point at, run_link equals the dashboard link.
      EXPECT_EQ(event["run_link"], event["link"]) << "no run: the dashboard's address as it is";
    }
    if (event["event"] == "maintenance-alert" || event["event"] == "node-failed") {
      // Raised by maintenance (its session or its re-test of the node): that run's page.
      const std::string runLink = event["run_link"];
      ASSERT_EQ(runLink.rfind(base + "/runs/", 0), 0u) << event;
      auto page = client->Get(runLink.substr(base.size()));
      ASSERT_EQ(page->status, 200) << runLink;
      EXPECT_NE(page->body.find("006"), std::string::npos) << page->body;
    }
    if (event["event"] == "node-failed" && event["node"] == 6) {
      // The failure is reported as a change from the category stored in the full test.
      EXPECT_EQ(event["old"], "RED") << event;
      EXPECT_EQ(event["new"], "FAILED") << event;
    }
  }
}

// A run's page by its key: only a key's exact form reaches the store; anything else is 404 and
// the stored runs are untouched.
TEST(WebRunPage, BadKeysAreNotFound)
{
  CServedTool tool({"@small"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  auto client = tool.Client();
  CEventReader events(tool.Port());
  ASSERT_EQ(PostCommand(*client, tool.Token(), R"({"command":"health-full"})")->status, 202);
  ASSERT_TRUE(events.WaitFor("command", R"("state":"done")", TEST_WAIT));
  auto runs = client->Get("/api/runs");
  ASSERT_EQ(runs->status, 200);
  const json listed = json::parse(runs->body)["runs"];
  ASSERT_FALSE(listed.empty());
  const std::string key = listed[0]["key"];
  // 36 characters is the textual form of a UUID: 8-4-4-4-12 with dashes.
  ASSERT_EQ(key.size(), 36u) << listed;

  std::string upper = key;
  // The uppercase copy differs from the key only in case, so its 404 shows that matching is exact.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The paths cover wrong case, one character short, one character extra, an extra segment, all
  // dashes, a well-formed but unknown key, URL-encoded quote text, and encoded traversal. The last
  // sends 36 letters to the JSON route.
  for (const std::string& path : std::vector<std::string>{
           "/runs/" + upper, "/runs/" + key.substr(0, 35), "/runs/" + key + "0", "/runs/" + key + "/x",
           "/runs/" + std::string(36, '-'), "/runs/00000000-0000-4000-8000-000000000000",
           "/runs/%27%20OR%20%271%27%3D%271", "/runs/..%2F..%2Fetc%2Fpasswd", "/api/runs/" + std::string(36, 'a')}) {
    auto res = client->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path << " " << res->body;
  }
  auto page = client->Get("/runs/" + key);
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Health test (full)"), std::string::npos) << page->body;
  EXPECT_NE(page->body.find("<tr><td>002</td>"), std::string::npos) << page->body;
  // The JSON route accepts the same key, and its id must match the listing.
  auto asJson = client->Get("/api/runs/" + key);
  ASSERT_EQ(asJson->status, 200);
  EXPECT_EQ(json::parse(asJson->body)["id"], listed[0]["id"]);
  // The whole listing must compare equal to the one read before the bad requests.
  EXPECT_EQ(json::parse(client->Get("/api/runs")->body)["runs"], listed) << "the stored runs changed";
}

// The headless program with --alert-link: each event of a run links base + the run's path, the
// run stored under that key; events of no run link the base.
TEST(WebRunPage, HeadlessLinksBasePlusTheRunsPath)
{
  CAlertReceiver receiver;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kt_headless_link_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string network = WriteSmallNetwork(folder);
  const std::string base = "https://box.example/kt/";
  // words[0] takes the place of argv[0], the program's name, for ParseCommandLine.
  std::vector<std::string> words = {
      "kelvratools", "--log-dir",    folder.string(), "--headless", "--simulate=" + network,
      "--alert-url", receiver.Url(), "--alert-link",  base,         "--run",
      "health-full"};
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  // The write end is closed before the call, so a read on fds[0] meets end of file at once and the
  // run sees no input.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  std::ostringstream out, err;
  EXPECT_EQ(RunHeadless(ParseCommandLine(static_cast<int>(argv.size()), argv.data()), out, fds[0], err),
            HEADLESS_EXIT_OK)
      << err.str();
  ::close(fds[0]);

  std::string key;
  for (const json& event : Events(receiver)) {
    // Every event, of a run or not, carries the base exactly as given to --alert-link.
    EXPECT_EQ(event["link"], base) << event;
    if (event["event"] == "test-ended") {
      const std::string runLink = event["run_link"];
      ASSERT_EQ(runLink.rfind("https://box.example/kt/runs/", 0), 0u) << event;
      // The key is what follows the "runs/" prefix. It is looked up in the store below.
      key = runLink.substr(std::string("https://box.example/kt/runs/").size());
    } else {
      EXPECT_EQ(event["run_link"], base) << event;
    }
  }
  ASSERT_EQ(CountOf(Events(receiver), "test-ended"), 1u);
  std::string error;
  StoreConnection db = Store_Connect((folder / "kelvra.db").string(), true, error);
  ASSERT_TRUE(db.session) << error;
  // The key taken from the alert must name a stored run, which shows the link and the store agree.
  const std::optional<StoredRun> run = Store_FindRunByKey(db, key);
  ASSERT_TRUE(run) << key;
  EXPECT_EQ(run->kind, "health");
  EXPECT_EQ(run->ending, "completed");
  EXPECT_GT(run->nodes, 0);
  std::filesystem::remove_all(folder);
}

// The receiver away for a whole test and a restart of the program: once it is back, every
// event of both runs arrives once, in the order raised (the outbox is in the results store).
TEST(WebAlerts, ReceiverDownForATestAndARestartThenEveryEventOnceInOrder)
{
  CAlertReceiver receiver;
  const std::string url = receiver.Url();
  // The receiver goes down before the first start, so even the first program-started has to wait
  // in the outbox.
  receiver.Down();
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kt_web_alerts_db_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // Both starts share this store, so the second program finds the events the first could not
  // deliver.
  const std::string db = (folder / "kelvra.db").string();
  {
    CServedTool tool({"@small", "--db", db, "--alert-url", url}, "alerts_first");
    ASSERT_TRUE(tool.Started()) << tool.Errors();
    auto client = tool.Client();
    CEventReader events(tool.Port());
    ASSERT_EQ(PostCommand(*client, tool.Token(), R"({"command":"health-full"})")->status, 202);
    ASSERT_TRUE(events.WaitFor("command", R"("state":"done")", TEST_WAIT));
  }
  // No request reached the receiver while it was down.
  EXPECT_EQ(receiver.Requests(), 0);
  {
    CServedTool tool({"@small", "--db", db, "--alert-url", url}, "alerts_second");
    ASSERT_TRUE(tool.Started()) << tool.Errors();
    ASSERT_TRUE(receiver.Up());
    // Only four events are waited for. The fifth, the second program-stopping, is raised when the
    // tool leaves this scope.
    ASSERT_TRUE(receiver.WaitTaken(4, TEST_WAIT));
  }
  std::vector<std::string> kinds;
  std::vector<std::string> ids;
  for (const json& event : Events(receiver)) {
    kinds.push_back(event["event"]);
    ids.push_back(event["id"]);
  }
  // The events of the first run must come before those of the second, each in the order raised.
  EXPECT_EQ(kinds, (std::vector<std::string>{"program-started", "test-ended", "program-stopping", "program-started",
                                             "program-stopping"}));
  std::sort(ids.begin(), ids.end());
  // After sorting, unique returns end only when no two ids are equal.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "an event delivered twice";
  std::filesystem::remove_all(folder);
}

}  // namespace
