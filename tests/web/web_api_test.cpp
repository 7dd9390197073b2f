// The web front end over loopback with a real HTTP client: every API route, the bad inputs,
// a full test watched live, access with and without the token.
#include "sim/simulator.h"
#include "store/store_connect.h"
#include "store/store_queries.h"
#include "tests/fixtures/test_paths.h"
#include "tests/web/web_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto API_WAIT = 30s;  // bound of every wait for the program

httplib::Headers Bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

struct RouteCase {
  const char* name;
  const char* path;
  int status;
  const char* key;  // a field of the JSON answer, or text of a page
};

class WebRoutes : public ::testing::TestWithParam<RouteCase> {};

// Every reading route answers before any test ran (the store is empty, the node list is read).
TEST_P(WebRoutes, AnswerBeforeAnyTest)
{
  CServedTool tool({"@small"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  auto client = tool.Client();
  const RouteCase& c = GetParam();
  auto res = client->Get(c.path);
  ASSERT_TRUE(res) << c.path;
  EXPECT_EQ(res->status, c.status) << res->body;
  EXPECT_NE(res->body.find(c.key), std::string::npos) << res->body;
}

INSTANTIATE_TEST_SUITE_P(Api, WebRoutes,
                         ::testing::Values(RouteCase{"nodes", "/api/nodes", 200, "\"type\":\"Binary Switch\""},
                                           RouteCase{"progress", "/api/progress", 200, "\"testing\":false"},
                                           RouteCase{"status", "/api/status", 200, "\"portLost\":false"},
                                           RouteCase{"log", "/api/log?last=5", 200, "\"lines\""},
                                           RouteCase{"runs", "/api/runs", 200, "\"runs\":[]"},
                                           RouteCase{"run_unknown", "/api/runs/77", 404, "no run 77"},
                                           RouteCase{"history", "/api/nodes/2/history", 200, "\"history\":[]"},
                                           RouteCase{"compare_nothing", "/api/compare", 404, "fewer than two"},
                                           RouteCase{"commands", "/api/commands", 200, "\"health-full\""},
                                           RouteCase{"report_none", "/reports/latest.html", 404, "no report yet"},
                                           RouteCase{"attention_none", "/api/attention", 200, "\"report\":false"},
                                           RouteCase{"dashboard", "/", 200, "<title>KelvraTools</title>"},
                                           RouteCase{"script", "/app.js", 200, "EventSource"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  const char* method;
  const char* path;
  std::string body;
  int token;  // 0 none, 1 right, 2 wrong
  int status;
  const char* says;  // in the answer; "" for nothing in particular
};

class WebBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(WebBadInput, IsRefusedWithItsStatus)
{
  CServedTool tool({"@small"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  auto client = tool.Client();
  const BadCase& c = GetParam();
  httplib::Headers headers;
  if (c.token == 1) headers = Bearer(tool.Token());
  if (c.token == 2) headers = Bearer(std::string(64, 'a'));
  auto res = std::string(c.method) == "GET" ? client->Get(c.path, headers)
                                            : client->Post(c.path, headers, c.body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, c.status) << res->body;
  EXPECT_NE(res->body.find(c.says), std::string::npos) << res->body;
  if (c.status == 401) {
    EXPECT_EQ(res->body, "{\"error\":\"unauthorized\"}");
  }
  // Nothing was started by a refused request.
  EXPECT_EQ(json::parse(client->Get("/api/status")->body)["command"], "");
}

const std::string HUGE_BODY = "{\"command\":\"health-full\",\"pad\":\"" + std::string(20000, 'x') + "\"}";

INSTANTIATE_TEST_SUITE_P(
    Api, WebBadInput,
    ::testing::Values(
        BadCase{"unknown_route", "GET", "/api/nothing", "", 0, 404, "not found"},
        BadCase{"unknown_post_route", "POST", "/api/nothing", "{}", 1, 404, "not found"},
        BadCase{"malformed_json", "POST", "/api/commands", "{\"command\": health", 1, 400, "malformed JSON"},
        BadCase{"not_an_object", "POST", "/api/commands", "[1,2]", 1, 400, "expected {"},
        BadCase{"too_large", "POST", "/api/commands", HUGE_BODY, 1, 413, ""},
        BadCase{"no_token", "POST", "/api/commands", "{\"command\":\"health-full\"}", 0, 401, ""},
        BadCase{"wrong_token", "POST", "/api/commands", "{\"command\":\"health-full\"}", 2, 401, ""},
        BadCase{"unknown_command", "POST", "/api/commands", "{\"command\":\"format-disk\"}", 1, 400,
                "Unknown command"},
        BadCase{"not_remote", "POST", "/api/commands", "{\"command\":\"set-default\"}", 1, 400, "not available"},
        BadCase{"file_argument", "POST", "/api/commands", "{\"command\":\"map\",\"args\":[\"/etc/x\"]}", 1, 400,
                "not available"},
        BadCase{"out_of_range", "POST", "/api/commands", "{\"command\":\"health-node\",\"args\":[233]}", 1, 400, ""},
        BadCase{"argument_not_a_number", "POST", "/api/commands", "{\"command\":\"health-node\",\"args\":[{}]}", 1,
                400, "numbers only"},
        BadCase{"word_as_argument", "POST", "/api/commands", "{\"command\":\"health-node\",\"args\":[\"x;rm\"]}", 1,
                400, ""},
        BadCase{"exclusion_unconfirmed", "POST", "/api/commands", "{\"command\":\"remove-node\"}", 1, 400, "confirm"},
        BadCase{"limit_not_a_number", "GET", "/api/runs?limit=ten", "", 0, 400, "limit"},
        BadCase{"node_out_of_range", "GET", "/api/nodes/0/history", "", 0, 404, "no node"},
        BadCase{"node_between_the_ranges", "GET", "/api/nodes/233/history", "", 0, 404, "no node 233"},
        BadCase{"node_above_long_range", "GET", "/api/nodes/4001/history", "", 0, 404, "no node 4001"},
        BadCase{"node_five_digits", "GET", "/api/nodes/10256/history", "", 0, 404, "not found"},
        BadCase{"run_id_not_a_number", "GET", "/api/runs/..%2Fetc", "", 0, 404, "not found"},
        BadCase{"compare_not_a_number", "GET", "/api/compare?a=1;DROP", "", 0, 400, "run ids"},
        BadCase{"report_by_path", "GET", "/reports/..%2Fweb-token", "", 0, 404, "not found"}),
    [](const auto& info) { return std::string(info.param.name); });

// The Long Range farm: the node list holds the LR nodes after the classic ones, with their
// 16-bit IDs and "longRange"; their history is asked by their own ID (never its low byte).
TEST(WebLongRange, NodesListedWithTheirIdsAndMarked)
{
  CServedTool tool({std::string("--simulate=") + TestNetworksDir() + "/lr-farm.json"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  auto client = tool.Client();
  auto res = client->Get("/api/nodes");
  ASSERT_TRUE(res);
  const json nodes = json::parse(res->body)["nodes"];
  std::vector<int> longRange;
  bool classicAfterLongRange = false;
  for (const json& node : nodes) {
    if (node.value("longRange", false)) {
      longRange.push_back(node["id"].get<int>());
      EXPECT_EQ(node["listening"].get<bool>(), node["id"] != 262) << node.dump();
    } else {
      classicAfterLongRange = classicAfterLongRange || !longRange.empty();
      EXPECT_LE(node["id"].get<int>(), 232) << node.dump();
    }
  }
  std::vector<int> expected;
  for (int id = 256; id <= 267; ++id) expected.push_back(id);
  EXPECT_EQ(longRange, expected) << res->body;
  EXPECT_FALSE(classicAfterLongRange) << res->body;

  res = client->Get("/api/nodes/300/history");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json::parse(res->body)["node"], 300) << "not node 44";
}

// After a full test of the farm the map serves the mesh and the star side by side, or either
// alone as the dashboard's switch asks; what needs attention holds the LR nodes below GREEN
// after the classic ones, and the LR node rows carry both directions' margins.
TEST(WebLongRange, MapAttentionAndNodeRowsAfterAFullTest)
{
  CServedTool tool({std::string("--simulate=") + TestNetworksDir() + "/lr-farm.json"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  auto client = tool.Client();
  CEventReader events(tool.Port());
  ASSERT_TRUE(events.WaitFor("status", "portLost", API_WAIT));
  auto started = PostCommand(*client, tool.Token(), R"({"command":"health-full"})");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 202) << started->body;
  ASSERT_TRUE(events.WaitFor("command", R"("state":"done")", API_WAIT));
  ASSERT_TRUE(events.WaitFor("report", "", API_WAIT));
  struct Case {
    const char* query;
    bool mesh, star;
  };
  for (const Case& c : {Case{"", true, true}, Case{"?view=both", true, true}, Case{"?view=classic", true, false},
                        Case{"?view=lr", false, true}, Case{"?view=bogus", true, true}}) {
    auto res = client->Get(std::string("/reports/map.svg") + c.query);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << c.query;
    EXPECT_EQ(res->body.find("id=\"node_006\"") != std::string::npos, c.mesh) << c.query;
    EXPECT_EQ(res->body.find("id=\"lr_0260\"") != std::string::npos, c.star) << c.query;
  }

  const json attention = json::parse(client->Get("/api/attention")->body);
  EXPECT_EQ(attention["tested"], 10 + 11) << "the classic nodes under test and the LR ones";
  std::vector<std::pair<int, std::string>> entries;  // node, category, in order
  size_t firstLongRange = 0;
  for (const json& group : attention["groups"])
    for (const json& node : group["nodes"]) {
      if (node.value("longRange", false) && firstLongRange == 0) firstLongRange = entries.size() + 1;
      EXPECT_EQ(node.value("longRange", false), node["node"].get<int>() >= 256) << node;
      entries.emplace_back(node["node"].get<int>(), node["category"].get<std::string>());
    }
  ASSERT_GT(firstLongRange, 1u) << attention.dump() << ": LR entries after the classic ones";
  const std::vector<std::pair<int, std::string>> longRange(entries.begin() + long(firstLongRange) - 1, entries.end());
  ASSERT_GE(longRange.size(), 3u) << attention.dump();
  EXPECT_EQ(longRange[0], std::make_pair(258, std::string("FAILED"))) << "the unplugged one first";
  for (int id : {260, 265})
    EXPECT_TRUE(std::any_of(longRange.begin(), longRange.end(), [&](const auto& n) { return n.first == id; }))
        << id << " missing: " << attention.dump();
  for (const json& group : attention["groups"])
    if (group["nodes"][0]["node"] == 260) {
      EXPECT_EQ(group["nodes"][0]["weakDirections"], json::array({"reverse margin 8 dB (the node hears us weakly)"}));
      EXPECT_NE(group["nodes"][0]["why"].get<std::string>().find("capped at 7"), std::string::npos) << group;
    }

  // Node rows: an LR node's margins where measured; none for the unplugged one nor a classic node.
  std::map<int, json> rows;
  const json listed = json::parse(client->Get("/api/nodes")->body);
  for (const json& node : listed["nodes"]) rows[node["id"].get<int>()] = node;
  EXPECT_EQ(rows[260]["forwardMarginDb"], 21) << rows[260];
  EXPECT_EQ(rows[260]["reverseMarginDb"], 8) << rows[260];
  EXPECT_EQ(rows[260]["nh"], 7) << rows[260];
  EXPECT_FALSE(rows[258].contains("forwardMarginDb") || rows[258].contains("reverseMarginDb")) << rows[258];
  EXPECT_FALSE(rows[5].contains("forwardMarginDb")) << rows[5];
}

// A full test driven and watched from the API: live progress and node changes, one command at
// a time, then the results, the reports, the history and a comparison read back.
TEST(WebFullTest, WatchedLiveThenReadBack)
{
  CServedTool tool({"@small", "--site", "North"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  auto client = tool.Client();
  const std::string token = tool.Token();
  CEventReader events(tool.Port());
  ASSERT_TRUE(events.WaitFor("status", "portLost", API_WAIT));

  auto started = PostCommand(*client, token, R"({"command":"health-full"})");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 202) << started->body;
  auto busy = PostCommand(*client, token, R"({"command":"ping-all"})");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 409);
  EXPECT_EQ(json::parse(busy->body)["running"], "health-full");

  ASSERT_TRUE(events.WaitFor("command", R"("state":"done")", API_WAIT));
  EXPECT_TRUE(events.WaitFor("progress", R"("nodes":2)", 0ms)) << "no node k of n seen";
  // The first test asks the nodes for their node information: a test runs meanwhile.
  EXPECT_TRUE(events.WaitFor("progress", R"("phase":"node-information")", 0ms));
  EXPECT_TRUE(events.WaitFor("progress", R"("testing":true,"text":"Health test: asking node 002)", 0ms));
  EXPECT_TRUE(events.WaitFor("node", R"("category":"GREEN")", 0ms));
  EXPECT_GT(events.Count("log"), 10u);

  const json nodes = json::parse(client->Get("/api/nodes")->body)["nodes"];
  for (const json& node : nodes)
    if (node["id"] == 2 || node["id"] == 3) {
      EXPECT_EQ(node["category"], "GREEN") << node;
      EXPECT_GE(node["nh"].get<int>(), 8) << node;
    }
  const json runs = json::parse(client->Get("/api/runs")->body)["runs"];
  ASSERT_EQ(runs.size(), 1u);
  const long long runId = runs[0]["id"];
  EXPECT_EQ(runs[0]["green"], 2);
  const json run = json::parse(client->Get("/api/runs/" + std::to_string(runId))->body);
  EXPECT_EQ(run["results"].size(), 2u);
  EXPECT_EQ(client->Get("/api/runs/" + std::to_string(runId) + "/report")->status, 200);
  EXPECT_EQ(json::parse(client->Get("/api/nodes/3/history")->body)["history"].size(), 1u);
  {
    std::string error;
    StoreConnection db = Store_Connect((tool.LogDir() / "kelvra.db").string(), true, error);
    ASSERT_TRUE(db.session) << error;
    const std::optional<StoredRun> stored = Store_FindRun(db, runId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->site, "North");  // --site reaches the store
  }

  for (const char* path :
       {"/reports/latest.txt", "/reports/latest.json", "/reports/latest.html", "/reports/map.svg"}) {
    auto res = client->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_GT(res->body.size(), 100u) << path;
  }
  // Two GREEN nodes: nothing needs attention.
  EXPECT_EQ(json::parse(client->Get("/api/attention")->body), json({{"tested", 2}, {"groups", json::array()}}));
  auto download = client->Get("/reports/latest.json?download=1");
  EXPECT_EQ(download->get_header_value("Content-Disposition"), "attachment; filename=\"health-report.json\"");
  EXPECT_NO_THROW(json::parse(download->body));

  // A second full test: the comparison of the two.
  ASSERT_EQ(PostCommand(*client, token, R"({"command":"health-full"})")->status, 202);
  ASSERT_TRUE(events.WaitFor("command", R"("state":"done")", API_WAIT, 2));
  ASSERT_TRUE(tool.Program().Simulator() != nullptr);
  auto compare = client->Get("/api/compare");
  ASSERT_EQ(compare->status, 200) << compare->body;
  const json diff = json::parse(compare->body);
  EXPECT_LT(diff["a"]["id"].get<long long>(), diff["b"]["id"].get<long long>());
  EXPECT_EQ(diff["nodes"].size(), 2u);
  EXPECT_FALSE(diff["lines"].empty());

  // A ping sweep in the runs: its own counts, not a health test's categories.
  ASSERT_EQ(PostCommand(*client, token, R"({"command":"ping-all"})")->status, 202);
  ASSERT_TRUE(events.WaitFor("command", R"("state":"done")", API_WAIT, 3));
  const json listed = json::parse(client->Get("/api/runs")->body)["runs"];
  bool pingSeen = false;
  for (const json& r : listed) {
    if (r["kind"] == "ping") {
      pingSeen = true;
      EXPECT_EQ(r["sweep"], json({{"nodes", 2}, {"answered", 2}, {"failed", 0}})) << r;
    } else if (r["kind"] == "health") {
      EXPECT_TRUE(r["sweep"].is_null()) << r;
    }
  }
  EXPECT_TRUE(pingSeen) << listed;
}

// Stop during a test: what was measured is written and the next command may start.
TEST(WebFullTest, StopEndsTheRunningTest)
{
  CServedTool tool({"--simulate"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  // Frames take their air time: the nodes after the second take seconds, not the milliseconds
  // of an instant radio, so the stop meets the test still running even on a loaded machine
  // (the stream gathers events before it writes them).
  ASSERT_EQ(tool.Program().Simulator()->Control("emulate radio on"), "radio emulation on");
  auto client = tool.Client();
  CEventReader events(tool.Port());
  ASSERT_EQ(PostCommand(*client, tool.Token(), R"({"command":"health-full"})")->status, 202);
  // Once the second node is under test (a stop at the very start is the engine's matter).
  ASSERT_TRUE(events.WaitFor("progress", R"("node":2,)", API_WAIT));
  auto stop = PostCommand(*client, tool.Token(), R"({"command":"stop"})");
  EXPECT_EQ(stop->status, 200);
  EXPECT_EQ(json::parse(stop->body)["message"], "stopping health-full");
  ASSERT_TRUE(events.WaitFor("command", R"("state":"done")", API_WAIT));
  auto text = client->Get("/reports/latest.txt");
  ASSERT_EQ(text->status, 200);
  EXPECT_NE(text->body.find("Test ended: stopped"), std::string::npos) << text->body << "\n--- program output:\n"
                                                                       << tool.Output();
  EXPECT_EQ(json::parse(client->Get("/api/status")->body)["command"], "");
}

// Inclusion: the page is told to ask for the node's button; the simulated node's button is
// pressed through the API while the inclusion waits, and the node joins the list.
TEST(WebInclusion, PromptThenButtonThenNewNode)
{
  CServedTool tool({"@small"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  auto client = tool.Client();
  CEventReader events(tool.Port());
  ASSERT_EQ(PostCommand(*client, tool.Token(), R"({"command":"add-node"})")->status, 202);
  ASSERT_TRUE(events.WaitFor("progress", R"("waitingForButton":true)", API_WAIT));
  auto press = PostCommand(*client, tool.Token(), R"({"command":"press-button","args":[4]})");
  EXPECT_EQ(press->status, 200) << press->body;
  ASSERT_TRUE(events.WaitFor("command", R"("ok":true,"state":"done")", API_WAIT));
  EXPECT_TRUE(events.WaitFor("node", R"("id":4)", 0ms));
  EXPECT_NE(client->Get("/api/nodes")->body.find(R"("id":4)"), std::string::npos);
}

// The stick goes away while browsers watch: the stream says so, the results stay readable and
// commands are refused.
TEST(WebPortLoss, ShownLiveAndEverythingStaysReadable)
{
  CServedTool tool({"@small"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  auto client = tool.Client();
  CEventReader events(tool.Port());
  ASSERT_TRUE(events.WaitFor("status", R"("portLost":false)", API_WAIT));
  tool.Program().Simulator()->Control("fault gone");
  ASSERT_TRUE(events.WaitFor("status", R"("portLost":true)", API_WAIT));
  EXPECT_FALSE(events.Ended());
  EXPECT_EQ(client->Get("/api/nodes")->status, 200);
  EXPECT_EQ(client->Get("/api/log")->status, 200);
  EXPECT_TRUE(json::parse(client->Get("/api/status")->body)["portLost"].get<bool>());
  auto refused = PostCommand(*client, tool.Token(), R"({"command":"health-full"})");
  EXPECT_EQ(refused->status, 409) << refused->body;
  EXPECT_NE(refused->body.find("disabled"), std::string::npos);
}

// Listening on another address: every request needs the token, by header or by the cookie the
// login form sets; nothing about the token leaks in a refusal.
TEST(WebAccess, OtherAddressNeedsTheToken)
{
  CServedTool tool({"@small", "--listen", "0.0.0.0:0"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  const std::string token = tool.Token();
  ASSERT_EQ(token.size(), 64u);
  struct stat info {};
  ASSERT_EQ(::stat((tool.LogDir() / "web-token").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(tool.Output().find(token), std::string::npos) << "the new token is printed once";

  auto client = tool.Client();
  for (const char* path : {"/api/nodes", "/api/events", "/reports/latest.txt", "/app.js", "/metrics",
                           "/runs/00000000-0000-4000-8000-000000000000"}) {
    auto res = client->Get(path);
    EXPECT_EQ(res->status, 401) << path;
    EXPECT_EQ(res->body.find(token.substr(0, 8)), std::string::npos);
  }
  EXPECT_EQ(client->Get("/api/nodes", Bearer(token))->status, 200);
  EXPECT_EQ(client->Get("/metrics", Bearer(token))->status, 200);
  std::string nearly = token;
  nearly.back() = nearly.back() == '0' ? '1' : '0';
  EXPECT_EQ(client->Get("/api/nodes", Bearer(nearly))->status, 401);
  auto page = client->Get("/");
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("name=\"token\""), std::string::npos) << "the login form";

  auto wrong = client->Post("/login", "token=nope", "application/x-www-form-urlencoded");
  EXPECT_EQ(wrong->status, 401);
  EXPECT_TRUE(wrong->get_header_value("Set-Cookie").empty());
  auto login = client->Post("/login", "token=" + token, "application/x-www-form-urlencoded");
  EXPECT_EQ(login->status, 303);
  const std::string cookie = login->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  const std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(client->Get("/api/nodes", {{"Cookie", "theme=dark; " + pair}})->status, 200);
  EXPECT_EQ(client->Get("/", {{"Cookie", pair}})->body.find("name=\"token\""), std::string::npos);
}

// The token made at the first start is read back at the next and not shown again; a token
// file others can read is refused.
TEST(WebAccess, TokenKeptAcrossStartsAndGuarded)
{
  std::string first, logDir;
  {
    CServedTool tool({"@small"}, "token_keep");
    ASSERT_TRUE(tool.Started()) << tool.Errors();
    first = tool.Token();
    logDir = tool.LogDir();
    std::filesystem::copy_file(tool.LogDir() / "web-token",
                               std::filesystem::temp_directory_path() / "kt_web_token_copy",
                               std::filesystem::copy_options::overwrite_existing);
  }
  const auto saved = std::filesystem::temp_directory_path() / "kt_web_token_copy";
  {
    std::filesystem::create_directories(logDir);
    std::filesystem::copy_file(saved, std::filesystem::path(logDir) / "web-token");
    ::chmod((std::filesystem::path(logDir) / "web-token").c_str(), 0600);
    CServedTool tool({"@small"}, "token_keep");
    ASSERT_TRUE(tool.Started()) << tool.Errors();
    EXPECT_EQ(tool.Token(), first);
    EXPECT_EQ(tool.Output().find(first), std::string::npos) << "shown only when made";
  }
  {
    std::filesystem::create_directories(logDir);
    std::filesystem::copy_file(saved, std::filesystem::path(logDir) / "web-token");
    ::chmod((std::filesystem::path(logDir) / "web-token").c_str(), 0644);
    CServedTool tool({"@small"}, "token_keep");
    EXPECT_FALSE(tool.Started());
    EXPECT_NE(tool.Errors().find("readable by others"), std::string::npos) << tool.Errors();
  }
  std::filesystem::remove(saved);
}

// On the loopback address the page gets the cookie it needs for its changes; a request naming
// another host (a rebound name) is refused; the request rate of an address is bounded.
TEST(WebAccess, LoopbackHostCheckedAndRateBounded)
{
  CServedTool tool({"@small"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  auto client = tool.Client();
  auto page = client->Get("/");
  const std::string cookie = page->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly; SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_EQ(client
                ->Post("/api/commands", {{"Cookie", cookie.substr(0, cookie.find(';'))}},
                       R"({"command":"node","args":[2]})", "application/json")
                ->status,
            202);
  EXPECT_EQ(client->Get("/api/nodes", {{"Host", "attacker.example:8080"}})->status, 403);
  EXPECT_EQ(client->Get("/api/nodes", {{"Host", "localhost:8080"}})->status, 200);

  // Eight clients at once, so that the requests outrun the refill however slowly each one
  // is answered on a busy machine (the burst is 400, the refill 100 a second).
  std::atomic<int> limited{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&tool, &limited] {
      auto own = tool.Client();
      for (int i = 0; i < 200 && limited.load() == 0; ++i) {
        auto res = own->Get("/api/status");
        if (res && res->status == 429) ++limited;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_GE(limited.load(), 1);
}

}  // namespace
