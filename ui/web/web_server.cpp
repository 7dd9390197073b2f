/*
 * Runs the HTTP front end. A gate owns the listening socket and the worker threads, and hands each
 * connection's stream to CGatedServer, which runs cpp-httplib's request processing. Every request
 * first passes PreRoute: response headers, a per-address rate limit, the Host check, an origin
 * check for changes, a token or session check, and a JSON content type. Only then does it reach a
 * handler registered by Routes. Impl holds the state handlers share, each part under its own
 * mutex: rate buckets, login sessions, and the latest report paths and SVG text from SetReport.
 * Start must succeed before anything is served. Stop, also run by the destructor, detaches the
 * status callback, closes the event streams and stops the gate.
 */
#include "ui/web/web_server.h"
#include "alerts/alert_program.h"
#include "health/signal.h"

#include "link/serialapi.h"
#include "services/safe_file.h"
#include "store/results_store.h"
#include "ui/web/web_commands.h"
#include "ui/web/web_events.h"
#include "ui/web/web_metrics.h"
#include "ui/web/web_pages.h"
#include "ui/web/web_run_page.h"
#include "ui/web/web_store_api.h"
#include "ui/web/web_token.h"
#include "ui/web/web_window.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

// The cookie carries a session value made by NewSession, never the configured token.
constexpr const char* WEB_COOKIE = "kt_session";
// 12 * 3600 = 43200 seconds. The same figure sets the server-side expiry and the cookie's Max-Age,
// so both end together.
constexpr auto WEB_SESSION_LIFE = std::chrono::seconds(12 * 3600);
constexpr size_t WEB_SESSIONS_MAX = 256;         // the oldest goes when another is made
constexpr size_t WEB_RATE_ADDRESSES_MAX = 4096;  // addresses remembered by the rate limit
// Longer args arrays are refused with 400; the error text in PostCommand repeats this 8.
constexpr int WEB_ARGS_MAX = 8;
// String args longer than 16 characters are refused.
constexpr size_t WEB_ARG_TEXT_MAX = 16;
// 64 * 1024 * 1024 = 67108864 bytes. A report file is read whole into memory, so larger files are
// not served.
constexpr long WEB_REPORT_FILE_MAX = 64L * 1024 * 1024;
constexpr auto WEB_STREAM_WAIT = std::chrono::seconds(1);  // a quiet stream sends a comment this often
// A busy stream is written at most about this often (browsers see changes well within a second).
constexpr auto WEB_STREAM_GATHER = std::chrono::milliseconds(150);

// Compact output. error_handler_t::replace swaps invalid UTF-8 for the replacement character
// instead of throwing, so a bad byte in a node name or log line cannot abort a handler.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Every reply built by the API functions goes out as JSON, with their status copied unchanged.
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
  // Ten digits keep the value below 10^10, so the loop cannot overflow a long long. Leading zeros
  // are allowed: "0000000005" gives 5. The fallback is not checked against min and max.
  if (text.size() > 10) return false;
  long long number = 0;
  for (char c : text) {
    // Signs, spaces and decimal points are refused, so "-1", "+5" and "5.0" all fail.
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number < min || number > max) return false;
  value = number;
  return true;
}

bool IsJson(const std::string& type)
{
  // Only the media type before any ';' counts; blanks are dropped and case is ignored.
  // "Application/JSON; charset=utf-8" passes, but "application/json-patch+json" does not.
  const std::string media = type.substr(0, type.find(';'));
  std::string lower;
  for (char c : media)
    if (c != ' ' && c != '\t') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "application/json";
}

std::string CookieValue(const httplib::Request& req, const std::string& name)
{
  // Pairs are split on ';' and leading spaces are trimmed. The first pair whose name matches
  // exactly and is followed by '=' wins. For example, "a=1; kt_session=abc" gives "abc", while
  // "kt_sessionx=1" is skipped.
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
  // No matching pair, or no Cookie header at all, gives an empty string, which SessionValid
  // refuses because of its length check.
  return "";
}

bool ReadFileBounded(const std::string& path, std::string& content)
{
  std::string error;
  // An empty path means no report has been set yet, and no read is tried. The error text from
  // ReadRegularFile is dropped, since callers answer any failure with 404.
  return !path.empty() && ReadRegularFile(path, WEB_REPORT_FILE_MAX, content, error);
}

std::string WithExtension(const std::string& textPath, const std::string& extension)
{
  // The text from the last dot onward is replaced. "/var/r/health.txt" with ".json" gives
  // "/var/r/health.json"; with no dot at all, the extension is simply appended.
  const size_t dot = textPath.rfind('.');
  return (dot == std::string::npos ? textPath : textPath.substr(0, dot)) + extension;
}

// The library's request processing, run on a stream the gate hands over.
class CGatedServer : public httplib::Server {
 public:
  // Calls the library's protected per-request processing with no extra socket callback. The gate,
  // not the library's own listen loop, owns accepting and threads.
  bool ServeOne(httplib::Stream& stream, bool last, bool& closed)
  {
    return process_request(stream, last, closed, {});
  }
  // The library ends its chunked answers (the live streams) once its socket is invalid.
  void SetServing(int fd) { svr_sock_ = fd; }
};

}  // namespace

bool WebServer_IsLoopback(const std::string& host)
{
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// Checks a Host header and gives back its lowercased name without the port. For example,
// "[::1]:8080" gives "[::1]" with its brackets kept, and "Example.COM.:80" gives "example.com".
// "host:" fails because a port must have one to five digits. An unbracketed "::1" fails because
// its host part before the first colon is empty.
bool WebServer_SplitHost(const std::string& header, std::string& name)
{
  std::string host = header;
  std::string port;
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return false;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && port[0] != ':') return false;
  } else if (const size_t colon = host.find(':'); colon != std::string::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
    if (port.size() < 2 || port.size() > 6) return false;
    for (size_t i = 1; i < port.size(); ++i)
      if (port[i] < '0' || port[i] > '9') return false;
  }
  if (host.empty() || host.size() > 255) return false;
  for (char& c : host) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Control characters, spaces and non-ASCII bytes make the whole header invalid, rather than
    // being stripped.
    if (u <= ' ' || u >= 0x7F) return false;
    c = static_cast<char>(std::tolower(u));
  }
  if (host.size() > 1 && host.back() == '.') host.pop_back();  // "localhost." names the same
  name = host;
  return true;
}

// The references to window, events and commands are held for the server's whole life. store may be
// null, and SetStore can swap it later.
struct CWebServer::Impl {
  WebServerOptions options;
  CWebWindow& window;
  CWebEvents& events;
  CWebCommands& commands;
  CResultsStore* store;
  // Fixed at construction from the listening host. On loopback, reads need no token; anywhere else
  // every route except the login form and GET / needs one.
  bool tokenRequired;
  CGatedServer server;
  std::unique_ptr<CWebGate> gate;
  int port = 0;

  mutable std::mutex reportLock;  // the fields below
  // Report file paths, the SVG map texts and the attention JSON, all replaced together by
  // SetReport.
  std::string reportText, reportHtml, mapSvg, starSvg, bothSvg, attention;

  std::mutex rateLock;
  // One token bucket per client address: tokens left and when they were last refilled.
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::string, Bucket> buckets;

  std::mutex sessionLock;
  std::map<std::string, std::chrono::steady_clock::time_point> sessions;  // value, expiry
  std::vector<std::string> hostNames;                                     // names a Host header may give off loopback

  // hostNames gets the configured names plus this machine's name and name.local. All are
  // lowercased so they compare directly with the lowercased output of WebServer_SplitHost.
  Impl(const WebServerOptions& o, CWebWindow& w, CWebEvents& e, CWebCommands& c, CResultsStore* s)
      : options(o), window(w), events(e), commands(c), store(s), tokenRequired(!WebServer_IsLoopback(o.host))
  {
    hostNames = o.hostNames;
    char name[256] = {};
    // Passing one byte less than the buffer keeps a terminating NUL even if gethostname truncates.
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
      hostNames.push_back(name);
      hostNames.push_back(std::string(name) + ".local");
    }
    for (std::string& allowed : hostNames)
      std::transform(allowed.begin(), allowed.end(), allowed.begin(),
                     [](unsigned char c) { return std::tolower(c); });
  }

  // Token bucket: a new address starts with rateBurst tokens, refills at ratePerSecond up to
  // rateBurst, and each request costs one. For example, with burst 20 and rate 5, the 21st request
  // in a burst is refused, and one more is allowed 0.2 s later.
  bool RateAllowed(const std::string& address)
  {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(rateLock);
    // Once 4096 addresses are remembered, a request from a new address clears every bucket, so all
    // known addresses start full again.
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

  // The cookie holds a session made for this server (never the token): a random value, kept
  // here with its expiry; a session ends at /logout, when it expires or when the server stops.
  std::string NewSession()
  {
    const std::string value = WebToken_Random();
    // An empty random value makes no session; SetCookie then sends no cookie.
    if (value.empty()) return "";
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(sessionLock);
    // Expired sessions are removed first, so the cap below counts only live ones.
    for (auto it = sessions.begin(); it != sessions.end();)
      it = it->second <= now ? sessions.erase(it) : std::next(it);
    // Every session gets the same lifetime, so the earliest expiry is also the oldest session
    // made.
    if (sessions.size() >= WEB_SESSIONS_MAX) {
      auto oldest = sessions.begin();
      for (auto it = sessions.begin(); it != sessions.end(); ++it)
        if (it->second < oldest->second) oldest = it;
      sessions.erase(oldest);
    }
    sessions[value] = now + WEB_SESSION_LIFE;
    return value;
  }

  bool SessionValid(const std::string& value)
  {
    // Values of any other length are refused before the lock is taken and any comparison is made.
    if (value.size() != WEB_TOKEN_BYTES * 2) return false;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(sessionLock);
    bool found = false;
    for (auto it = sessions.begin(); it != sessions.end(); ++it)  // every entry: time independent of the match
      found |= WebToken_Equal(value, it->first) && it->second > now;
    return found;
  }

  void EndSession(const std::string& value)
  {
    std::lock_guard<std::mutex> guard(sessionLock);
    sessions.erase(value);
  }

  bool HasToken(const httplib::Request& req)
  {
    // A Bearer header is compared with the configured token alone; a wrong token there fails
    // without looking at the cookie. Without a Bearer header, the session cookie is tried.
    const std::string header = req.get_header_value("Authorization");
    const std::string bearer = "Bearer ";
    if (header.size() > bearer.size() && header.compare(0, bearer.size(), bearer) == 0)
      return WebToken_Equal(header.substr(bearer.size()), options.token);
    return SessionValid(CookieValue(req, WEB_COOKIE));
  }

  // The Host header names this server: on loopback exactly 127.0.0.1, localhost or [::1]
  // (a name of another site pointed at 127.0.0.1 is refused); elsewhere the listening
  // address, the address the client reached, this machine's name or a configured name.
  bool HostAllowed(const httplib::Request& req) const
  {
    // A missing Host header or more than one is refused outright.
    if (req.get_header_value_count("Host") != 1) return false;
    std::string name;
    if (!WebServer_SplitHost(req.get_header_value("Host"), name)) return false;
    // On loopback only the literal loopback names and the configured host pass, whatever the
    // machine is called.
    if (!tokenRequired) return name == "127.0.0.1" || name == "localhost" || name == "[::1]" || name == options.host;
    if (name == options.host || name == "[" + options.host + "]") return true;
    // local_addr is the address this connection was accepted on, so reaching the server by its
    // address works without configuring it.
    if (!req.local_addr.empty() && (name == req.local_addr || name == "[" + req.local_addr + "]")) return true;
    for (const std::string& allowed : hostNames)
      if (name == allowed) return true;
    return false;
  }

  // A change comes from this server's own page or from a program, never from a page of
  // another origin (another site, or another port of this host): Origin, when sent, names
  // this server; Sec-Fetch-Site, when sent, is same-origin or none.
  bool SameOrigin(const httplib::Request& req) const
  {
    if (req.has_header("Origin")) {
      std::string origin = req.get_header_value("Origin");
      std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string host = req.get_header_value("Host");
      std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
      if (origin != "http://" + host) return false;
    }
    if (req.has_header("Sec-Fetch-Site")) {
      const std::string site = req.get_header_value("Sec-Fetch-Site");
      // A browser sends "none" for a request the user typed or bookmarked; "same-site" and
      // "cross-site" are refused.
      if (site != "same-origin" && site != "none") return false;
    }
    return true;
  }

  void SetCookie(httplib::Response& res)
  {
    const std::string session = NewSession();
    if (session.empty()) return;
    // Max-Age matches the server-side lifetime. HttpOnly hides the value from page scripts, and
    // SameSite=Strict keeps other sites' requests from carrying it.
    res.set_header("Set-Cookie", std::string(WEB_COOKIE) + "=" + session + "; Path=/; Max-Age=" +
                                     std::to_string(WEB_SESSION_LIFE.count()) + "; HttpOnly; SameSite=Strict");
  }

  httplib::Server::HandlerResponse PreRoute(const httplib::Request& req, httplib::Response& res)
  {
    // These headers are set before any refusal below, so error answers carry them too.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    // The rate limit comes first, so a refused client costs no Host, origin or session work.
    if (!RateAllowed(req.remote_addr)) {
      ReplyError(res, 429, "too many requests");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!HostAllowed(req)) {
      ReplyError(res, 403, "forbidden: the Host header does not name this server");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Any method other than GET and HEAD counts as a change and gets the origin check, the token
    // requirement and the JSON check below.
    const bool changes = req.method != "GET" && req.method != "HEAD";
    if (changes && !SameOrigin(req)) {
      ReplyError(res, 403, "forbidden: a request from another origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The login form with any method, and GET / (which itself picks the login page or the
    // dashboard), are open. Everything else must pass the token check when needsToken holds.
    const bool open = req.path == "/login" || (req.method == "GET" && req.path == "/");
    // On loopback, reads pass without a token but changes still need one. For example, GET
    // /api/nodes is answered, while POST /api/commands needs the cookie that GET / gives.
    const bool needsToken = changes || tokenRequired;
    if (!open && needsToken && !HasToken(req)) {
      ReplyError(res, 401, "unauthorized");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Changes other than the login form carry JSON (a form or text/plain of another page is no change).
    if (changes && req.path != "/login" && req.path != "/logout" && !IsJson(req.get_header_value("Content-Type"))) {
      ReplyError(res, 415, "changes need Content-Type: application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Unhandled lets the library go on to the matching route.
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // Shared by /api/status, the greeting of each event stream and the status-changed callback set
  // in Start, so all three report the same fields.
  std::string StatusJson() const
  {
    return Dump(json{{"portLost", TheSerialAPI().PortLost()},
                     {"command", commands.Running()},
                     {"simulating", options.simulating},
                     {"streams", events.ClientCount()}});
  }

  std::string NodesJson() const { return WebNodesJson(window.Nodes()); }

  std::string MetricsText() const
  {
    MetricsSnapshot snapshot;
    snapshot.homeId = window.HomeId();
    for (const WebNodeRow& row : window.Nodes()) {
      MetricsNode node;
      node.nodeId = row.nodeId;
      if (row.nh >= 0) {
        node.category = row.category;
        node.nh = row.nh;
        node.tries = row.tries;
        node.lost = row.lost;
        node.latencyKnown = row.latencyKnown;
        node.latencyMs = row.latencyMs;
        node.testedAt = row.ratedAt;
      }
      snapshot.nodes.push_back(node);
    }
    snapshot.portLost = TheSerialAPI().PortLost();
    snapshot.alertsWaiting = Alerts_ProgramWaiting();
    const NetworkSignalState signal = NetworkHealth_SignalState();
    if (signal.haveLatest)
      for (uint8_t channel = 0; channel < signal.latest.channelCount && channel < BACKGROUND_RSSI_MAX_CHANNELS;
           ++channel)
        if (signal.latest.channel[channel].Measured())
          snapshot.backgroundNoiseDbm.emplace_back(channel, signal.latest.channel[channel].dbm);
    const CSerialTransport::FrameCounters frames = TheSerialAPI().Counters();
    snapshot.linkAcks = frames.acks;
    snapshot.linkNaks = frames.naks;
    snapshot.linkCans = frames.cans;
    snapshot.linkRetransmissions = frames.retransmissions;
    snapshot.linkTimeouts = frames.timeouts;
    if (store != nullptr) {  // set only while the store is open
      snapshot.haveStore = true;
      snapshot.storeWaiting = store->WaitingResults();
      snapshot.storeOutboxWaiting = store->OutboxWaiting();
    }
    return Metrics_Text(snapshot);
  }

  void Routes();
  void EventStream(const httplib::Request& req, httplib::Response& res);
  void PostCommand(const httplib::Request& req, httplib::Response& res);
  void ReportFile(const std::string& which, bool download, httplib::Response& res, const std::string& view = "");
};

void CWebServer::Impl::Routes()
{
  server.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return PreRoute(req, res); });
  server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Security-Policy", WEB_PAGE_POLICY);
    // Off loopback, an unauthenticated GET / gets the login form with status 200 instead of a 401
    // error.
    if (tokenRequired && !HasToken(req)) {
      res.set_content(WebPage_Login(false), "text/html; charset=utf-8");
      return;
    }
    // On loopback, every load of the dashboard makes a new session, so the page's POSTs pass the
    // token check in PreRoute.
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
    // The token comes from the form's parameters. A missing or wrong token gets 401 and the login
    // page with its wrong-token notice.
    if (!req.has_param("token") || !WebToken_Equal(req.get_param_value("token"), options.token)) {
      res.status = 401;
      res.set_content(WebPage_Login(true), "text/html; charset=utf-8");
      return;
    }
    SetCookie(res);
    // 303 makes the browser follow with a GET of /, which now carries the new cookie.
    res.status = 303;
    res.set_header("Location", "/");
  });
  server.Post("/logout", [this](const httplib::Request& req, httplib::Response& res) {
    // The server-side session ends first, then the cookie is cleared with Max-Age=0.
    EndSession(CookieValue(req, WEB_COOKIE));
    res.set_header("Set-Cookie", std::string(WEB_COOKIE) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    res.status = 303;
    res.set_header("Location", "/");
  });

  server.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(StatusJson(), "application/json");
  });
  server.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(MetricsText(), METRICS_CONTENT_TYPE);
  });
  server.Get("/api/nodes", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(NodesJson(), "application/json");
  });
  server.Get("/api/progress", [this](const httplib::Request&, httplib::Response& res) {
    // The progress text is parsed so the running command can be added to the same object.
    json body = json::parse(WebProgressJson(window.Progress()));
    body["command"] = commands.Running();
    res.set_content(Dump(body), "application/json");
  });
  server.Get("/api/log", [this](const httplib::Request& req, httplib::Response& res) {
    long long last = 0;
    // The default is 200 lines; values outside 1..WEB_LOG_LINES_KEPT, or any non-digit, get 400.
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
  // At most ten digits means at most 9999999999, which fits a long long, so stoll cannot throw.
  server.Get(R"(/api/runs/(\d{1,10}))", [this](const httplib::Request& req, httplib::Response& res) {
    Reply(res, WebApi_Run(store, std::stoll(req.matches[1])));
  });
  // A run by the key it is stored under (the links in alerts): JSON, and its page.
  server.Get(R"(/api/runs/([0-9a-f-]{36}))", [this](const httplib::Request& req, httplib::Response& res) {
    Reply(res, WebApi_RunByKey(store, req.matches[1]));
  });
  server.Get(R"(/runs/([0-9a-f-]{36}))", [this](const httplib::Request& req, httplib::Response& res) {
    const WebReply reply = WebApi_RunByKey(store, req.matches[1]);
    // A refusal from the store API is passed on as its JSON error, not as an HTML page.
    if (reply.status != 200) return Reply(res, reply);
    res.set_header("Content-Security-Policy", WEB_PAGE_POLICY);
    res.set_content(WebPage_Run(json::parse(reply.body)), "text/html; charset=utf-8");
  });
  server.Get(R"(/api/runs/(\d{1,10})/report)", [this](const httplib::Request& req, httplib::Response& res) {
    Reply(res, WebApi_RunReport(store, std::stoll(req.matches[1])));
  });
  server.Get(R"(/api/nodes/(\d{1,4})/history)", [this](const httplib::Request& req, httplib::Response& res) {
    long long node = 0, limit = 0;
    // The regex guarantees digits, so the fallback 0 is never used. An id out of
    // 1..NODE_ID_LR_MAX, or one IsNetworkNodeId rejects, gets 404 rather than 400.
    if (!ParseBounded(req.matches[1], 1, NODE_ID_LR_MAX, 0, node) || !IsNetworkNodeId(static_cast<unsigned>(node)))
      return ReplyError(res, 404, "no node " + std::string(req.matches[1]));
    if (!ParseBounded(req.get_param_value("limit"), 1, 1000, 20, limit))
      return ReplyError(res, 400, "limit: a number 1..1000");
    Reply(res, WebApi_NodeHistory(store, static_cast<NodeId>(node), static_cast<int>(limit)));
  });
  server.Get("/api/compare", [this](const httplib::Request& req, httplib::Response& res) {
    long long a = 0, b = 0;
    // 2147483647 is the largest 32-bit signed value. Both ids must be given, since an empty
    // parameter yields the fallback 0.
    if (!ParseBounded(req.get_param_value("a"), 1, 2147483647, 0, a) ||
        !ParseBounded(req.get_param_value("b"), 1, 2147483647, 0, b))
      return ReplyError(res, 400, "a, b: run ids");
    Reply(res, WebApi_Compare(store, a, b));
  });
  server.Get("/api/commands", [this](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    for (const std::string& name : WebCommandNames()) {
      json entry = {{"command", name}};
      // A listed name with no CommandRow is described with fixed help and no arguments.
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
  // The regex admits only txt, json and html, which are exactly keys of the content-type table in
  // ReportFile.
  server.Get(R"(/reports/latest\.(txt|json|html))", [this](const httplib::Request& req, httplib::Response& res) {
    ReportFile(req.matches[1], req.has_param("download"), res);
  });
  server.Get("/api/attention", [this](const httplib::Request&, httplib::Response& res) {
    std::string body;
    {
      std::lock_guard<std::mutex> guard(reportLock);
      body = attention;
    }
    // Before the first report: nothing to show yet, which is no error for the page.
    res.set_content(body.empty() ? std::string(R"({"report":false,"tested":0,"groups":[]})") : body,
                    "application/json");
  });
  server.Get("/reports/map.svg", [this](const httplib::Request& req, httplib::Response& res) {
    // view picks which map text is served; see ReportFile.
    ReportFile("svg", req.has_param("download"), res, req.get_param_value("view"));
  });
  // Anything else (registered last: routes are tried in order).
  auto notFound = [](const httplib::Request&, httplib::Response& res) { ReplyError(res, 404, "not found"); };
  // ".*" matches any path, so any method with an unknown path gets a JSON 404.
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
    // A body that is not JSON is answered with 400 and the parser's message.
    body = json::parse(req.body);
  } catch (const json::parse_error& error) {
    return ReplyError(res, 400, std::string("malformed JSON: ") + error.what());
  }
  if (!body.is_object() || !body.contains("command") || !body["command"].is_string())
    return ReplyError(res, 400, "expected {\"command\": NAME, \"args\": [...]}");
  std::vector<std::string> words = {body["command"].get<std::string>()};
  // Overlong names are refused here as unknown, before they reach commands.Start.
  if (words[0].size() > 32) return ReplyError(res, 400, "unknown command");
  if (body.contains("args")) {
    const json& args = body["args"];
    if (!args.is_array() || args.size() > WEB_ARGS_MAX)
      return ReplyError(res, 400, "args: a list of at most 8 numbers");
    for (const json& arg : args) {
      // Integers become their decimal text and short strings are passed as they are. Booleans,
      // floats, objects and longer strings are refused.
      if (arg.is_number_integer())
        words.push_back(std::to_string(arg.get<long long>()));
      else if (arg.is_string() && arg.get<std::string>().size() <= WEB_ARG_TEXT_MAX)
        words.push_back(arg.get<std::string>());
      else
        return ReplyError(res, 400, "args: numbers only");
    }
  }
  // Only a literal true confirms; "true" as a string or 1 does not.
  const bool confirmed = body.contains("confirm") && body["confirm"].is_boolean() && body["confirm"].get<bool>();
  const WebCommandStart started = commands.Start(words, confirmed);
  json reply = {{"status", started.status}, {"message", started.message}, {"command", words[0]}};
  if (started.status >= 400) reply["error"] = started.message;
  // A 409 answer also names what is running.
  if (started.status == 409) reply["running"] = started.running;
  res.status = started.status;
  res.set_content(Dump(reply), "application/json");
}

void CWebServer::Impl::EventStream(const httplib::Request& req, httplib::Response& res)
{
  // batched=1 asks for the Gathered wire form; any other value, or none, gets Each.
  const WebStreamForm form = req.get_param_value("batched") == "1" ? WebStreamForm::Gathered : WebStreamForm::Each;
  std::shared_ptr<CWebEventClient> client = events.Subscribe();
  // Subscribe gives null when no more streams are allowed, and the answer is then 503.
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
        // The first call writes the greeting and then goes on to wait for batches in the same
        // call.
        if (!greeting->empty()) {
          const std::string first = std::move(*greeting);
          greeting->clear();
          if (!sink.write(first.data(), first.size())) return false;
        }
        std::vector<WebBatchPtr> batches;
        // Take returning false ends the stream.
        if (!client->Take(batches, WEB_STREAM_WAIT, WEB_STREAM_GATHER)) return false;
        // ": idle\n\n" is 8 bytes, and a line starting with ':' is ignored by event-stream
        // readers. A failed write ends the provider, so a departed client is noticed within
        // WEB_STREAM_WAIT.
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

void CWebServer::Impl::ReportFile(const std::string& which, bool download, httplib::Response& res,
                                  const std::string& view)
{
  std::string path, svg;
  {
    // The paths and SVG text are copied under the lock, and the file is read after it is released,
    // so SetReport never waits on disk.
    std::lock_guard<std::mutex> guard(reportLock);
    if (which == "txt") path = reportText;
    if (which == "json" && !reportText.empty()) path = WithExtension(reportText, ".json");
    if (which == "html") path = reportHtml;
    // The classic map alone when asked or when there is no star; the star alone when asked.
    svg = view == "classic" || bothSvg.empty() ? mapSvg : view == "lr" ? starSvg : bothSvg;
  }
  static const std::map<std::string, std::string> types = {{"txt", "text/plain; charset=utf-8"},
                                                           {"json", "application/json"},
                                                           {"html", "text/html; charset=utf-8"},
                                                           {"svg", "image/svg+xml"}};
  std::string content;
  // The SVG is served from memory and the others from disk. An empty SVG, or a file missing,
  // unreadable or over 64 MiB, gives 404.
  if (which == "svg" ? svg.empty() : !ReadFileBounded(path, content)) return ReplyError(res, 404, "no report yet");
  if (which == "svg") content = svg;
  if (download) {
    const std::string name = which == "svg" ? "network-map.svg" : "health-report." + which;
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  }
  // The report pages run their own script; they get no access to the API's origin data.
  if (which == "html" || which == "svg") res.set_header("Content-Security-Policy", "sandbox allow-scripts");
  // which is always one of the four keys here, so at() finds it.
  res.set_content(content, types.at(which));
}

CWebServer::CWebServer(const WebServerOptions& options, CWebWindow& window, CWebEvents& events,
                       CWebCommands& commands, CResultsStore* store)
    : impl_(std::make_unique<Impl>(options, window, events, commands, store))
{
}

// Stopping here ends the gate's threads before Impl, whose members they use, is destroyed.
CWebServer::~CWebServer() { Stop(); }

bool CWebServer::Start(std::string& error)
{
  Impl& s = *impl_;
  // Off loopback, a server without a token is not started.
  if (s.tokenRequired && s.options.token.empty()) {
    error = "no access token";
    return false;
  }
  s.server.set_payload_max_length(s.options.bodyMax);
  s.Routes();
  WebGateLimits limits = s.options.limits;
  limits.threads = WEB_THREADS;
  // The callback holds Impl by reference. Impl owns the gate, so the reference lives as long as
  // the gate does.
  s.gate = std::make_unique<CWebGate>(limits, [&s](httplib::Stream& stream, bool last, bool& closed) {
    return s.server.ServeOne(stream, last, closed);
  });
  if (!s.gate->Start(s.options.host, s.options.port, error)) {
    // On failure the gate is dropped, so Stop finds nothing to stop.
    s.gate.reset();
    return false;
  }
  s.port = s.gate->Port();
  // The library's chunked answers run only while this socket is valid; Stop sets it back to -1.
  s.server.SetServing(s.gate->ListeningSocket());
  // From now on, every status change is pushed to the live streams as the same JSON /api/status
  // gives.
  s.window.SetStatusChanged([this] { impl_->window.PublishStatus(impl_->StatusJson()); });
  return true;
}

// While store is null, MetricsText reports no store counts.
void CWebServer::SetStore(CResultsStore* store) { impl_->store = store; }

// 0 until Start succeeds.
int CWebServer::Port() const { return impl_->port; }

void CWebServer::Stop()
{
  Impl& s = *impl_;
  // The callback is detached first, so nothing is published into streams being closed.
  s.window.SetStatusChanged(nullptr);
  // Closing events lets streams waiting in Take return, and SetServing(-1) then makes the library
  // end their chunked answers before the gate stops.
  s.events.Close();
  s.server.SetServing(-1);
  if (s.gate) s.gate->Stop();
}

void CWebServer::SetReport(const std::string& textPath, const std::string& htmlPath, const std::string& mapSvg,
                           const std::string& attentionJson, const std::string& starSvg, const std::string& bothSvg)
{
  {
    std::lock_guard<std::mutex> guard(impl_->reportLock);
    // All six values are replaced under one lock, so a reader never sees paths from one report
    // with maps from another.
    impl_->attention = attentionJson;
    impl_->reportText = textPath;
    impl_->reportHtml = htmlPath;
    impl_->mapSvg = mapSvg;
    impl_->starSvg = starSvg;
    impl_->bothSvg = bothSvg;
  }
  // Published after the lock is released. The empty event tells open pages a new report exists.
  impl_->events.Publish("report", "{}");
}

// Gives the same JSON as /api/status.
std::string CWebServer::StatusJson() const { return impl_->StatusJson(); }
