// The browser's face on a stick: its window operations, its commands and the HTTP server,
// wired together. `serve` runs one as the program's only face; the window runs one beside
// itself (--listen), watching through the window's fan-out and running its commands on the
// window's command thread, so the window and browsers watch and drive the same stick.
//
//   WebFaceSetup setup;                 // server options, simulator, store, ...
//   CWebFace face(setup);
//   SetWindowOperations(face.Window()); // serve; beside a window: setup.fanout adds it
//   if (!face.Start(error)) ...;        // listening
//   face.ReportReady(network, html);    // from the report listener: the last reports and map
//   face.Stop();                        // its command ended, the server stopped (also the destructor)
#pragma once

#include "ui/web/web_events.h"
#include "ui/web/web_server.h"

#include <memory>
#include <ostream>
#include <string>

class CCommandThread;
class CResultsStore;
class CSimulator;
class CWebCommands;
class CWebWindow;
class CWindowFanout;
struct ReportNetwork;

constexpr const char* SERVE_DEFAULT_LISTEN = "127.0.0.1:8080";

// "ADDR:PORT", "[v6]:PORT" or ":PORT"; false for anything else (port 0 allowed: any free port).
bool ParseListenAddress(const std::string& text, std::string& host, int& port);

// The server options of a --listen value ("" : the default) and the access token of the log
// folder (made there when it has none: tokenCreated). False with the reason in error.
bool WebFace_ServerOptions(const std::string& listen, const std::string& logDir, WebServerOptions& server,
                           bool& tokenCreated, std::string& error);
// "Serving on http://HOST:PORT/" and, when the token was just made, the one line that shows it.
std::string WebFace_ServingLines(const WebServerOptions& server, int port, bool tokenCreated,
                                 const std::string& logDir);

struct WebFaceSetup {
  WebServerOptions server;
  std::ostream* out = nullptr;  // where the face prints what a console would; null: nowhere
  std::ostream* err = nullptr;  // refusals and failures; null: out
  CSimulator* simulator = nullptr;
  CResultsStore* store = nullptr;
  CCommandThread* commands = nullptr;     // another face's command thread; null: the face's own
  std::shared_ptr<CWindowFanout> fanout;  // beside another face: watch through it
};

class CWebFace {
 public:
  explicit CWebFace(const WebFaceSetup& setup);
  ~CWebFace();
  CWebFace(const CWebFace&) = delete;
  CWebFace& operator=(const CWebFace&) = delete;

  // Before Start: the results store (opened once the face shows what it says).
  void SetStore(CResultsStore* store);
  // Binds and serves; with a fan-out, the face watches from now on. False with the reason.
  bool Start(std::string& error);
  int Port() const;
  const std::shared_ptr<CWebWindow>& Window() const { return window_; }
  CWebCommands& Commands() { return *commands_; }
  CWebServer& Server() { return *server_; }
  // A test's HTML report was written (htmlPath "" when it could not be): offered for download.
  void ReportReady(const ReportNetwork& network, const std::string& htmlPath);
  // Stops its command (waits for it), stops watching, stops the server. Safe to call twice.
  void Stop();

 private:
  std::unique_ptr<std::ostream> nullOut_;
  CWebEvents events_;
  std::shared_ptr<CWindowFanout> fanout_;
  std::shared_ptr<CWebWindow> window_;
  std::unique_ptr<CWebCommands> commands_;
  std::unique_ptr<CWebServer> server_;
  bool watching_ = false;
  bool stopped_ = false;
};
