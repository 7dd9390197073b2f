/*
 * Keeps the process-wide alert sender behind one mutex: builds it from the program's options,
 * installs it as the alert sink and announces start and stop as events. Starting first stops any
 * earlier sender; stopping takes the sender out under the lock, publishes the stopping event while
 * the sink still points to it, then clears the sink and joins.
 */
#include "alerts/alert_program.h"

#include "alerts/alert_sender.h"
#include "services/logging.h"
#include "store/alert_outbox.h"
#include "store/results_store.h"
#include "store/store_commands.h"
#include "store/store_connect.h"

#include <unistd.h>

#include <mutex>

namespace {

std::mutex programLock;
std::shared_ptr<CAlertSender> programSender;
// True when the link came from the options, so later Alerts_SetProgramLink calls leave it as it
// is.
bool linkGiven = false;

// The program's own start or stop, as the receivers see it.
void PublishProgramEvent(const char* kind, const std::string& value)
{
  AlertEvent event;
  event.kind = kind;
  event.rule = "program";
  event.newValue = value;
  event.text = "kelvratools " + value;
  Alerts_Publish(std::move(event));
}

}  // namespace

bool Alerts_StartProgram(const AlertProgramOptions& options, std::string& error)
{
  Alerts_StopProgram();
  if (options.urls.empty()) {
    // Header or CA options without a URL are an error; the message names the CA option only when
    // no header file was given.
    if (!options.headerFile.empty() || !options.caFile.empty()) {
      error = std::string(options.headerFile.empty() ? "--alert-ca" : "--alert-header") + " needs --alert-url";
      return false;
    }
    return true;
  }
  AlertSenderOptions sender;
  sender.urls = options.urls;
  sender.format = options.format;
  sender.link = options.link;
  sender.site = options.site.empty() ? Store_HostSite() : options.site;
  if (!options.headerFile.empty() && !AlertHttp_ReadHeaders(options.headerFile, sender.headers, error)) return false;
  if (!options.caFile.empty()) {
    if (::access(options.caFile.c_str(), R_OK) != 0) {
      error = "--alert-ca " + options.caFile + ": cannot be read";
      return false;
    }
    sender.limits.caFile = options.caFile;
  }
  std::shared_ptr<CStoreAlertOutbox> outbox;
  if (!options.noDb) {
    const std::string local =
        options.logDir.empty() ? std::string(STORE_DEFAULT_FILE_NAME) : options.logDir + "/" + STORE_DEFAULT_FILE_NAME;
    // An empty path or a server target puts the outbox in the default file under the log folder;
    // any other path is used as given.
    const std::string file = options.dbPath.empty() || Store_IsServerTarget(options.dbPath) ? local : options.dbPath;
    outbox = std::make_shared<CStoreAlertOutbox>();
    std::string why;
    if (!outbox->Open(file, why)) {
      error = "alert outbox: " + why;
      return false;
    }
  }
  // The sender becomes visible only after Start succeeds, so every failed start leaves alerts off.
  auto started = std::make_shared<CAlertSender>();
  if (!started->Start(sender, outbox, error)) return false;
  {
    std::lock_guard<std::mutex> guard(programLock);
    programSender = started;
    linkGiven = !options.link.empty();
  }
  Alerts_SetSink(started);
  PublishProgramEvent(ALERT_PROGRAM_STARTED, "started");
  return true;
}

void Alerts_StopProgram()
{
  std::shared_ptr<CAlertSender> sender;
  {
    std::lock_guard<std::mutex> guard(programLock);
    sender.swap(programSender);
  }
  if (!sender) return;
  // Published before the sink is cleared so this last event still reaches the sender, whose Stop
  // then tries to deliver it.
  PublishProgramEvent(ALERT_PROGRAM_STOPPING, "stopping");
  Alerts_SetSink(nullptr);
  sender->Stop();
}

void Alerts_SetProgramLink(const std::string& link)
{
  std::lock_guard<std::mutex> guard(programLock);
  if (programSender && !linkGiven) programSender->SetLink(link);
}

long Alerts_ProgramWaiting()
{
  std::lock_guard<std::mutex> guard(programLock);
  // The count is read through the sender's atomic counter, not its own lock.
  return programSender ? static_cast<long>(programSender->Waiting()) : -1;
}
