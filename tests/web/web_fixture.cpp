/*
 * Helpers for the web tests: they write a small simulated network file, run the serve program
 * in-process in its own log folder, exchange raw HTTP over TCP where a client library would hide
 * details, and read the server-sent event stream on a background thread. CServedTool builds a
 * command line from the test's words, parses it and starts the program only if parsing succeeded;
 * its destructor finishes the program and then removes the folder. In CEventReader, the stream
 * thread hands each chunk to Take, which splits complete blocks into events. WaitFor, WaitEnded
 * and the counters read those events under the same mutex and wake on one condition variable.
 */
#include "tests/web/web_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

std::string WriteSmallNetwork(const fs::path& directory)
{
  const fs::path path = directory / "small.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is returned.
  std::ofstream(path) << R"({"controller": {"homeId": "C0FFEE05", "nodeId": 1, "sucNodeId": 1, "libraryType": 1,
  "version": "Z-Wave 4.05", "serialApiVersion": 5, "appVersion": 5, "appRevision": 3},
 "nodes": [
  {"id": 2, "name": "Switch A", "basic": 4, "generic": "0x10", "specific": 1, "commandClasses": ["0x25", "0x72", "0x73", "0x86"]},
  {"id": 3, "name": "Switch B", "basic": 4, "generic": "0x10", "specific": 1, "commandClasses": ["0x25", "0x72", "0x73", "0x86"]},
  {"id": 4, "name": "New plug", "member": false, "basic": 4, "generic": "0x10", "specific": 1, "commandClasses": ["0x25", "0x72", "0x86"]}],
 "links": [{"a": 1, "b": 2, "margin": 20}, {"a": 1, "b": 3, "margin": 20}, {"a": 2, "b": 3, "margin": 20}, {"a": 1, "b": 4, "margin": 20}]})";
  return path.string();
}

CServedTool::CServedTool(std::vector<std::string> words, const std::string& logDirName, const WebGateLimits* limits)
    : program_(out_, err_)
{
  if (limits != nullptr) program_.SetGateLimits(*limits);
  // An empty name falls back to the running test's name, so this relies on being constructed while
  // a gtest test is running.
  const std::string name =
      logDirName.empty() ? ::testing::UnitTest::GetInstance()->current_test_info()->name() : logDirName;
  // The process id keeps parallel test processes apart; two tools in one test share a folder
  // unless they are given distinct names.
  logDir_ = fs::temp_directory_path() / ("kt_web_" + std::to_string(::getpid()) + "_" + name);
  fs::create_directories(logDir_);
  for (std::string& word : words)
    if (word == "@small") word = "--simulate=" + WriteSmallNetwork(logDir_);
  // This detects only a separate "--listen" word. Port 0 lets the system pick a free port, which
  // is read back later through Port().
  if (std::find(words.begin(), words.end(), "--listen") == words.end())
    words.insert(words.end(), {"--listen", "127.0.0.1:0"});
  // The program name and subcommand go first, as argv expects. The argv pointers below point into
  // words, which outlives ParseCommandLine.
  words.insert(words.begin(), {"kelvratools", "serve", "--log-dir", logDir_.string()});
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  const CommandLineOptions options = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  started_ = options.error.empty() && program_.Start(options);
}

CServedTool::~CServedTool()
{
  // The program is finished before the folder is removed, so nothing is still writing there. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  program_.Finish();
  std::error_code ignored;
  fs::remove_all(logDir_, ignored);
}

std::unique_ptr<httplib::Client> CServedTool::Client() const
{
  auto client = std::make_unique<httplib::Client>("127.0.0.1", Port());
  client->set_connection_timeout(2);
  client->set_read_timeout(5);
  return client;
}

std::string CServedTool::Token() const
{
  // Reads the first whitespace-separated word of the token file the program wrote; returns empty
  // if the file is missing.
  std::ifstream file(logDir_ / "web-token");
  std::string token;
  file >> token;
  return token;
}

httplib::Result PostCommand(httplib::Client& client, const std::string& token, const std::string& body)
{
  return client.Post("/api/commands", {{"Authorization", "Bearer " + token}}, body, "application/json");
}

int RawConnect(int port, const std::string& from)
{
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string RawExchange(int port, const std::string& request, std::chrono::milliseconds limit,
                        const std::string& from)
{
  const int fd = RawConnect(port, from);
  if (fd < 0) return "";
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before the rest
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  // One deadline covers the whole read. If the limit is 10 s and the first data arrives after 3 s,
  // the next poll waits at most about 7 s.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watch{fd, POLLIN, 0};
    // A timeout or poll error ends the read, keeping whatever already arrived.
    if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

int RawStatus(const std::string& answer)
{
  // In "HTTP/1.1 404 Not Found" the code sits at offsets 9 to 11, so at least 12 characters are
  // needed; the result here is 404.
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

std::string RawHeader(const std::string& answer, const std::string& name)
{
  // Without a blank line, find gives npos and substr takes the whole answer as the head.
  const size_t headEnd = answer.find("\r\n\r\n");
  std::istringstream lines(answer.substr(0, headEnd));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    // Requiring the colon at exactly the name's length makes only whole names match; the loop
    // below then compares them case-insensitively.
    if (colon == std::string::npos || colon != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < colon; ++i) same &= std::tolower(line[i]) == std::tolower(name[i]);
    if (same) return line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return "";
}

CEventReader::CEventReader(int port, const std::string& bearer, const std::string& path) : client_("127.0.0.1", port)
{
  client_.set_read_timeout(10);
  httplib::Headers headers;
  if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
  // The thread uses client_, lock_ and changed_, which are declared before thread_ and so already
  // exist when it starts.
  thread_ = std::thread([this, headers, path] {
    client_.Get(path, headers, [this](const char* data, size_t size) {
      Take(data, size);
      std::lock_guard<std::mutex> guard(lock_);
      // Returning false ends the GET after the next chunk. Stop also calls client_.stop() to break
      // a read that is waiting with no data.
      return !stopping_;
    });
    // Set however the GET returns: the server closes, a read times out, or Stop is called.
    std::lock_guard<std::mutex> guard(lock_);
    ended_ = true;
    changed_.notify_all();
  });
}

CEventReader::~CEventReader() { Stop(); }

void CEventReader::Stop()
{
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  client_.stop();
  if (thread_.joinable()) thread_.join();
}

void CEventReader::Take(const char* data, size_t size)
{
  std::lock_guard<std::mutex> guard(lock_);
  pending_.append(data, size);
  size_t end;
  // Blocks end with a blank line, and a partial block waits in pending_ for the next chunk. Only
  // the last event and data lines count, and blocks with no event line are dropped.
  while ((end = pending_.find("\n\n")) != std::string::npos) {
    const std::string block = pending_.substr(0, end);
    pending_.erase(0, end + 2);
    std::string type, payload;
    std::istringstream lines(block);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("event: ", 0) == 0) type = line.substr(7);
      if (line.rfind("data: ", 0) == 0) payload = line.substr(6);
    }
    if (!type.empty()) events_.emplace_back(type, payload);
  }
  changed_.notify_all();
}

size_t CEventReader::CountLocked(const std::string& type, const std::string& text) const
{
  size_t count = 0;
  // Each match adds one; an empty text matches any data.
  for (const auto& [t, data] : events_) count += t == type && data.find(text) != std::string::npos;
  return count;
}

bool CEventReader::WaitFor(const std::string& type, const std::string& text, std::chrono::milliseconds limit,
                           size_t times)
{
  std::unique_lock<std::mutex> guard(lock_);
  // Also wakes when the stream ends, so a wait does not run to its limit. The recount then returns
  // false if the events never came.
  changed_.wait_for(guard, limit, [&] { return CountLocked(type, text) >= times || ended_; });
  return CountLocked(type, text) >= times;
}

bool CEventReader::Ended() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return ended_;
}

bool CEventReader::WaitEnded(std::chrono::milliseconds limit)
{
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, limit, [&] { return ended_; });
}

size_t CEventReader::Count(const std::string& type) const
{
  std::lock_guard<std::mutex> guard(lock_);
  size_t count = 0;
  for (const auto& event : events_) count += event.first == type;
  return count;
}

std::vector<std::pair<std::string, std::string>> CEventReader::Events() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return events_;
}
