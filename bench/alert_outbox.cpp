// Alerts through the outbox: N events (default 10,000) published while the receiver is away
// (each written to the results store's alert_outbox table), then a loopback receiver
// (cpp-httplib) comes up and the sender delivers them all, in order, one POST each.
//
//   bench_alert_outbox [--events N]
//
// Prints "key value" lines: the time to queue and write them, the time from the receiver's
// start to the last event taken, events/s, and whether every event came once in order.
// Exit 0 when it did.
#include "alerts/alert_sender.h"
#include "store/alert_outbox.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv)
{
  int events = 10000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--events" && i + 1 < argc) {
      events = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_alert_outbox [--events N]\n");
      return 2;
    }
  }
  char folder[] = "/tmp/kt-bench-alerts-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 2;
  const std::string db = std::string(folder) + "/kelvra.db";

  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> taken;
  std::set<std::string> ids;
  int posts = 0;
  // The receiver's socket is bound now and answers once its accept loop runs: until then it
  // is away (a POST waits for its time-out and is tried again).
  httplib::Server receiver;
  receiver.Post("/hook", [&](const httplib::Request& request, httplib::Response& response) {
    const nlohmann::json event = nlohmann::json::parse(request.body);
    std::lock_guard<std::mutex> guard(lock);
    ++posts;
    // A POST the sender gave up on (its time-out passed while the receiver was away) may still
    // be served once it is back, and is sent again: the receiver drops the repeat by its id.
    if (!ids.insert(event["id"].get<std::string>()).second) return;
    taken.push_back(event["node"].get<int>());
    changed.notify_all();
    response.status = 204;
  });
  const int port = receiver.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 2;

  AlertSenderOptions options;
  options.urls = {"http://127.0.0.1:" + std::to_string(port) + "/hook"};
  options.site = "bench";
  options.firstRetry = std::chrono::milliseconds(50);
  options.lastRetry = std::chrono::milliseconds(50);
  auto outbox = std::make_shared<CStoreAlertOutbox>();
  std::string error;
  CAlertSender sender;
  if (!outbox->Open(db, error) || !sender.Start(options, outbox, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const auto queueStart = Clock::now();
  for (int i = 1; i <= events; ++i) {
    AlertEvent event;
    event.kind = ALERT_CATEGORY_WORSE;
    event.homeId = "C0FFEE01";
    event.node = static_cast<uint16_t>(i % 60000);
    event.oldValue = "GREEN";
    event.newValue = "YELLOW";
    event.rule = "category";
    event.text = "bench event " + std::to_string(i);
    event.at = 1700000000 + i;
    sender.Publish(event);
  }
  // Waiting counts what the sender's thread has queued (and written); polled, bench only.
  while (sender.Waiting() < static_cast<size_t>(events)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double queueSeconds = Seconds(Clock::now() - queueStart);

  const auto deliverStart = Clock::now();
  std::thread serving([&] { receiver.listen_after_bind(); });
  bool all = false;
  {
    std::unique_lock<std::mutex> guard(lock);
    all = changed.wait_for(guard, std::chrono::minutes(10),
                           [&] { return taken.size() >= static_cast<size_t>(events); });
  }
  const double deliverSeconds = Seconds(Clock::now() - deliverStart);
  sender.Stop();
  receiver.stop();
  serving.join();
  bool inOrder = all;
  for (size_t i = 0; inOrder && i < taken.size(); ++i) inOrder = taken[i] == static_cast<int>((i + 1) % 60000);
  std::printf("alert_events %d\n", events);
  std::printf("alert_queue_and_write_s %.2f\n", queueSeconds);
  std::printf("alert_deliver_s %.2f\n", deliverSeconds);
  std::printf("alert_events_per_s %.0f\n", all ? events / deliverSeconds : 0.0);
  std::printf("alert_posts %d\n", posts);
  std::printf("alert_each_once_in_order %s\n", inOrder && taken.size() == static_cast<size_t>(events) ? "yes" : "no");
  std::filesystem::remove_all(folder);
  return inOrder ? 0 : 1;
}
