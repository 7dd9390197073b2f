// The live stream: many browsers at once, one that stops reading, and the queue rule itself.
#include "tests/web/web_fixture.h"
#include "ui/web/web_events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace {

using namespace std::chrono_literals;
constexpr auto STREAM_WAIT = 30s;

// A client that asks for the stream and then never reads (its receive buffer kept tiny).
class CStalledClient {
 public:
  // Opens a TCP connection to the loopback port, asks for the event stream and then never reads.
  // Connected() is true only if both the connect and a single send of the whole request succeeded.
  explicit CStalledClient(int port)
  {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, so the small receive buffer already applies when the connection's window
    // is offered to the server, and the server's sends fill it after a few events.
    int small = 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    connected_ = connected_ && ::send(fd_, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
  }
  // Closing the socket is the only moment the server sees this client go away.
  ~CStalledClient() { ::close(fd_); }
  bool Connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Fifty browsers watch a full test while one more stops reading: the test runs to its end, and
// every reading browser sees it end.
TEST(WebStream, FiftyWatchersAndOneStalledClientDoNotHoldUpTheTest)
{
  CServedTool tool({"@small"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  // Subscribed before the readers and the command, so the stalled stream is open for the whole
  // test.
  CStalledClient stalled(tool.Port());
  ASSERT_TRUE(stalled.Connected());
  std::vector<std::unique_ptr<CEventReader>> readers;
  for (int i = 0; i < 50; ++i) readers.push_back(std::make_unique<CEventReader>(tool.Port()));
  // Every reader has seen the first status event before the command is posted, so each is
  // subscribed for the whole run and misses none of its events.
  for (auto& reader : readers) ASSERT_TRUE(reader->WaitFor("status", "portLost", STREAM_WAIT));

  auto client = tool.Client();
  auto started = client->Post("/api/commands", {{"Authorization", "Bearer " + tool.Token()}},
                              R"({"command":"health-full"})", "application/json");
  ASSERT_EQ(started->status, 202);
  for (auto& reader : readers) {
    // The wait for done comes first; the GREEN row must then already have arrived, which the zero
    // timeout checks without waiting further.
    EXPECT_TRUE(reader->WaitFor("command", R"("state":"done")", STREAM_WAIT));
    EXPECT_TRUE(reader->WaitFor("node", R"("category":"GREEN")", 0ms));
  }
  const auto status = nlohmann::json::parse(client->Get("/api/status")->body);
  // At least 50, not exactly 51: the stalled client may already have been dropped by then, while
  // the 50 readers must still be counted.
  EXPECT_GE(status["streams"].get<int>(), 50);
}

TEST(WebEvents, AClientThatFallsBehindIsDroppedAndTheOthersGetEverything)
{
  // The first bound is the number of events that may wait for one client (the message below names
  // four); the second is the number of clients (the next test's third Subscribe with a bound of 2
  // gets null).
  CWebEvents events(4, 8);
  auto slow = events.Subscribe();
  auto fast = events.Subscribe();
  std::vector<WebBatchPtr> batches;
  std::vector<std::string> seen;
  // The fast client takes after events 2, 5 and 8, so at most three events ever wait for it. The
  // slow client never takes, so the fifth event (i = 4) puts it over the bound of four.
  for (int i = 0; i < 10; ++i) {
    events.Publish("log", std::to_string(i));
    if (i % 3 == 2) {
      ASSERT_TRUE(fast->Take(batches, 0ms));
      for (const auto& batch : batches)
        for (const WebEvent& event : batch->Events()) seen.push_back(event.data);
    }
  }
  // Take returns false for a client that was dropped, even with events still pending.
  EXPECT_FALSE(slow->Take(batches, 0ms)) << "dropped once more than four events waited for it";
  EXPECT_TRUE(slow->Dropped());
  // A dropped client no longer counts toward ClientCount; it counts once in DroppedCount.
  EXPECT_EQ(events.ClientCount(), 1u);
  EXPECT_EQ(events.DroppedCount(), 1u);
  ASSERT_TRUE(fast->Take(batches, 0ms));
  // Only "9" was published after the last take at i = 8, so one batch holds it.
  ASSERT_EQ(batches.size(), 1u);
  for (const WebEvent& event : batches[0]->Events()) seen.push_back(event.data);
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  // A client that subscribes while a batch is open gets only what comes after it.
  events.Publish("log", "10");
  // "10" is already in the open batch, yet the late client's batch starts with "11".
  auto late = events.Subscribe();
  events.Publish("log", "11");
  ASSERT_TRUE(late->Take(batches, 0ms));
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0]->Events().size(), 1u);
  EXPECT_EQ(batches[0]->Events()[0].data, "11");
}

TEST(WebEvents, BoundedClientsAndCloseEndsEveryStream)
{
  CWebEvents events(4, 2);
  auto a = events.Subscribe();
  auto b = events.Subscribe();
  // Subscribe returns nullptr rather than failing once the client bound is reached.
  EXPECT_EQ(events.Subscribe(), nullptr) << "no more than the bound";
  // Unsubscribe frees the slot for the next Subscribe.
  events.Unsubscribe(b);
  auto c = events.Subscribe();
  ASSERT_NE(c, nullptr);
  std::vector<WebBatchPtr> batch;
  // Take with nothing waiting returns true with an empty vector. Only false means the stream
  // ended.
  EXPECT_TRUE(a->Take(batch, 0ms));
  EXPECT_TRUE(batch.empty()) << "a quiet wait is not an end";
  // A reader blocked in Take wakes when the stream closes.
  std::thread reader([&] { EXPECT_FALSE(a->Take(batch, 30s)); });
  events.Close();
  reader.join();
  EXPECT_FALSE(c->Take(batch, 0ms));
  // Once closed, the stream accepts no more subscribers.
  EXPECT_EQ(events.Subscribe(), nullptr);
}

// An event with a key replaces the earlier event of the same key in the batch. An empty key keeps
// every event.
struct PublishStep {
  const char* type;  // "line": a log line
  const char* data;
  const char* key;
};

struct GatherCase {
  const char* name;
  std::vector<PublishStep> steps;
  // Each event's id is its position in the publish order, starting at 1.
  const char* wire;  // the gathered form of the one batch they make
};

// Makes gtest print a failing case by its name instead of by the bytes of the struct.
void PrintTo(const GatherCase& c, std::ostream* out) { *out << c.name; }

class WebGathered : public ::testing::TestWithParam<GatherCase> {};

TEST_P(WebGathered, EveryLineInOrderAndTheLastOfEachState)
{
  // Default bounds, which are large enough for the few events of each case.
  CWebEvents events;
  auto client = events.Subscribe();
  for (const PublishStep& step : GetParam().steps) {
    if (std::string(step.type) == "line")
      events.PublishLine(step.data);
    else
      events.Publish(step.type, step.data, step.key);
  }
  std::vector<WebBatchPtr> batches;
  // No Take happens between the publishes, so all steps land in one batch.
  ASSERT_TRUE(client->Take(batches, 0ms));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]->Wire(WebStreamForm::Gathered), GetParam().wire);
  EXPECT_EQ(batches[0]->Events().size(), GetParam().steps.size()) << "the batch itself keeps every event";
}

// Consecutive lines become one "logs" event carrying the id of the run's last line. A replaced
// keyed event drops out and no longer splits the lines around it. For example, progress 1, a,
// progress 2, b, c gives logs [a] with id 2, progress with id 3, then logs [b,c] with id 5. The
// "nodes" list also replaces earlier rows keyed "nodes:N".
INSTANTIATE_TEST_SUITE_P(
    Batch, WebGathered,
    ::testing::Values(
        GatherCase{"LinesInOneEvent",
                   {{"line", "a", ""}, {"line", "b \"quoted\"", ""}, {"line", "c", ""}},
                   "id: 3\nevent: logs\ndata: {\"lines\":[\"a\",\"b \\\"quoted\\\"\",\"c\"]}\n\n"},
        GatherCase{"ProgressKeepsItsLastAndLinesStayInOrderAroundIt",
                   {{"progress", "{\"node\":1}", "progress"},
                    {"line", "a", ""},
                    {"progress", "{\"node\":2}", "progress"},
                    {"line", "b", ""},
                    {"line", "c", ""}},
                   "id: 2\nevent: logs\ndata: {\"lines\":[\"a\"]}\n\n"
                   "id: 3\nevent: progress\ndata: {\"node\":2}\n\n"
                   "id: 5\nevent: logs\ndata: {\"lines\":[\"b\",\"c\"]}\n\n"},
        GatherCase{"ReplacedStatesDoNotSplitLines",
                   {{"line", "a", ""},
                    {"status", "{\"s\":1}", "status"},
                    {"line", "b", ""},
                    {"status", "{\"s\":2}", "status"}},
                   "id: 3\nevent: logs\ndata: {\"lines\":[\"a\",\"b\"]}\n\n"
                   "id: 4\nevent: status\ndata: {\"s\":2}\n\n"},
        GatherCase{"EachNodeKeepsItsLastRow",
                   {{"node", "{\"id\":5,\"nh\":3}", "nodes:5"},
                    {"node", "{\"id\":6,\"nh\":9}", "nodes:6"},
                    {"node", "{\"id\":5,\"nh\":8}", "nodes:5"},
                    {"node", "{\"id\":50}", "nodes:50"}},
                   "id: 2\nevent: node\ndata: {\"id\":6,\"nh\":9}\n\n"
                   "id: 3\nevent: node\ndata: {\"id\":5,\"nh\":8}\n\n"
                   "id: 4\nevent: node\ndata: {\"id\":50}\n\n"},
        GatherCase{"TheListReplacesTheRowsBeforeIt",
                   {{"node", "{\"id\":5}", "nodes:5"},
                    {"nodes", "{\"nodes\":[]}", "nodes"},
                    {"node", "{\"id\":7}", "nodes:7"},
                    {"node-removed", "{\"id\":7}", "nodes:7"}},
                   "id: 2\nevent: nodes\ndata: {\"nodes\":[]}\n\n"
                   "id: 4\nevent: node-removed\ndata: {\"id\":7}\n\n"},
        GatherCase{"CommandsAllStay",
                   {{"command", "{\"state\":\"running\"}", ""}, {"command", "{\"state\":\"done\"}", ""}},
                   "id: 1\nevent: command\ndata: {\"state\":\"running\"}\n\n"
                   "id: 2\nevent: command\ndata: {\"state\":\"done\"}\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A full test read on both forms of the stream at once: the gathered one carries the same log
// lines in the same order and ends in the same node rows as the one with an event per change.
TEST(WebStream, GatheredStreamLosesNoLineAndEndsInTheSameState)
{
  CServedTool tool({"@small"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  CEventReader each(tool.Port());
  // Reads the same stream with batched=1, which the checks below show arrives in the gathered
  // form.
  CEventReader gathered(tool.Port(), "", "/api/events?batched=1");
  ASSERT_TRUE(each.WaitFor("status", "portLost", STREAM_WAIT));
  ASSERT_TRUE(gathered.WaitFor("status", "portLost", STREAM_WAIT));
  auto client = tool.Client();
  ASSERT_EQ(client
                ->Post("/api/commands", {{"Authorization", "Bearer " + tool.Token()}}, R"({"command":"health-full"})",
                       "application/json")
                ->status,
            202);
  ASSERT_TRUE(each.WaitFor("command", R"("state":"done")", STREAM_WAIT));
  ASSERT_TRUE(gathered.WaitFor("command", R"("state":"done")", STREAM_WAIT));

  struct Seen {
    std::vector<std::string> lines;
    std::map<int, std::string> rows;  // node id: its last row
    size_t events = 0;
  };
  // From the command's start to its end.
  auto read = [](const CEventReader& reader) {
    Seen seen;
    bool running = false;
    for (const auto& [type, data] : reader.Events()) {
      const bool command = type == "command";
      if (command && data.find(R"("state":"running")") != std::string::npos) running = true;
      if (!running) continue;
      ++seen.events;
      const auto json = nlohmann::json::parse(data);
      if (type == "log") seen.lines.push_back(json["text"]);
      if (type == "logs")
        for (const auto& line : json["lines"]) seen.lines.push_back(line);
      if (type == "nodes") {
        // A full list replaces every row seen before, the same rule the gathered form applies.
        seen.rows.clear();
        for (const auto& row : json["nodes"]) seen.rows[row["id"]] = row.dump();
      }
      if (type == "node") seen.rows[json["id"]] = json.dump();
      // get<int> is needed because erase takes the map's key type, not a JSON value.
      if (type == "node-removed") seen.rows.erase(json["id"].get<int>());
      if (command && data.find(R"("state":"done")") != std::string::npos) break;
    }
    return seen;
  };
  const Seen one = read(each), batched = read(gathered);
  EXPECT_GT(one.lines.size(), 10u);
  EXPECT_EQ(batched.lines, one.lines);
  EXPECT_EQ(batched.rows, one.rows);
  EXPECT_EQ(batched.rows.count(2), 1u);
  // Gathering must merge or replace something during a full test, so the gathered reader sees
  // fewer events.
  EXPECT_LT(batched.events, one.events);
  // The gathered form carries log lines only inside "logs" events.
  EXPECT_EQ(gathered.Count("log"), 0u);
}

}  // namespace
