// The web front end against a hostile client on the same machine: raw requests over loopback
// with Host names, origins and content types a browser of another page would send.
#include "tests/web/web_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string Request(const std::string& method, const std::string& path, const std::string& headers,
                    const std::string& body = "")
{
  std::string text = method + " " + path + " HTTP/1.1\r\n" + headers + "Connection: close\r\n";
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// The session value the page's cookie carries ("name=value").
std::string PageCookie(int port)
{
  const std::string answer =
      RawExchange(port, Request("GET", "/", "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"));
  const std::string cookie = RawHeader(answer, "Set-Cookie");
  return cookie.substr(0, cookie.find(';'));
}

bool LogHas(CServedTool& tool, const std::string& text)
{
  auto res = tool.Client()->Get("/api/log?last=1000");
  return res && res->body.find(text) != std::string::npos;
}

struct HostCase {
  const char* name;
  std::string hostHeader;  // "PORT" is replaced by the server's port; "" sends none
  int status;
};

class WebHostHeader : public ::testing::TestWithParam<HostCase> {};

// On loopback only the three loopback names reach the server; a name that merely starts like
// one (DNS rebinding) gets neither the page, nor the cookie, nor a command.
TEST_P(WebHostHeader, OnlyLoopbackNamesReachTheServer)
{
  CServedTool tool({"@small"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  const HostCase& c = GetParam();
  std::string host = c.hostHeader;
  if (const size_t at = host.find("PORT"); at != std::string::npos) host.replace(at, 4, std::to_string(tool.Port()));
  const std::string headers = c.hostHeader.empty() ? "" : "Host: " + host + "\r\n";

  const std::string page = RawExchange(tool.Port(), Request("GET", "/", headers));
  EXPECT_EQ(RawStatus(page), c.status) << page.substr(0, 200);
  if (c.status != 200) {
    EXPECT_EQ(RawHeader(page, "Set-Cookie"), "") << "no session for a foreign name";
    const std::string cookie = PageCookie(tool.Port());
    const std::string posted =
        RawExchange(tool.Port(), Request("POST", "/api/commands",
                                         headers + "Cookie: " + cookie + "\r\nContent-Type: application/json\r\n",
                                         R"({"command":"ping-all"})"));
    EXPECT_EQ(RawStatus(posted), 403) << posted;
    EXPECT_EQ(json::parse(tool.Client()->Get("/api/status")->body)["command"], "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, WebHostHeader,
    ::testing::Values(HostCase{"address_with_port", "127.0.0.1:PORT", 200}, HostCase{"localhost", "localhost", 200},
                      HostCase{"localhost_upper_case", "LocalHost:PORT", 200}, HostCase{"ipv6", "[::1]:PORT", 200},
                      HostCase{"rebound_name", "127.0.0.1.evil.example:PORT", 403},
                      HostCase{"localhost_prefix", "localhost.evil.example", 403},
                      HostCase{"other_loopback_address", "127.0.0.2:PORT", 403},
                      HostCase{"foreign", "evil.example:PORT", 403},
                      HostCase{"port_not_a_number", "127.0.0.1:8x", 403}, HostCase{"no_host", "", 403},
                      HostCase{"two_hosts", "127.0.0.1\r\nHost: evil.example", 403}),
    [](const auto& info) { return std::string(info.param.name); });

class WebHostOffLoopback : public ::testing::TestWithParam<HostCase> {};

// Off loopback the Host header names the address the client reached or a configured name.
TEST_P(WebHostOffLoopback, AddressOrConfiguredName)
{
  CServedTool tool({"@small", "--listen", "0.0.0.0:0", "--host-name", "Box.Lan"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  std::string host = GetParam().hostHeader;
  if (const size_t at = host.find("PORT"); at != std::string::npos) host.replace(at, 4, std::to_string(tool.Port()));
  const std::string answer =
      RawExchange(tool.Port(), Request("GET", "/api/status",
                                       "Host: " + host + "\r\nAuthorization: Bearer " + tool.Token() + "\r\n"));
  EXPECT_EQ(RawStatus(answer), GetParam().status) << answer.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Listening, WebHostOffLoopback,
                         ::testing::Values(HostCase{"reached_address", "127.0.0.1:PORT", 200},
                                           HostCase{"configured_name", "box.lan:PORT", 200},
                                           HostCase{"configured_name_other_case", "BOX.LAN", 200},
                                           HostCase{"other_name", "evil.example:PORT", 403},
                                           HostCase{"other_address", "10.9.8.7:PORT", 403}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OriginCase {
  const char* name;
  std::string headers;  // besides Host and the cookie; "PORT": the server's port
  int status;
};

class WebCrossOrigin : public ::testing::TestWithParam<OriginCase> {};

// A change carries JSON and comes from this server's own origin (or from a program that sends
// no Origin): a page of another port or site holding the cookie changes nothing.
TEST_P(WebCrossOrigin, ChangesOnlyFromTheOwnOrigin)
{
  CServedTool tool({"@small"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  const OriginCase& c = GetParam();
  std::string extra = c.headers;
  for (size_t at; (at = extra.find("PORT")) != std::string::npos;) extra.replace(at, 4, std::to_string(tool.Port()));
  const std::string cookie = PageCookie(tool.Port());
  ASSERT_FALSE(cookie.empty());
  CEventReader events(tool.Port());
  ASSERT_TRUE(events.WaitFor("status", "portLost", 30s));
  const std::string answer =
      RawExchange(tool.Port(),
                  Request("POST", "/api/commands",
                          "Host: 127.0.0.1:" + std::to_string(tool.Port()) + "\r\nCookie: " + cookie + "\r\n" + extra,
                          R"({"command":"set-maintenance-period","args":[4321]})"));
  EXPECT_EQ(RawStatus(answer), c.status) << answer;
  if (c.status >= 400) {
    EXPECT_FALSE(LogHas(tool, "4321"));
  } else {
    EXPECT_TRUE(events.WaitFor("log", "4321", 30s));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, WebCrossOrigin,
    ::testing::Values(
        OriginCase{"own_page",
                   "Origin: http://127.0.0.1:PORT\r\nSec-Fetch-Site: same-origin\r\n"
                   "Content-Type: application/json\r\n",
                   202},
        OriginCase{"program_without_origin", "Content-Type: application/json; charset=utf-8\r\n", 202},
        OriginCase{"other_port_text_plain", "Origin: http://127.0.0.1:1\r\nContent-Type: text/plain\r\n", 403},
        OriginCase{"other_port_json", "Origin: http://127.0.0.1:1\r\nContent-Type: application/json\r\n", 403},
        OriginCase{"null_origin", "Origin: null\r\nContent-Type: application/json\r\n", 403},
        OriginCase{"same_site_fetch", "Sec-Fetch-Site: same-site\r\nContent-Type: application/json\r\n", 403},
        OriginCase{"cross_site_fetch", "Sec-Fetch-Site: cross-site\r\nContent-Type: application/json\r\n", 403},
        OriginCase{"text_plain_without_origin", "Content-Type: text/plain\r\n", 415},
        OriginCase{"form_without_origin", "Content-Type: application/x-www-form-urlencoded\r\n", 415},
        OriginCase{"no_content_type", "", 415}),
    [](const auto& info) { return std::string(info.param.name); });

// The cookie holds a session, not the token: the token itself is no cookie, a session ends at
// logout, and a session made by one server is unknown to the next.
TEST(WebSession, CookieIsASessionNotTheToken)
{
  CServedTool tool({"@small"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  const std::string port = std::to_string(tool.Port());
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  const std::string cookie = PageCookie(tool.Port());
  ASSERT_EQ(cookie.rfind("kt_session=", 0), 0u) << cookie;
  EXPECT_EQ(cookie.find(tool.Token()), std::string::npos);
  auto post = [&](const std::string& cookieHeader) {
    return RawStatus(
        RawExchange(tool.Port(), Request("POST", "/api/commands",
                                         host + "Cookie: " + cookieHeader + "\r\nContent-Type: application/json\r\n",
                                         R"({"command":"node","args":[2]})")));
  };
  EXPECT_EQ(post("kt_token=" + tool.Token()), 401);
  EXPECT_EQ(post("kt_session=" + tool.Token()), 401);
  EXPECT_EQ(post(cookie), 202);
  const std::string logout =
      RawExchange(tool.Port(), Request("POST", "/logout", host + "Cookie: " + cookie + "\r\n"));
  EXPECT_EQ(RawStatus(logout), 303) << logout;
  EXPECT_EQ(post(cookie), 401) << "the session ended";
}

// Connections that send their head a line at a time, from a few loopback addresses other than
// the well-behaved client's; a thread of the test sends the next line to each every `every`.
class CSlowCrowd {
 public:
  CSlowCrowd(int port, int count, std::chrono::milliseconds every) : every_(every)
  {
    for (int i = 0; i < count; ++i) {
      const int fd = RawConnect(port, "127.0.0." + std::to_string(2 + i % 4));
      if (fd < 0) continue;
      const std::string start = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      if (::send(fd, start.data(), start.size(), MSG_NOSIGNAL) > 0) fds_.push_back(fd);
    }
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> guard(lock_);
      while (!stop_ && !wake_.wait_for(guard, every_, [this] { return stop_; }))
        for (int fd : fds_) ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
    });
  }
  ~CSlowCrowd()
  {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  size_t Connected() const { return fds_.size(); }

 private:
  std::chrono::milliseconds every_;
  std::vector<int> fds_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// Slow heads hold no server thread: with more of them than the server has threads, each
// sending a line well within any read timeout, a well-behaved client is answered.
TEST(WebSlowClients, SlowHeadsDoNotStarveOthers)
{
  CServedTool tool({"@small"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  CSlowCrowd crowd(tool.Port(), 200, 1s);
  ASSERT_EQ(crowd.Connected(), 200u);
  for (int probe = 0; probe < 5; ++probe) {
    auto res = tool.Client()->Get("/api/status");
    ASSERT_TRUE(res) << "probe " << probe << " not answered";
    EXPECT_EQ(res->status, 200);
  }
}

// A head that never ends is answered 408 and closed once its deadline passed.
TEST(WebSlowClients, EndlessHeadEndsAtItsDeadline)
{
  WebGateLimits limits;
  limits.headDeadline = 300ms;
  CServedTool tool({"@small"}, "", &limits);
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  const int fd = RawConnect(tool.Port());
  ASSERT_GE(fd, 0);
  std::string answer;
  const std::string start = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
  for (int line = 0; line < 100; ++line) {  // a line every 50 ms: 5 s in all, far beyond the deadline
    ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, 50) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(RawStatus(answer), 408) << answer;
}

struct OversizeCase {
  const char* name;
  std::string head;  // between the request line and the Host header
  std::string path;
  int status;
};

class WebOversizedHead : public ::testing::TestWithParam<OversizeCase> {};

// Heads beyond the size or line bound are answered 431 before they are kept; a head within
// both is served.
TEST_P(WebOversizedHead, RefusedWith431)
{
  CServedTool tool({"@small"});
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  const OversizeCase& c = GetParam();
  const std::string answer = RawExchange(
      tool.Port(), "GET " + c.path + " HTTP/1.1\r\n" + c.head + "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(RawStatus(answer), c.status) << answer.substr(0, 300);
  EXPECT_EQ(tool.Client()->Get("/api/status")->status, 200);
}

std::string Lines(int count, size_t size)
{
  std::string text;
  for (int i = 0; i < count; ++i) text += "X-" + std::to_string(i) + ": " + std::string(size, 'v') + "\r\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, WebOversizedHead,
    ::testing::Values(OversizeCase{"within_bounds", Lines(50, 100), "/api/status", 200},
                      OversizeCase{"one_long_line", Lines(1, 40000), "/api/status", 431},
                      OversizeCase{"many_short_lines", Lines(300, 2), "/api/status", 431},
                      OversizeCase{"long_request_line", "", "/api/status?x=" + std::string(40000, 'a'), 431},
                      OversizeCase{"just_too_big", Lines(16, 1024), "/api/status", 431}),
    [](const auto& info) { return std::string(info.param.name); });

struct CapCase {
  const char* name;
  size_t perAddress, total;
  int holders;  // idle connections held from 127.0.0.9
  const char* probeFrom;
  int status;  // of the probe
};

class WebConnectionCaps : public ::testing::TestWithParam<CapCase> {};

// Connections are capped per address and in all; one more is answered 503 and closed, while
// another address is still served below the total.
TEST_P(WebConnectionCaps, OneMoreIsRefused)
{
  const CapCase& c = GetParam();
  WebGateLimits limits;
  limits.perAddressMax = c.perAddress;
  limits.totalMax = c.total;
  CServedTool tool({"@small"}, "", &limits);
  ASSERT_TRUE(tool.Started()) << tool.Errors();
  std::vector<int> held;
  for (int i = 0; i < c.holders; ++i) held.push_back(RawConnect(tool.Port(), "127.0.0.9"));
  // Connections are accepted in the order they came: the held ones are counted before the probe.
  const std::string answer =
      RawExchange(tool.Port(), Request("GET", "/api/status", "Host: 127.0.0.1\r\n"), 10s, c.probeFrom);
  EXPECT_EQ(RawStatus(answer), c.status) << answer;
  for (int fd : held) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Loopback, WebConnectionCaps,
                         ::testing::Values(CapCase{"per_address_reached", 4, 100, 4, "127.0.0.9", 503},
                                           CapCase{"other_address_served", 4, 100, 4, "127.0.0.1", 200},
                                           CapCase{"total_reached", 100, 6, 6, "127.0.0.1", 503},
                                           CapCase{"below_both", 8, 100, 4, "127.0.0.9", 200}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Plant { FifoAtToken, LinkAtToken, FolderAtToken, FifoAsNetworkFile };

struct PlantedCase {
  const char* name;
  Plant plant;
  const char* says;
};

class WebPlantedFiles : public ::testing::TestWithParam<PlantedCase> {};

// What is planted at the token's name or given as the network file ends the start with a
// message at once: a FIFO is never waited on, a link never followed.
TEST_P(WebPlantedFiles, StartEndsWithAMessage)
{
  const PlantedCase& c = GetParam();
  const std::string name = std::string("planted_") + c.name;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kt_web_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path token = folder / "web-token";
  const std::filesystem::path fifo = folder / "network.json";
  std::vector<std::string> words = {"@small"};
  switch (c.plant) {
    case Plant::FifoAtToken: ASSERT_EQ(::mkfifo(token.c_str(), 0600), 0); break;
    case Plant::LinkAtToken:
      std::ofstream(folder / "elsewhere") << std::string(64, 'a') << "\n";
      ::chmod((folder / "elsewhere").c_str(), 0600);
      std::filesystem::create_symlink(folder / "elsewhere", token);
      break;
    case Plant::FolderAtToken: std::filesystem::create_directories(token); break;
    case Plant::FifoAsNetworkFile:
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      words = {"--simulate=" + fifo.string()};
      break;
  }
  CServedTool tool(words, name);
  EXPECT_FALSE(tool.Started());
  EXPECT_NE(tool.Errors().find(c.says), std::string::npos) << tool.Errors();
}

INSTANTIATE_TEST_SUITE_P(
    Serve, WebPlantedFiles,
    ::testing::Values(
        PlantedCase{"fifo_at_token", Plant::FifoAtToken, "web-token: not a regular file"},
        PlantedCase{"link_at_token", Plant::LinkAtToken, "web-token: Too many levels of symbolic links"},
        PlantedCase{"folder_at_token", Plant::FolderAtToken, "web-token: not a regular file"},
        PlantedCase{"fifo_as_network_file", Plant::FifoAsNetworkFile, "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
