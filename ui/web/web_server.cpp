#include "ui/web/web_server.h"

#include "link/serialapi.h"
#include "ui/web/web_commands.h"
#include "ui/web/web_events.h"
#include "ui/web/web_pages.h"
#include "ui/web/web_store_api.h"
#include "ui/web/web_token.h"
#include "ui/web/web_window.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#if defined(__SANITIZE_THREAD__)
// Debian's cpp-httplib is not instrumented: what orders its worker threads (e.g. the inline
// guard check of its function-local statics) is invisible, so the memcpy/memcmp it calls are
// reported as races between its own workers. Accesses from uninstrumented code are not
// checked; synchronisation through it still counts, and our handlers are checked as usual.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace {

using nlohmann::json;

constexpr const char* WEB_COOKIE = "kt_token";
constexpr size_t WEB_RATE_ADDRESSES_MAX = 4096;  // addresses remembered by the rate limit
constexpr int WEB_ARGS_MAX = 8;
constexpr size_t WEB_ARG_TEXT_MAX = 16;
constexpr long WEB_REPORT_FILE_MAX = 64L * 1024 * 1024;
constexpr auto WEB_STREAM_WAIT = std::chrono::seconds(1);  // a quiet stream sends a comment this often
// A busy stream is written at most about this often (browsers see changes well within a second).
constexpr auto WEB_STREAM_GATHER = std::chrono::milliseconds(150);

std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void Reply(httplib::Response& res, const WebReply& reply)
{
  res.status = reply.status;
  res.set_content(reply.body, "application/json");
}

void ReplyError(httplib::Response& res, int status, const std::string& message)
{
  Reply(res, WebApi_Error(status, message));
}

// A decimal number of at most 10 digits within [min, max]; `fallback` when the text is empty.
bool ParseBounded(const std::string& text, long long min, long long max, long long fallback, long long& value)
{
  if (text.empty()) {
    value = fallback;
    return true;
  }
  if (text.size() > 10) return false;
  long long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number < min || number > max) return false;
  value = number;
  return true;
}

std::string CookieValue(const httplib::Request& req, const std::string& name)
{
  const std::string header = req.get_header_value("Cookie");
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(at, end - at);
    const size_t first = part.find_first_not_of(' ');
    part = first == std::string::npos ? "" : part.substr(first);
    if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=')
      return part.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

bool ReadFileBounded(const std::string& path, std::string& content)
{
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > WEB_REPORT_FILE_MAX)
    return false;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  content = text.str();
  return static_cast<bool>(file) || file.eof();
}

std::string WithExtension(const std::string& textPath, const std::string& extension)
{
  const size_t dot = textPath.rfind('.');
  return (dot == std::string::npos ? textPath : textPath.substr(0, dot)) + extension;
}

// The library listens with a backlog of 5: fifty browsers opening their streams at once would
// wait for SYN retransmissions. The listening socket of `port` gets a longer queue.
void RaiseListenBacklog(int port)
{
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == ::dirfd(fds)) continue;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    int bound = -1;
    if (address.ss_family == AF_INET) bound = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) bound = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    if (bound == port) ::listen(fd, SOMAXCONN);
  }
  ::closedir(fds);
}

}  // namespace

bool WebServer_IsLoopback(const std::string& host)
{
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

struct CWebServer::Impl {
  WebServerOptions options;
  CWebWindow& window;
  CWebEvents& events;
  CWebCommands& commands;
  CResultsStore* store;
  bool tokenRequired;
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> listenEnded{false};
  int port = 0;

  mutable std::mutex reportLock;  // the fields below
  std::string reportText, reportHtml, mapSvg;

  std::mutex rateLock;
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::string, Bucket> buckets;

  Impl(const WebServerOptions& o, CWebWindow& w, CWebEvents& e, CWebCommands& c, CResultsStore* s)
      : options(o), window(w), events(e), commands(c), store(s), tokenRequired(!WebServer_IsLoopback(o.host))
  {
  }

  bool RateAllowed(const std::string& address)
  {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(rateLock);
    if (buckets.size() >= WEB_RATE_ADDRESSES_MAX && buckets.find(address) == buckets.end()) buckets.clear();
    auto [it, added] = buckets.try_emplace(address, Bucket{options.rateBurst, now});
    Bucket& bucket = it->second;
    const double seconds = std::chrono::duration<double>(now - bucket.at).count();
    bucket.tokens = std::min(options.rateBurst, bucket.tokens + seconds * options.ratePerSecond);
    bucket.at = now;
    if (bucket.tokens < 1) return false;
    bucket.tokens -= 1;
    return true;
  }

  bool HasToken(const httplib::Request& req) const
  {
    const std::string header = req.get_header_value("Authorization");
    const std::string bearer = "Bearer ";
    if (header.size() > bearer.size() && header.compare(0, bearer.size(), bearer) == 0)
      return WebToken_Equal(header.substr(bearer.size()), options.token);
    const std::string cookie = CookieValue(req, WEB_COOKIE);
    return !cookie.empty() && WebToken_Equal(cookie, options.token);
  }

  // On a loopback address only requests naming it reach the server (a page of another site
  // whose name was pointed at 127.0.0.1 cannot read or drive it).
  bool HostAllowed(const httplib::Request& req) const
  {
    if (tokenRequired) return true;
    std::string host = req.get_header_value("Host");
    if (!host.empty() && host[0] == '[')
      host = host.substr(0, host.find(']') == std::string::npos ? 0 : host.find(']') + 1);
    else if (host.rfind(':') != std::string::npos)
      host = host.substr(0, host.rfind(':'));
    return WebServer_IsLoopback(host);
  }

  void SetCookie(httplib::Response& res) const
  {
    res.set_header("Set-Cookie",
                   std::string(WEB_COOKIE) + "=" + options.token + "; Path=/; HttpOnly; SameSite=Strict");
  }

  httplib::Server::HandlerResponse PreRoute(const httplib::Request& req, httplib::Response& res)
  {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    if (!RateAllowed(req.remote_addr)) {
      ReplyError(res, 429, "too many requests");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!HostAllowed(req)) {
      ReplyError(res, 403, "forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool open = req.path == "/login" || (req.method == "GET" && req.path == "/");
    const bool needsToken = req.method != "GET" || tokenRequired;
    if (!open && needsToken && !HasToken(req)) {
      ReplyError(res, 401, "unauthorized");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  std::string StatusJson() const
  {
    return Dump(json{{"portLost", TheSerialAPI().PortLost()},
                     {"command", commands.Running()},
                     {"simulating", options.simulating},
                     {"streams", events.ClientCount()}});
  }

  std::string NodesJson() const { return WebNodesJson(window.Nodes()); }

  void Routes();
  void EventStream(const httplib::Request& req, httplib::Response& res);
  void PostCommand(const httplib::Request& req, httplib::Response& res);
  void ReportFile(const std::string& which, bool download, httplib::Response& res);
};

void CWebServer::Impl::Routes()
{
  server.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return PreRoute(req, res); });
  server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Security-Policy", WEB_PAGE_POLICY);
    if (tokenRequired && !HasToken(req)) {
      res.set_content(WebPage_Login(false), "text/html; charset=utf-8");
      return;
    }
    if (!tokenRequired) SetCookie(res);  // the page's own changes carry the token
    res.set_content(WebPage_Dashboard(), "text/html; charset=utf-8");
  });
  server.Get("/app.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(WebPage_Script(), "text/javascript; charset=utf-8");
  });
  server.Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy", WEB_PAGE_POLICY);
    res.set_content(WebPage_Login(false), "text/html; charset=utf-8");
  });
  server.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Security-Policy", WEB_PAGE_POLICY);
    if (!req.has_param("token") || !WebToken_Equal(req.get_param_value("token"), options.token)) {
      res.status = 401;
      res.set_content(WebPage_Login(true), "text/html; charset=utf-8");
      return;
    }
    SetCookie(res);
    res.status = 303;
    res.set_header("Location", "/");
  });

  server.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(StatusJson(), "application/json");
  });
  server.Get("/api/nodes", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(NodesJson(), "application/json");
  });
  server.Get("/api/progress", [this](const httplib::Request&, httplib::Response& res) {
    json body = json::parse(WebProgressJson(window.Progress()));
    body["command"] = commands.Running();
    res.set_content(Dump(body), "application/json");
  });
  server.Get("/api/log", [this](const httplib::Request& req, httplib::Response& res) {
    long long last = 0;
    if (!ParseBounded(req.get_param_value("last"), 1, WEB_LOG_LINES_KEPT, 200, last))
      return ReplyError(res, 400, "last: a number 1.." + std::to_string(WEB_LOG_LINES_KEPT));
    res.set_content(Dump(json{{"lines", window.LogLines(static_cast<size_t>(last))}}), "application/json");
  });
  server.Get("/api/runs", [this](const httplib::Request& req, httplib::Response& res) {
    long long limit = 0;
    if (!ParseBounded(req.get_param_value("limit"), 1, 1000, 20, limit))
      return ReplyError(res, 400, "limit: a number 1..1000");
    Reply(res, WebApi_Runs(store, static_cast<int>(limit)));
  });
  server.Get(R"(/api/runs/(\d{1,10}))", [this](const httplib::Request& req, httplib::Response& res) {
    Reply(res, WebApi_Run(store, std::stoll(req.matches[1])));
  });
  server.Get(R"(/api/runs/(\d{1,10})/report)", [this](const httplib::Request& req, httplib::Response& res) {
    Reply(res, WebApi_RunReport(store, std::stoll(req.matches[1])));
  });
  server.Get(R"(/api/nodes/(\d{1,3})/history)", [this](const httplib::Request& req, httplib::Response& res) {
    long long node = 0, limit = 0;
    if (!ParseBounded(req.matches[1], 1, 232, 0, node))
      return ReplyError(res, 404, "no node " + std::string(req.matches[1]));
    if (!ParseBounded(req.get_param_value("limit"), 1, 1000, 20, limit))
      return ReplyError(res, 400, "limit: a number 1..1000");
    Reply(res, WebApi_NodeHistory(store, static_cast<uint8_t>(node), static_cast<int>(limit)));
  });
  server.Get("/api/compare", [this](const httplib::Request& req, httplib::Response& res) {
    long long a = 0, b = 0;
    if (!ParseBounded(req.get_param_value("a"), 1, 2147483647, 0, a) ||
        !ParseBounded(req.get_param_value("b"), 1, 2147483647, 0, b))
      return ReplyError(res, 400, "a, b: run ids");
    Reply(res, WebApi_Compare(store, a, b));
  });
  server.Get("/api/commands", [this](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    for (const std::string& name : WebCommandNames()) {
      json entry = {{"command", name}};
      if (const CommandRow* command = FindCommand(name)) {
        entry["help"] = command->help;
        entry["confirm"] = command->confirm != nullptr;
        json args = json::array();
        for (const CommandArgSpec& arg : command->args)
          args.push_back(
              {{"name", arg.name}, {"min", arg.minValue}, {"max", arg.maxValue}, {"optional", arg.optional}});
        entry["args"] = args;
      } else {
        entry["help"] = "stop what runs";
        entry["args"] = json::array();
      }
      list.push_back(entry);
    }
    res.set_content(Dump(json{{"commands", list}, {"running", commands.Running()}}), "application/json");
  });
  server.Post("/api/commands",
              [this](const httplib::Request& req, httplib::Response& res) { PostCommand(req, res); });
  server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) { EventStream(req, res); });
  server.Get(R"(/reports/latest\.(txt|json|html))", [this](const httplib::Request& req, httplib::Response& res) {
    ReportFile(req.matches[1], req.has_param("download"), res);
  });
  server.Get("/reports/map.svg", [this](const httplib::Request& req, httplib::Response& res) {
    ReportFile("svg", req.has_param("download"), res);
  });
  // Anything else (registered last: routes are tried in order).
  auto notFound = [](const httplib::Request&, httplib::Response& res) { ReplyError(res, 404, "not found"); };
  server.Get(".*", notFound);
  server.Post(".*", notFound);
  server.Put(".*", notFound);
  server.Delete(".*", notFound);
  server.Patch(".*", notFound);
}

void CWebServer::Impl::PostCommand(const httplib::Request& req, httplib::Response& res)
{
  json body;
  try {
    body = json::parse(req.body);
  } catch (const json::parse_error& error) {
    return ReplyError(res, 400, std::string("malformed JSON: ") + error.what());
  }
  if (!body.is_object() || !body.contains("command") || !body["command"].is_string())
    return ReplyError(res, 400, "expected {\"command\": NAME, \"args\": [...]}");
  std::vector<std::string> words = {body["command"].get<std::string>()};
  if (words[0].size() > 32) return ReplyError(res, 400, "unknown command");
  if (body.contains("args")) {
    const json& args = body["args"];
    if (!args.is_array() || args.size() > WEB_ARGS_MAX)
      return ReplyError(res, 400, "args: a list of at most 8 numbers");
    for (const json& arg : args) {
      if (arg.is_number_integer())
        words.push_back(std::to_string(arg.get<long long>()));
      else if (arg.is_string() && arg.get<std::string>().size() <= WEB_ARG_TEXT_MAX)
        words.push_back(arg.get<std::string>());
      else
        return ReplyError(res, 400, "args: numbers only");
    }
  }
  const bool confirmed = body.contains("confirm") && body["confirm"].is_boolean() && body["confirm"].get<bool>();
  const WebCommandStart started = commands.Start(words, confirmed);
  json reply = {{"status", started.status}, {"message", started.message}, {"command", words[0]}};
  if (started.status >= 400) reply["error"] = started.message;
  if (started.status == 409) reply["running"] = started.running;
  res.status = started.status;
  res.set_content(Dump(reply), "application/json");
}

void CWebServer::Impl::EventStream(const httplib::Request& req, httplib::Response& res)
{
  const WebStreamForm form = req.get_param_value("batched") == "1" ? WebStreamForm::Gathered : WebStreamForm::Each;
  std::shared_ptr<CWebEventClient> client = events.Subscribe();
  if (!client) return ReplyError(res, 503, "too many live streams");
  // What a browser needs first: the status, the progress and the node list as they are now
  // (taken after subscribing, so no change falls between them and the stream).
  auto greeting = std::make_shared<std::string>("retry: 2000\n\nevent: status\ndata: " + StatusJson() +
                                                "\n\nevent: progress\ndata: " + WebProgressJson(window.Progress()) +
                                                "\n\nevent: nodes\ndata: " + NodesJson() + "\n\n");
  res.set_header("X-Accel-Buffering", "no");
  res.set_chunked_content_provider(
      "text/event-stream",
      [client, greeting, form](size_t, httplib::DataSink& sink) {
        if (!greeting->empty()) {
          const std::string first = std::move(*greeting);
          greeting->clear();
          if (!sink.write(first.data(), first.size())) return false;
        }
        std::vector<WebBatchPtr> batches;
        if (!client->Take(batches, WEB_STREAM_WAIT, WEB_STREAM_GATHER)) return false;
        if (batches.empty()) return sink.write(": idle\n\n", 8);  // finds a client that went away
        // Each batch was formatted once for every stream that reads it.
        for (const WebBatchPtr& batch : batches) {
          const std::string& wire = batch->Wire(form);
          if (!wire.empty() && !sink.write(wire.data(), wire.size())) return false;
        }
        return true;
      },
      [this, client](bool) { events.Unsubscribe(client); });
}

void CWebServer::Impl::ReportFile(const std::string& which, bool download, httplib::Response& res)
{
  std::string path, svg;
  {
    std::lock_guard<std::mutex> guard(reportLock);
    if (which == "txt") path = reportText;
    if (which == "json" && !reportText.empty()) path = WithExtension(reportText, ".json");
    if (which == "html") path = reportHtml;
    svg = mapSvg;
  }
  static const std::map<std::string, std::string> types = {{"txt", "text/plain; charset=utf-8"},
                                                           {"json", "application/json"},
                                                           {"html", "text/html; charset=utf-8"},
                                                           {"svg", "image/svg+xml"}};
  std::string content;
  if (which == "svg" ? svg.empty() : !ReadFileBounded(path, content)) return ReplyError(res, 404, "no report yet");
  if (which == "svg") content = svg;
  if (download) {
    const std::string name = which == "svg" ? "network-map.svg" : "health-report." + which;
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  }
  // The report pages run their own script; they get no access to the API's origin data.
  if (which == "html" || which == "svg") res.set_header("Content-Security-Policy", "sandbox allow-scripts");
  res.set_content(content, types.at(which));
}

CWebServer::CWebServer(const WebServerOptions& options, CWebWindow& window, CWebEvents& events,
                       CWebCommands& commands, CResultsStore* store)
    : impl_(std::make_unique<Impl>(options, window, events, commands, store))
{
}

CWebServer::~CWebServer() { Stop(); }

bool CWebServer::Start(std::string& error)
{
  Impl& s = *impl_;
  if (s.tokenRequired && s.options.token.empty()) {
    error = "no access token";
    return false;
  }
  s.server.new_task_queue = [] { return new httplib::ThreadPool(WEB_THREADS); };
  // The library's default adds SO_REUSEPORT: another program of the same user could then
  // bind the same port and take a share of the connections (tokens included).
  s.server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s.server.set_payload_max_length(s.options.bodyMax);
  s.server.set_keep_alive_timeout(2);
  s.server.set_read_timeout(5);
  s.server.set_write_timeout(2);
  s.Routes();
  if (s.options.port == 0)
    s.port = s.server.bind_to_any_port(s.options.host);
  else
    s.port = s.server.bind_to_port(s.options.host, s.options.port) ? s.options.port : -1;
  if (s.port <= 0) {
    error = "cannot listen on " + s.options.host + ":" + std::to_string(s.options.port);
    return false;
  }
  RaiseListenBacklog(s.port);
  s.thread = std::thread([&s] {
    s.server.listen_after_bind();
    s.listenEnded.store(true);
  });
  // The library's stop() does nothing until its loop runs: a stop right after the start
  // would leave the thread serving. The loop starts at once; the wait is bounded.
  for (int i = 0; i < 5000 && !s.server.is_running() && !s.listenEnded.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s.window.SetStatusChanged([this] { impl_->window.PublishStatus(impl_->StatusJson()); });
  return true;
}

void CWebServer::SetStore(CResultsStore* store) { impl_->store = store; }

int CWebServer::Port() const { return impl_->port; }

void CWebServer::Stop()
{
  Impl& s = *impl_;
  s.window.SetStatusChanged(nullptr);
  s.events.Close();
  if (s.thread.joinable()) {
    s.server.stop();
    s.thread.join();
  }
}

void CWebServer::SetReport(const std::string& textPath, const std::string& htmlPath, const std::string& mapSvg)
{
  {
    std::lock_guard<std::mutex> guard(impl_->reportLock);
    impl_->reportText = textPath;
    impl_->reportHtml = htmlPath;
    impl_->mapSvg = mapSvg;
  }
  impl_->events.Publish("report", "{}");
}

std::string CWebServer::StatusJson() const { return impl_->StatusJson(); }
