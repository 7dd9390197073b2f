#include "tests/web/web_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

std::string WriteSmallNetwork(const fs::path& directory)
{
  const fs::path path = directory / "small.json";
  std::ofstream(path) << R"({"controller": {"homeId": "C0FFEE05", "nodeId": 1, "sucNodeId": 1, "libraryType": 1,
  "version": "Z-Wave 4.05", "serialApiVersion": 5, "appVersion": 5, "appRevision": 3},
 "nodes": [
  {"id": 2, "name": "Switch A", "basic": 4, "generic": "0x10", "specific": 1, "commandClasses": ["0x25", "0x72", "0x73", "0x86"]},
  {"id": 3, "name": "Switch B", "basic": 4, "generic": "0x10", "specific": 1, "commandClasses": ["0x25", "0x72", "0x73", "0x86"]},
  {"id": 4, "name": "New plug", "member": false, "basic": 4, "generic": "0x10", "specific": 1, "commandClasses": ["0x25", "0x72", "0x86"]}],
 "links": [{"a": 1, "b": 2, "margin": 20}, {"a": 1, "b": 3, "margin": 20}, {"a": 2, "b": 3, "margin": 20}, {"a": 1, "b": 4, "margin": 20}]})";
  return path.string();
}

CServedTool::CServedTool(std::vector<std::string> words, const std::string& logDirName) : program_(out_, err_)
{
  const std::string name =
      logDirName.empty() ? ::testing::UnitTest::GetInstance()->current_test_info()->name() : logDirName;
  logDir_ = fs::temp_directory_path() / ("kt_web_" + std::to_string(::getpid()) + "_" + name);
  fs::create_directories(logDir_);
  for (std::string& word : words)
    if (word == "@small") word = "--simulate=" + WriteSmallNetwork(logDir_);
  if (std::find(words.begin(), words.end(), "--listen") == words.end())
    words.insert(words.end(), {"--listen", "127.0.0.1:0"});
  words.insert(words.begin(), {"kelvratools", "serve", "--log-dir", logDir_.string()});
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  const CommandLineOptions options = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  started_ = options.error.empty() && program_.Start(options);
}

CServedTool::~CServedTool()
{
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
  std::ifstream file(logDir_ / "web-token");
  std::string token;
  file >> token;
  return token;
}

CEventReader::CEventReader(int port, const std::string& bearer, const std::string& path) : client_("127.0.0.1", port)
{
  client_.set_read_timeout(10);
  httplib::Headers headers;
  if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
  thread_ = std::thread([this, headers, path] {
    client_.Get(path, headers, [this](const char* data, size_t size) {
      Take(data, size);
      std::lock_guard<std::mutex> guard(lock_);
      return !stopping_;
    });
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
  for (const auto& [t, data] : events_) count += t == type && data.find(text) != std::string::npos;
  return count;
}

bool CEventReader::WaitFor(const std::string& type, const std::string& text, std::chrono::milliseconds limit,
                           size_t times)
{
  std::unique_lock<std::mutex> guard(lock_);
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
