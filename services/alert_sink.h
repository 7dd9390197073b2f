// Alerts leave the box through one small interface: the core says what happened
// (Alerts_Publish) and whatever sink a face installed at start-up delivers it (the
// outbox and the HTTP sender live beside the faces). No sink: nothing is done.
//
//   Alerts_SetSink(sender);                 // start-up; nullptr removes it
//   AlertEvent event;
//   event.kind = ALERT_NODE_FAILED; event.node = 6; event.oldValue = "GREEN"; ...
//   Alerts_Publish(std::move(event));       // any thread; never waits for delivery
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The kinds of event (the "event" field of what is sent).
constexpr const char* ALERT_CATEGORY_WORSE = "category-worse";
constexpr const char* ALERT_NODE_FAILED = "node-failed";
constexpr const char* ALERT_NODE_BACK = "node-back";
constexpr const char* ALERT_MAINTENANCE = "maintenance-alert";
constexpr const char* ALERT_DRIFT = "drift";
constexpr const char* ALERT_TEST_ENDED = "test-ended";
constexpr const char* ALERT_STICK_GONE = "stick-gone";
constexpr const char* ALERT_STICK_BACK = "stick-back";
constexpr const char* ALERT_PROGRAM_STARTED = "program-started";
constexpr const char* ALERT_PROGRAM_STOPPING = "program-stopping";

struct AlertEvent {
  std::string kind;                   // one of ALERT_*
  std::time_t at = 0;                 // set by Alerts_Publish when 0
  std::string homeId;                 // hex, as the store keeps it; empty: not known
  uint16_t node = 0;                  // 0: the network or the program
  std::string oldValue;               // e.g. the category before
  std::string newValue;               // e.g. "FAILED"
  std::string rule;                   // what fired: "category", "maintenance", "drift", ...
  std::string text;                   // one line for people
  std::map<std::string, int> counts;  // a test's nodes per category
  std::string run;                    // key of the stored run that raised it; empty: none (the program, the stick)
  // Filled by the sink: its id (unique, for the receiver to drop a repeat), the site, the
  // dashboard's link and the link to the run's page there (the dashboard's link when no run).
  std::string id;
  std::string site;
  std::string link;
  std::string runLink;
};

class IAlertSink {
 public:
  virtual ~IAlertSink() = default;
  // Any thread; queues and returns.
  virtual void Publish(const AlertEvent& event) = 0;
};

void Alerts_SetSink(std::shared_ptr<IAlertSink> sink);
void Alerts_Publish(AlertEvent event);
// True while a sink is installed (a rule may skip work whose only use is an alert).
bool Alerts_Installed();

// Where events wait until their receiver took them (the results store's alert_outbox table).
// Used from the sender's thread only. A false return is a failed write (a full disk): the
// sender keeps the event in memory and tries again.
struct AlertOutboxRow {
  int64_t row = 0;     // order of queuing
  std::string target;  // the receiver's URL
  std::string eventId;
  std::string contentType;
  std::string body;
};

class IAlertOutbox {
 public:
  virtual ~IAlertOutbox() = default;
  // Writes the rows in one transaction, in order, and sets each row.row; false: none written.
  virtual bool Add(const std::vector<AlertOutboxRow*>& rows) = 0;
  virtual bool Remove(int64_t row) = 0;
  virtual std::vector<AlertOutboxRow> Load() = 0;  // every row waiting, oldest first
};
