/*
 * Checks alert receiver URLs and header files at setup and performs single alert POSTs through the
 * lazily loaded libcurl function table. The two checks report failures as option messages;
 * CAlertHttpClient keeps one easy handle whose options are reset on every Post while its cached
 * connections stay. Post maps the exchange to Delivered, Refused or Retry from the HTTP status and
 * the curl result code, while the write and progress callbacks bound the answer and let another
 * thread end the exchange early.
 */
#include "alerts/alert_http.h"

#include "services/printable.h"

#include "alerts/curl_library.h"

#include <cctype>
#include <fstream>
#include <memory>

namespace {

// Per-exchange count of answer bytes accepted by Discard, and whether the bound was passed.
struct Reading {
  size_t kept = 0;
  bool tooLong = false;
};

// Write callback: counts the answer's bytes and throws them away. Returning fewer bytes than given
// makes curl end the transfer with a write error; e.g. 60 KiB kept plus an 8 KiB chunk passes the
// 64 KiB bound, so the exchange stops there.
size_t Discard(char*, size_t size, size_t count, void* user)
{
  Reading& reading = *static_cast<Reading*>(user);
  const size_t n = size * count;
  if (reading.kept + n > ALERT_HTTP_RESPONSE_MAX) {
    reading.tooLong = true;
    return 0;  // ends the exchange: the answer is not read further
  }
  reading.kept += n;
  return n;
}

// Progress callback: a non-zero return aborts the transfer, so the POST ends soon after the flag
// reads true; a null flag never aborts.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
  const auto* abort = static_cast<const std::atomic<bool>*>(user);
  return abort != nullptr && abort->load() ? 1 : 0;
}

// The unsigned cast keeps isalnum defined for bytes above 127.
bool HeaderNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

}  // namespace

bool AlertHttp_CheckUrl(const std::string& url, std::string& error, std::string& shown)
{
  // The length is checked before curl parses anything.
  if (url.empty() || url.size() > ALERT_URL_MAX) {
    error = "--alert-url: an http(s) URL of at most " + std::to_string(ALERT_URL_MAX) + " characters";
    return false;
  }
  std::string loadError;
  const CurlLibrary* curl = CurlLibrary_Get(loadError);
  if (curl == nullptr) {
    error = "--alert-url: " + loadError;
    return false;
  }
  // The parsed handle is freed on every return path.
  std::unique_ptr<CURLU, decltype(curl->url_cleanup)> parsed(curl->url(), curl->url_cleanup);
  if (!parsed || curl->url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    error = "--alert-url: not a URL: " + PrintableText(url.substr(0, 80));
    return false;
  }
  // Copies one part of the parsed URL and frees curl's string; a part that is absent yields an
  // empty string.
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string value;
    if (curl->url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text != nullptr) value = text;
    curl->free(text);
    return value;
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  const std::string host = part(CURLUPART_HOST);
  const std::string port = part(CURLUPART_PORT);
  // Built before the scheme and host checks so their messages can quote it; user, password, query
  // and fragment are left out.
  shown = scheme + "://" + host + (port.empty() ? "" : ":" + port) + part(CURLUPART_PATH);
  if (scheme != "http" && scheme != "https") {
    error = "--alert-url: only http and https (" + PrintableText(scheme) + " refused)";
    return false;
  }
  if (host.empty()) {
    error = "--alert-url: no host in " + PrintableText(shown);
    return false;
  }
  if (!part(CURLUPART_USER).empty() || !part(CURLUPART_PASSWORD).empty()) {
    error = "--alert-url " + PrintableText(shown) +
            ": a user or password in the URL is refused; give it with --alert-header FILE "
            "(e.g. a line \"Authorization: Bearer ...\")";
    return false;
  }
  // Made printable for logs only once every check has passed.
  shown = PrintableText(shown);
  return true;
}

bool AlertHttp_ReadHeaders(const std::string& file, std::vector<std::string>& headers, std::string& error)
{
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "--alert-header: cannot read " + PrintableText(file);
    return false;
  }
  constexpr size_t HEADER_LINE_MAX = 4096;
  constexpr size_t HEADER_LINES_MAX = 32;
  std::string line;
  size_t number = 0;
  char c = 0;
  // Checks one line without its newline, dropping a trailing CR so CRLF files work; blank and '#'
  // lines count in the numbering but are not kept.
  auto take = [&]() -> bool {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') return true;
    const size_t colon = line.find(':');
    // A colon in first place (an empty name) or no colon at all is refused.
    if (colon == 0 || colon == std::string::npos) {
      error = "--alert-header: line " + std::to_string(number) + " is not \"Name: value\"";
      return false;
    }
    for (size_t i = 0; i < colon; ++i)
      if (!HeaderNameChar(line[i])) {
        error = "--alert-header: line " + std::to_string(number) + ": a header name of letters, digits and '-'";
        return false;
      }
    // The whole line, value included, is scanned, so an interior CR or another control byte cannot
    // split the header; a tab is allowed.
    for (char v : line)
      if (static_cast<unsigned char>(v) < 0x20 && v != '\t') {
        error = "--alert-header: line " + std::to_string(number) + " holds a control character";
        return false;
      }
    // The cap counts kept headers, not lines read.
    if (headers.size() >= HEADER_LINES_MAX) {
      error = "--alert-header: at most " + std::to_string(HEADER_LINES_MAX) + " headers";
      return false;
    }
    headers.push_back(line);
    return true;
  };
  // Read byte by byte so an overlong line fails as soon as it passes the bound; number + 1 names
  // the line being read, since number counts finished lines.
  while (in.get(c)) {
    if (c == '\n') {
      if (!take()) return false;
      line.clear();
      continue;
    }
    if (line.size() >= HEADER_LINE_MAX) {
      error = "--alert-header: line " + std::to_string(number + 1) + " longer than " + std::to_string(HEADER_LINE_MAX);
      return false;
    }
    line += c;
  }
  // A last line without a newline is still taken.
  return line.empty() || take();
}

AlertPostResult AlertHttp_Post(const std::string& url, const std::vector<std::string>& headers,
                               const std::string& contentType, const std::string& body, const AlertHttpLimits& limits,
                               const std::atomic<bool>* abort)
{
  // A fresh client per call, so no connection is reused.
  CAlertHttpClient client;
  return client.Post(url, headers, contentType, body, limits, abort);
}

// When libcurl cannot be loaded, curl_ is null and loadError_ holds the reason; easy_ stays null
// then, or when easy_init fails.
CAlertHttpClient::CAlertHttpClient() : curl_(CurlLibrary_Get(loadError_)), easy_(nullptr)
{
  if (curl_ != nullptr) easy_ = curl_->easy_init();
}

CAlertHttpClient::~CAlertHttpClient()
{
  if (easy_ != nullptr) curl_->easy_cleanup(static_cast<CURL*>(easy_));
}

AlertPostResult CAlertHttpClient::Post(const std::string& url, const std::vector<std::string>& headers,
                                       const std::string& contentType, const std::string& body,
                                       const AlertHttpLimits& limits, const std::atomic<bool>* abort)
{
  AlertPostResult result;
  if (easy_ == nullptr) {
    result.error = curl_ == nullptr ? loadError_ : "libcurl could not start";
    return result;
  }
  // The options anew each time; the connection cache stays.
  curl_->easy_reset(static_cast<CURL*>(easy_));
  curl_slist* list = nullptr;
  const std::string type = "Content-Type: " + contentType;
  list = curl_->slist_append(list, type.c_str());
  // An empty Expect: header stops curl from sending Expect: 100-continue and waiting before the
  // body.
  list = curl_->slist_append(list, "Expect:");
  for (const std::string& header : headers) list = curl_->slist_append(list, header.c_str());
  // The list must outlive easy_perform, so it is freed only when Post returns.
  std::unique_ptr<curl_slist, decltype(curl_->slist_free_all)> headerList(list, curl_->slist_free_all);
  Reading reading;
  CURL* c = static_cast<CURL*>(easy_);
  curl_->easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.caFile.empty()) curl_->easy_setopt(c, CURLOPT_CAINFO, limits.caFile.c_str());
  curl_->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_->easy_setopt(c, CURLOPT_POST, 1L);
  // curl reads the body from this pointer during easy_perform, with the explicit size next so
  // embedded zero bytes pass.
  curl_->easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_->easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
  curl_->easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
  curl_->easy_setopt(c, CURLOPT_WRITEDATA, &reading);
  // Progress callbacks are off by default; turning them on is what lets Progress see the abort
  // flag.
  curl_->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
  // curl takes a non-const pointer; Progress only reads through it.
  curl_->easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
  curl_->easy_setopt(c, CURLOPT_USERAGENT, "kelvratools-alerts");
  const CURLcode code = curl_->easy_perform(c);
  // Read even after a failure: an answer cut at the bound still leaves the status received, so a
  // 2xx counts as delivered.
  curl_->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  const long status = result.status;
  if (status >= 200 && status < 300) {
    // Taken, also when its answer was cut at the bound.
    result.outcome = AlertPostOutcome::Delivered;
    return result;
  }
  // Only a failure with no status reports curl's own message; e.g. a refused connection gives a
  // non-zero code and status 0, so Retry with that text.
  if (code != CURLE_OK && status == 0) {
    result.error = curl_->easy_strerror(code);
    return result;
  }
  result.error = "HTTP " + std::to_string(status);
  if (status >= 300 && status < 400) result.error += " (a redirect, not followed)";
  // e.g. 404 becomes Refused; 408, 429, 3xx, 5xx and other statuses keep the default Retry.
  if (status >= 400 && status < 500 && status != 408 && status != 429) result.outcome = AlertPostOutcome::Refused;
  return result;
}
