// The HTTP server of the web front end: the pages, the JSON API and the live stream.
//
//   CWebServer server(options, window, events, commands, store);
//   if (!server.Start(error)) ...;          // binds, then serves on a thread it owns
//   int port = server.Port();
//   server.Stop();                          // ends the streams, stops, joins
//
// Access: listening on a loopback address, reading needs no token; any other address needs
// the token on every request (Authorization: Bearer, or the cookie the login form sets).
// Changes (POST) always need it, carry JSON and come from no other origin (403, 415); the
// Host header must name this server (403). Connections and request heads are bounded by a
// gate in front of the library (503, 431, 408; web_gate.h), request bodies too (413), each
// client address gets a bounded request rate (429), and only one command runs at a time (409
// names it).
#pragma once

#include "ui/web/web_gate.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CResultsStore;
class CWebCommands;
class CWebEvents;
class CWebWindow;

constexpr size_t WEB_BODY_MAX = 8 * 1024;
constexpr int WEB_THREADS = 96;  // every live stream holds one; WEB_EVENTS_CLIENTS_MAX of them at most

struct WebServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: a free port (tests)
  std::string token;
  bool simulating = false;
  size_t bodyMax = WEB_BODY_MAX;
  double ratePerSecond = 100;  // per client address, with a burst of rateBurst
  double rateBurst = 400;
  WebGateLimits limits;                // connections and request heads (threads: WEB_THREADS)
  std::vector<std::string> hostNames;  // names the Host header may give off loopback (besides the addresses)
};

// The name of a Host header, lower case, without its port ("[::1]" keeps its brackets);
// false when it is not of the form NAME[:PORT].
bool WebServer_SplitHost(const std::string& header, std::string& name);

// True for 127.0.0.0/8, ::1 and "localhost".
bool WebServer_IsLoopback(const std::string& host);

class CWebServer {
 public:
  CWebServer(const WebServerOptions& options, CWebWindow& window, CWebEvents& events, CWebCommands& commands,
             CResultsStore* store);
  ~CWebServer();
  CWebServer(const CWebServer&) = delete;
  CWebServer& operator=(const CWebServer&) = delete;

  // Before Start: the results store the history routes read (null: none).
  void SetStore(CResultsStore* store);
  bool Start(std::string& error);
  int Port() const;
  void Stop();
  // The report files of the test that ended last, its map and what needs attention
  // (Report_AttentionJson), set on the thread that wrote them. With Long Range nodes also
  // the star and both side by side: /reports/map.svg?view=classic|lr|both (both by default).
  void SetReport(const std::string& textPath, const std::string& htmlPath, const std::string& mapSvg,
                 const std::string& attentionJson = "", const std::string& starSvg = "",
                 const std::string& bothSvg = "");
  // The status JSON (port lost, command running) as the live stream publishes it.
  std::string StatusJson() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
