// The alert sender against a loopback receiver: every event once and in order after refusals,
// an absence and a restart in between (outbox in the results store's file); a receiver that
// stalls, redirects, answers a huge body or refuses for good; URLs and header files refused;
// an https receiver's certificate verified.
#include "alerts/alert_format.h"
#include "alerts/alert_http.h"
#include "alerts/alert_sender.h"
#include "health/alert_rules.h"
#include "services/run_key.h"
#include "store/alert_outbox.h"
#include "tests/alerts/alert_receiver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <fstream>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CTempFolder {
 public:
  CTempFolder()
  {
    path_ = fs::temp_directory_path() / ("kt_alerts_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~CTempFolder() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

AlertSenderOptions FastOptions(const std::string& url)
{
  AlertSenderOptions options;
  options.urls = {url};
  options.site = "Site A";
  options.link = "http://box:8080/";
  options.firstRetry = 20ms;
  options.lastRetry = 100ms;
  options.limits.connect = 1000ms;
  options.limits.total = 2000ms;
  options.stopGrace = 500ms;
  return options;
}

AlertEvent Event(uint16_t node, const std::string& text)
{
  AlertEvent event;
  event.kind = ALERT_NODE_FAILED;
  event.homeId = "C0FFEE01";
  event.node = node;
  event.oldValue = "GREEN";
  event.newValue = "FAILED";
  event.rule = "category";
  event.text = text;
  return event;
}

std::vector<std::string> Texts(const std::vector<std::string>& bodies, std::vector<std::string>* ids = nullptr)
{
  std::vector<std::string> texts;
  for (const std::string& body : bodies) {
    const nlohmann::json event = nlohmann::json::parse(body);
    texts.push_back(event.at("text").get<std::string>());
    if (ids) ids->push_back(event.at("id").get<std::string>());
  }
  return texts;
}

std::shared_ptr<CStoreAlertOutbox> OpenOutbox(const std::string& file)
{
  auto outbox = std::make_shared<CStoreAlertOutbox>();
  std::string error;
  EXPECT_TRUE(outbox->Open(file, error)) << error;
  return outbox;
}

// A receiver that answers 500 for a while: nothing is lost, nothing doubled, the order kept;
// the JSON form carries every field.
TEST(AlertSender, RefusedThenTakenOnceInOrder)
{
  CAlertReceiver receiver;
  receiver.SetMode(CAlertReceiver::Mode::REFUSE);
  CTempFolder folder;
  auto sender = std::make_shared<CAlertSender>();
  std::string error;
  ASSERT_TRUE(sender->Start(FastOptions(receiver.Url()), OpenOutbox(folder.File("kelvra.db")), error)) << error;
  for (int i = 1; i <= 5; ++i) sender->Publish(Event(static_cast<uint16_t>(i), "event " + std::to_string(i)));
  ASSERT_TRUE(receiver.WaitRequests(3));
  EXPECT_TRUE(receiver.Taken().empty());
  receiver.SetMode(CAlertReceiver::Mode::ACCEPT);
  ASSERT_TRUE(receiver.WaitTaken(5));
  sender->Stop();
  std::vector<std::string> ids;
  EXPECT_EQ(Texts(receiver.Taken(), &ids),
            (std::vector<std::string>{"event 1", "event 2", "event 3", "event 4", "event 5"}));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "an id given twice";
  const nlohmann::json first = nlohmann::json::parse(receiver.Taken()[0]);
  EXPECT_EQ(first["event"], "node-failed");
  EXPECT_EQ(first["site"], "Site A");
  EXPECT_EQ(first["home_id"], "C0FFEE01");
  EXPECT_EQ(first["node"], 1);
  EXPECT_EQ(first["old"], "GREEN");
  EXPECT_EQ(first["new"], "FAILED");
  EXPECT_EQ(first["rule"], "category");
  EXPECT_EQ(first["link"], "http://box:8080/");
  EXPECT_EQ(first["id"].get<std::string>().size(), 32u);
  EXPECT_TRUE(OpenOutbox(folder.File("kelvra.db"))->Load().empty()) << "taken events stay in the outbox";
  EXPECT_EQ(sender->Waiting(), 0u);
}

// The receiver away the whole time and the program restarted in between: after it comes back,
// every event once, in the order raised, from both runs.
TEST(AlertSender, ReceiverDownAcrossARestartThenEveryEventOnceInOrder)
{
  CAlertReceiver receiver;
  const std::string url = receiver.Url();
  receiver.Down();
  CTempFolder folder;
  const std::string file = folder.File("kelvra.db");
  std::string error;
  {
    CAlertSender first;
    ASSERT_TRUE(first.Start(FastOptions(url), OpenOutbox(file), error)) << error;
    for (int i = 1; i <= 3; ++i) first.Publish(Event(6, "run 1 event " + std::to_string(i)));
    first.Stop();
  }
  EXPECT_EQ(OpenOutbox(file)->Load().size(), 3u);
  CAlertSender second;
  ASSERT_TRUE(second.Start(FastOptions(url), OpenOutbox(file), error)) << error;
  EXPECT_EQ(second.Waiting(), 3u);
  for (int i = 1; i <= 2; ++i) second.Publish(Event(6, "run 2 event " + std::to_string(i)));
  ASSERT_TRUE(receiver.Up());
  ASSERT_TRUE(receiver.WaitTaken(5));
  second.Stop();
  EXPECT_EQ(Texts(receiver.Taken()), (std::vector<std::string>{"run 1 event 1", "run 1 event 2", "run 1 event 3",
                                                               "run 2 event 1", "run 2 event 2"}));
  EXPECT_TRUE(OpenOutbox(file)->Load().empty());
}

// An outbox that cannot be written (a full disk): events are kept in memory and still go out
// in order; once it can be written again the rest lands there.
TEST(AlertSender, OutboxThatCannotBeWrittenKeepsEventsInMemory)
{
  struct CFullDisk : IAlertOutbox {
    std::atomic<bool> full{true};
    std::mutex lock;
    std::vector<AlertOutboxRow> rows;
    bool Add(const std::vector<AlertOutboxRow*>& added) override
    {
      if (full) return false;
      std::lock_guard<std::mutex> guard(lock);
      for (AlertOutboxRow* row : added) {
        row->row = static_cast<int64_t>(rows.size() + 1);
        rows.push_back(*row);
      }
      return true;
    }
    bool Remove(int64_t) override { return !full; }
    std::vector<AlertOutboxRow> Load() override { return {}; }
  };
  CAlertReceiver receiver;
  auto disk = std::make_shared<CFullDisk>();
  CAlertSender sender;
  std::string error;
  ASSERT_TRUE(sender.Start(FastOptions(receiver.Url()), disk, error)) << error;
  for (int i = 1; i <= 3; ++i) sender.Publish(Event(1, "kept " + std::to_string(i)));
  ASSERT_TRUE(receiver.WaitTaken(3));
  EXPECT_EQ(Texts(receiver.Taken()), (std::vector<std::string>{"kept 1", "kept 2", "kept 3"}));
  sender.Stop();
  EXPECT_TRUE(disk->rows.empty());
}

// What a receiver may do wrong, one POST each: the outcome, and that a redirect is not
// followed and a stall or a huge answer ends within the bounds.
TEST(AlertHttp, BadReceivers)
{
  struct Case {
    CAlertReceiver::Mode mode;
    AlertPostOutcome outcome;
    const char* error;
  };
  const Case cases[] = {
      {CAlertReceiver::Mode::ACCEPT, AlertPostOutcome::Delivered, ""},
      {CAlertReceiver::Mode::REFUSE, AlertPostOutcome::Retry, "HTTP 500"},
      {CAlertReceiver::Mode::BAD_REQUEST, AlertPostOutcome::Refused, "HTTP 400"},
      {CAlertReceiver::Mode::REDIRECT, AlertPostOutcome::Retry, "not followed"},
      {CAlertReceiver::Mode::STALL, AlertPostOutcome::Retry, "imeout"},
      {CAlertReceiver::Mode::HUGE_BODY, AlertPostOutcome::Delivered, ""},
      // The status line came: a 2xx was taken (a repeat is dropped by its id), a 5xx is tried again.
      {CAlertReceiver::Mode::CUT_OK, AlertPostOutcome::Delivered, ""},
      {CAlertReceiver::Mode::CUT_ERROR, AlertPostOutcome::Retry, "HTTP 500"},
  };
  CAlertReceiver receiver;
  AlertHttpLimits limits;
  limits.connect = 1000ms;
  // The stall ends at the short bound; the others get one a loaded machine cannot run past.
  AlertHttpLimits roomy = limits;
  roomy.total = 20s;
  limits.total = 500ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    receiver.SetMode(c.mode);
    const AlertPostResult result =
        AlertHttp_Post(receiver.Url(), {"Authorization: Bearer s3cret"}, "application/json", "{}",
                       c.mode == CAlertReceiver::Mode::STALL ? limits : roomy);
    receiver.Release();
    EXPECT_EQ(result.outcome, c.outcome) << result.error;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
  }
  EXPECT_EQ(receiver.Headers("Authorization").size(), std::size(cases));
  receiver.Down();
  EXPECT_EQ(AlertHttp_Post(receiver.Url(), {}, "text/plain", "x", limits).outcome, AlertPostOutcome::Retry);
}

TEST(AlertHttp, UrlsAndHeaderFiles)
{
  struct Case {
    const char* url;
    bool ok;
    const char* said;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/hook", true, ""},
      {"https://ntfy.example/topic", true, ""},
      {"ftp://127.0.0.1/x", false, "only http and https"},
      {"file:///etc/passwd", false, "only http and https"},
      {"https://user:secret@hooks.example/x", false, "--alert-header"},
      {"https://user@hooks.example/x", false, "--alert-header"},
      {"not a url", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string error;
    std::string shown;
    EXPECT_EQ(AlertHttp_CheckUrl(c.url, error, shown), c.ok) << error;
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << "a password in a message";
  }
  CTempFolder folder;
  struct HeaderCase {
    const char* text;
    bool ok;
  };
  const HeaderCase headerCases[] = {
      {"# the hook's key\nAuthorization: Bearer abc\n\nX-Title: box\n", true},
      {"Authorization Bearer abc\n", false},
      {"Bad Name: x\n", false},
      {"X-A: one\x1b[31m\n", false},
  };
  for (const HeaderCase& c : headerCases) {
    std::ofstream(folder.File("headers")) << c.text;
    std::vector<std::string> headers;
    std::string error;
    EXPECT_EQ(AlertHttp_ReadHeaders(folder.File("headers"), headers, error), c.ok) << c.text << error;
    EXPECT_EQ(error.find("abc"), std::string::npos);
  }
}

// The short forms for chat and ntfy; they link the run's page when the event has one.
TEST(AlertFormat, TextAndChat)
{
  AlertEvent event = Event(6, "node 006 FAILED (was GREEN)");
  event.site = "Site A";
  event.link = "http://box:8080/";
  EXPECT_EQ(AlertFormat_Body(event, "text").body, "[Site A] node 006 FAILED (was GREEN) - http://box:8080/");
  EXPECT_EQ(nlohmann::json::parse(AlertFormat_Body(event, "chat").body)["text"],
            "[Site A] node 006 FAILED (was GREEN) - http://box:8080/");
  event.runLink = "http://box:8080/runs/0a1b";
  EXPECT_EQ(AlertFormat_Body(event, "text").body, "[Site A] node 006 FAILED (was GREEN) - http://box:8080/runs/0a1b");
  EXPECT_FALSE(AlertFormat_Known("xml"));
}

// What a run raises names that run: its ratings and end the health test's stored run, samples
// and notes the maintenance session's; run_link is the dashboard's address with the run's page
// path, the address alone for what no run raised; link stays the address.
TEST(AlertSender, EventsOfARunLinkToItsPage)
{
  const std::string test = RunKey_New(), retest = RunKey_New(), maintenance = RunKey_New();
  struct BaseCase {
    std::string base;
    std::string prefix;  // of the run links
  };
  const BaseCase bases[] = {
      {"http://box:8080/", "http://box:8080/runs/"},
      {"https://site.example/kt", "https://site.example/kt/runs/"},
      {"", ""},  // no dashboard known: no links at all
  };
  for (const BaseCase& c : bases) {
    CAlertReceiver receiver;
    AlertSenderOptions options = FastOptions(receiver.Url());
    options.link = c.base;
    auto sender = std::make_shared<CAlertSender>();
    std::string error;
    ASSERT_TRUE(sender->Start(options, nullptr, error)) << error;
    AlertRules_Reset();
    Alerts_SetSink(sender);
    AlertRules_RunBegan(HEALTH_TEST_MODE_FULL, test);
    AlertRules_NodeRated("C0FFEE01", 6, "GREEN");
    AlertRules_RunEnded("C0FFEE01", "completed");  // test-ended: test
    AlertRules_RunBegan(HEALTH_TEST_MODE_SINGLE, retest);
    AlertRules_NodeRated("C0FFEE01", 6, "RED");    // category-worse: retest
    AlertRules_RunEnded("C0FFEE01", "completed");  // test-ended: retest
    AlertRules_MaintenanceRun(maintenance);
    AlertRules_Sampled("C0FFEE01", 6, "FAILED");                           // node-failed: maintenance
    AlertRules_Noted("C0FFEE01", 6, "alert", "node 006 does not answer");  // maintenance-alert: maintenance
    AlertRules_NodeRated("C0FFEE01", 6, "GREEN");                          // outside a test (none began): no run
    AlertRules_MaintenanceRun("");
    AlertRules_Noted("C0FFEE01", 6, "alert", "after the session");  // no run
    ASSERT_TRUE(receiver.WaitTaken(7));
    Alerts_SetSink(nullptr);
    sender->Stop();
    AlertRules_Reset();

    std::vector<std::string> got;
    for (const std::string& body : receiver.Taken()) {
      const nlohmann::json event = nlohmann::json::parse(body);
      EXPECT_EQ(event.at("link"), c.base) << body;
      std::string runLink = event.at("run_link");
      if (!c.prefix.empty() && runLink.rfind(c.prefix, 0) == 0) {
        const std::string key = runLink.substr(c.prefix.size());
        runLink = key == test ? "test" : key == retest ? "retest" : key == maintenance ? "maintenance" : key;
      } else if (runLink == c.base) {
        runLink = "base";
      }
      got.push_back(event.at("event").get<std::string>() + " " + runLink);
    }
    const std::vector<std::string> linked = {
        "test-ended test",         "category-worse retest",         "test-ended retest",
        "node-failed maintenance", "maintenance-alert maintenance", "node-back base",
        "maintenance-alert base"};
    const std::vector<std::string> unlinked = {"test-ended base",       "category-worse base",    "test-ended base",
                                               "node-failed base",      "maintenance-alert base", "node-back base",
                                               "maintenance-alert base"};
    EXPECT_EQ(got, c.prefix.empty() ? unlinked : linked) << "base " << c.base;
  }
}

}  // namespace

namespace {

// An https receiver whose certificate no trusted authority signed (self-signed, made here with
// openssl): nothing is delivered and the failure is logged once, without the header's secret;
// with that certificate given as the one to trust (--alert-ca) the same event arrives.
TEST(AlertHttps, CertificatesAreVerified)
{
  CTempFolder folder;
  const std::string cert = folder.File("cert.pem"), key = folder.File("key.pem");
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl could not make a certificate";
  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  std::mutex lock;
  std::vector<std::string> taken;
  server.Post("/hook", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> guard(lock);
    taken.push_back(request.body);
    response.status = 204;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/hook";

  AlertSenderOptions options = FastOptions(url);
  options.headers = {"Authorization: Bearer s3cret"};
  // A handshake under the thread sanitizer on a loaded machine can take seconds: the bounds
  // leave room for it, and the grace for the sender's own first attempt before Stop ends it.
  options.limits.connect = 5s;
  options.limits.total = 10s;
  options.stopGrace = 3s;
  {
    testing::internal::CaptureStdout();
    CAlertSender sender;
    std::string error;
    ASSERT_TRUE(sender.Start(options, nullptr, error)) << error;
    sender.Publish(Event(6, "untrusted"));
    const AlertPostResult direct = AlertHttp_Post(url, {}, "text/plain", "x", options.limits);
    EXPECT_EQ(direct.outcome, AlertPostOutcome::Retry);
    EXPECT_NE(direct.error.find("certificate"), std::string::npos) << direct.error;
    // Stop goes on trying for its grace (the back-off 20 to 100 ms): failures said once.
    sender.Stop();
    const std::string log = testing::internal::GetCapturedStdout();
    size_t said = 0;
    for (size_t at = log.find("does not take alerts"); at != std::string::npos;
         at = log.find("does not take alerts", at + 1))
      ++said;
    EXPECT_EQ(said, 1u) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(sender.Delivered(), 0u);
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(taken.empty());
  }
  options.limits.caFile = cert;
  {
    CAlertSender sender;  // gone (with its kept connection) before the server stops
    std::string error;
    ASSERT_TRUE(sender.Start(options, nullptr, error)) << error;
    sender.Publish(Event(6, "trusted"));
    const AlertPostResult direct = AlertHttp_Post(url, {}, "application/json", "{}", options.limits);
    EXPECT_EQ(direct.outcome, AlertPostOutcome::Delivered) << direct.error;
    sender.Stop();
    EXPECT_EQ(sender.Delivered(), 1u);
  }
  server.stop();
  serving.join();
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_NE(std::find(taken.begin(), taken.end(), "{}"), taken.end());
  const std::vector<std::string> texts = Texts({taken[0] == "{}" ? taken[1] : taken[0]});
  EXPECT_EQ(texts, std::vector<std::string>{"trusted"});
}

}  // namespace
