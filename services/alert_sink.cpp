#include "services/alert_sink.h"

#include <mutex>

namespace {

std::mutex sinkLock;
std::shared_ptr<IAlertSink> installedSink;

}  // namespace

void Alerts_SetSink(std::shared_ptr<IAlertSink> sink)
{
  std::lock_guard<std::mutex> guard(sinkLock);
  installedSink = std::move(sink);
}

void Alerts_Publish(AlertEvent event)
{
  std::shared_ptr<IAlertSink> sink;
  {
    std::lock_guard<std::mutex> guard(sinkLock);
    sink = installedSink;
  }
  if (!sink) return;
  if (event.at == 0) event.at = std::time(nullptr);
  sink->Publish(event);
}

bool Alerts_Installed()
{
  std::lock_guard<std::mutex> guard(sinkLock);
  return installedSink != nullptr;
}
