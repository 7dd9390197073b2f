// One alert POST with libcurl: a time-out for the connection and for the whole exchange, at
// most ALERT_HTTP_RESPONSE_MAX bytes of the answer read, redirects not followed, only http and
// https, certificates and host names verified over https. No signal is used (any thread).
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

constexpr size_t ALERT_HTTP_RESPONSE_MAX = 64 * 1024;
constexpr size_t ALERT_URL_MAX = 2048;

struct AlertHttpLimits {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds total{10000};
  std::string caFile;  // https: the certificates to trust instead of the system's (--alert-ca)
};

enum class AlertPostOutcome {
  Delivered,  // 2xx
  Refused,    // a 4xx the receiver will give again (not 408/429): the event cannot be taken
  Retry,      // no answer, a time-out, 3xx (not followed), 408, 429, 5xx
};

struct AlertPostResult {
  AlertPostOutcome outcome = AlertPostOutcome::Retry;
  long status = 0;    // HTTP status, 0 when none came
  std::string error;  // why it was not delivered, for the log
};

// Checks a receiver's URL: http or https, a host, no user name or password in it, at most
// ALERT_URL_MAX characters. `shown`: the URL as it may be logged (scheme, host, port, path).
bool AlertHttp_CheckUrl(const std::string& url, std::string& error, std::string& shown);

// Reads extra request headers from a file, one "Name: value" a line (blank lines and lines
// starting with '#' skipped); at most 32 lines of 4096 characters. The values are secrets:
// never part of a message.
bool AlertHttp_ReadHeaders(const std::string& file, std::vector<std::string>& headers, std::string& error);

// One receiver's client: keeps its connection open between POSTs (one thread at a time).
class CAlertHttpClient {
 public:
  CAlertHttpClient();
  ~CAlertHttpClient();
  CAlertHttpClient(const CAlertHttpClient&) = delete;
  CAlertHttpClient& operator=(const CAlertHttpClient&) = delete;
  // `abort`: checked while the exchange runs; when it turns true the POST ends (Retry).
  AlertPostResult Post(const std::string& url, const std::vector<std::string>& headers, const std::string& contentType,
                       const std::string& body, const AlertHttpLimits& limits,
                       const std::atomic<bool>* abort = nullptr);

 private:
  const struct CurlLibrary* curl_;
  std::string loadError_;  // why libcurl is not there
  void* easy_;
};

// One POST on a connection of its own.
AlertPostResult AlertHttp_Post(const std::string& url, const std::vector<std::string>& headers,
                               const std::string& contentType, const std::string& body, const AlertHttpLimits& limits,
                               const std::atomic<bool>* abort = nullptr);
