// The live stream: many browsers at once, one that stops reading, and the queue rule itself.
#include "tests/web/web_fixture.h"
#include "ui/web/web_events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
constexpr auto TEST_WAIT = 30s;

// A client that asks for the stream and then never reads (its receive buffer kept tiny).
class CStalledClient {
 public:
  explicit CStalledClient(int port)
  {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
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
  CStalledClient stalled(tool.Port());
  ASSERT_TRUE(stalled.Connected());
  std::vector<std::unique_ptr<CEventReader>> readers;
  for (int i = 0; i < 50; ++i) readers.push_back(std::make_unique<CEventReader>(tool.Port()));
  for (auto& reader : readers) ASSERT_TRUE(reader->WaitFor("status", "portLost", TEST_WAIT));

  auto client = tool.Client();
  auto started = client->Post("/api/commands", {{"Authorization", "Bearer " + tool.Token()}},
                              R"({"command":"health-full"})", "application/json");
  ASSERT_EQ(started->status, 202);
  for (auto& reader : readers) {
    EXPECT_TRUE(reader->WaitFor("command", R"("state":"done")", TEST_WAIT));
    EXPECT_TRUE(reader->WaitFor("node", R"("category":"GREEN")", 0ms));
  }
  const auto status = nlohmann::json::parse(client->Get("/api/status")->body);
  EXPECT_GE(status["streams"].get<int>(), 50);
}

TEST(WebEvents, AClientThatFallsBehindIsDroppedAndTheOthersGetEverything)
{
  CWebEvents events(4, 8);
  auto slow = events.Subscribe();
  auto fast = events.Subscribe();
  std::vector<WebEventPtr> batch;
  for (int i = 0; i < 10; ++i) {
    events.Publish("log", std::to_string(i));
    if (i % 3 == 2) {
      ASSERT_TRUE(fast->Take(batch, 0ms));
      EXPECT_EQ(batch.back()->data, std::to_string(i));
    }
  }
  EXPECT_FALSE(slow->Take(batch, 0ms)) << "dropped at its fifth unread event";
  EXPECT_TRUE(slow->Dropped());
  EXPECT_EQ(events.ClientCount(), 1u);
  EXPECT_EQ(events.DroppedCount(), 1u);
  ASSERT_TRUE(fast->Take(batch, 0ms));
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]->data, "9");
}

TEST(WebEvents, BoundedClientsAndCloseEndsEveryStream)
{
  CWebEvents events(4, 2);
  auto a = events.Subscribe();
  auto b = events.Subscribe();
  EXPECT_EQ(events.Subscribe(), nullptr) << "no more than the bound";
  events.Unsubscribe(b);
  auto c = events.Subscribe();
  ASSERT_NE(c, nullptr);
  std::vector<WebEventPtr> batch;
  EXPECT_TRUE(a->Take(batch, 0ms));
  EXPECT_TRUE(batch.empty()) << "a quiet wait is not an end";
  // A reader blocked in Take wakes when the stream closes.
  std::thread reader([&] { EXPECT_FALSE(a->Take(batch, 30s)); });
  events.Close();
  reader.join();
  EXPECT_FALSE(c->Take(batch, 0ms));
  EXPECT_EQ(events.Subscribe(), nullptr);
}

}  // namespace
