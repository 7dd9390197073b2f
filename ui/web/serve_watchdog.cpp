/*
 * Ready sends READY=1 once and, when systemd asks for a watchdog, starts Loop on its own thread.
 * Loop calls alive without the lock, pings only while it returns true, and logs each change
 * between answering and silent once. Stop wakes and joins that thread, then sends STOPPING=1 only
 * if Ready had run.
 */
#include "ui/web/serve_watchdog.h"

#include "services/logging.h"

#include <systemd/sd-daemon.h>

CServeWatchdog::CServeWatchdog(std::function<bool()> alive) : alive_(std::move(alive)) {}

CServeWatchdog::~CServeWatchdog() { Stop(); }

void CServeWatchdog::Ready()
{
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A Ready after Stop does nothing, so no thread is started that Stop would no longer join.
    if (ready_ || stopping_) return;
    ready_ = true;
  }
  if (sd_notify(0, "READY=1") <= 0) return;  // not under systemd, or its socket refused
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
  // Example: WATCHDOG_USEC 30000000 gives a 15 s period, logged as 15000 ms.
  period_ = std::chrono::microseconds(usec / 2);
  LogPrint("systemd watchdog: a sign of life every %llu ms", static_cast<unsigned long long>(usec / 2000));
  thread_ = std::thread([this] { Loop(); });
}

void CServeWatchdog::Stop()
{
  std::thread thread;
  bool notify = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    stopping_ = true;
    notify = ready_;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
  if (notify) sd_notify(0, "STOPPING=1");
}

void CServeWatchdog::Loop()
{
  bool silent = false;  // said once that the pings stopped
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    // The lock is released while alive_ runs, so Stop can set stopping_ meanwhile; the wait's
    // predicate then returns at once.
    guard.unlock();
    const bool alive = alive_ ? alive_() : true;
    if (alive) {
      sd_notify(0, "WATCHDOG=1");
      if (silent) LogPrint("systemd watchdog: the program answers again");
      silent = false;
    } else if (!silent) {
      LogPrint("systemd watchdog: the program does not answer - no sign of life is sent, systemd restarts it");
      silent = true;
    }
    guard.lock();
    if (wake_.wait_for(guard, period_, [this] { return stopping_; })) return;
  }
}
