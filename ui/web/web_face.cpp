/*
 * Turns a --listen value and the log folder's token into server options, and builds a CWebFace
 * around one event hub. The window writes to the given stream and publishes to the hub, the
 * commands act through that window, and the server is handed the window, the hub and the commands.
 * Start joins the fan-out once before listening; Stop ends the command before leaving the fan-out
 * and stopping the server, and a second call returns at once.
 */
#include "ui/web/web_face.h"

#include "health/report.h"
#include "report/html_report.h"
#include "report/network_map.h"
#include "commands/command_table.h"
#include "ui/web/web_commands.h"
#include "ui/web/web_token.h"
#include "ui/web/web_window.h"
#include "ui/window_fanout.h"

#include <nlohmann/json.hpp>

bool ParseListenAddress(const std::string& text, std::string& host, int& port)
{
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size() || text.size() - colon - 1 > 5) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "0.0.0.0";
  if (host.find_first_of(" /") != std::string::npos) return false;
  port = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    port = port * 10 + (text[i] - '0');
  }
  return port <= 65535;
}

bool WebFace_ServerOptions(const std::string& listen, const std::string& logDir, WebServerOptions& server,
                           bool& tokenCreated, std::string& error)
{
  if (!ParseListenAddress(listen.empty() ? SERVE_DEFAULT_LISTEN : listen, server.host, server.port)) {
    error = "--listen needs ADDR:PORT, not \"" + listen + "\"";
    return false;
  }
  std::string tokenError;
  // An empty token means failure, with the reason in tokenError.
  server.token = WebToken_LoadOrCreate(logDir, tokenCreated, tokenError);
  if (server.token.empty()) {
    error = "access token: " + tokenError;
    return false;
  }
  return true;
}

std::string WebFace_ServingLines(const WebServerOptions& server, int port, bool tokenCreated,
                                 const std::string& logDir)
{
  // An IPv6 host holds colons, so it is bracketed to form a URL.
  const std::string shownHost = server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host;
  std::string lines = "Serving on http://" + shownHost + ":" + std::to_string(port) + "/\n";
  if (tokenCreated)
    lines += "Access token (shown once; kept in " + (logDir.empty() ? std::string(".") : logDir) + "/" +
             WEB_TOKEN_FILE + "): " + server.token + "\n";
  return lines;
}

CWebFace::CWebFace(const WebFaceSetup& setup) : fanout_(setup.fanout)
{
  std::ostream* out = setup.out;
  if (out == nullptr) {
    nullOut_ = std::make_unique<std::ostream>(nullptr);  // no buffer: every write is dropped
    out = nullOut_.get();
  }
  window_ = std::make_shared<CWebWindow>(*out, events_);
  if (setup.err != nullptr) window_->SetErrorStream(*setup.err);

  CommandSession session;
  session.window = window_.get();
  session.simulator = setup.simulator;
  session.store = setup.store;
  // events_ is declared before the window, commands and server, so it is destroyed after all
  // three.
  commands_ = std::make_unique<CWebCommands>(session, window_, setup.commands, fanout_);
  server_ = std::make_unique<CWebServer>(setup.server, *window_, events_, *commands_, setup.store);

  CWebServer* server = server_.get();
  CWebEvents* events = &events_;
  // Runs on the command thread: a command event has no key, so each start and end counts, while
  // status has a key and a gathered stream keeps only its latest.
  commands_->SetListener([server, events](const std::string& name, const std::string& state, bool ok) {
    events->Publish("command", nlohmann::json({{"command", name}, {"state", state}, {"ok", ok}}).dump());
    events->Publish("status", server->StatusJson(), "status");
  });
}

CWebFace::~CWebFace() { Stop(); }

bool CWebFace::Start(std::string& error)
{
  // watching_ keeps a second Start from adding the window twice.
  if (fanout_ && !watching_) {
    fanout_->AddWatcher(window_);
    watching_ = true;
  }
  return server_->Start(error);
}

void CWebFace::SetStore(CResultsStore* store)
{
  commands_->SetStore(store);
  server_->SetStore(store);
}

int CWebFace::Port() const { return server_->Port(); }

void CWebFace::ReportReady(const ReportNetwork& network, const std::string& htmlPath)
{
  // A report is written when a test ends: also one the window's button started, whose end no
  // command of this face sees.
  window_->ClearProgress();
  const std::string classic = NetworkMap_Svg(network);
  const std::string star = LongRangeMap_Svg(network);
  // The long-range map may be empty; then no combined map is passed.
  server_->SetReport(NetworkHealth_LastReportPath(), htmlPath, classic, Report_AttentionJson(network), star,
                     star.empty() ? std::string() : NetworkMap_Combine(classic, star));
}

void CWebFace::Stop()
{
  if (stopped_) return;
  stopped_ = true;
  // The command ends first (a stopped test writes its report), then nobody can start another.
  commands_->Shutdown();
  if (watching_) fanout_->RemoveWatcher(window_);
  watching_ = false;
  server_->Stop();
}
