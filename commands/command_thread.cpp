/*
 * Runs posted closures one at a time on a single worker thread, in the order they were posted,
 * with one mutex guarding the queue and the names. Post and PostIfIdle append an entry and wake
 * the worker. Loop drains the queue through RunQueued, which takes each entry from TakeNext and
 * pops its name from running_ once it returns. RunPending re-enters that drain without waiting, so
 * commands can run inside a running one and running_ grows like a stack. Probe and Answered judge
 * liveness from counters that TakeNext's wake-ups and MarkProgress advance.
 */
#include "commands/command_thread.h"

#include "ui/window_ops.h"

namespace {

// Lets the static MarkProgress find the object whose Loop runs on this thread; it is null on every
// other thread.
thread_local CCommandThread* commandThreadHere = nullptr;

}  // namespace

CCommandThread::~CCommandThread() { Stop(); }

void CCommandThread::Start()
{
  std::lock_guard<std::mutex> guard(lock_);
  // A second Start while the thread exists does nothing; once Stop has joined it, Start clears
  // stopping_ and runs a new thread.
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { Loop(); });
  // The new thread's TakeNext needs lock_, which is held here, so no command runs before this id
  // is stored.
  threadId_ = thread_.get_id();
}

void CCommandThread::Post(std::function<void()> command) { Post(std::string(), std::move(command)); }

void CCommandThread::Post(const std::string& name, std::function<void()> command)
{
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_ || !command) return;
    queue_.push_back({name, std::move(command)});
  }
  wake_.notify_all();
}

bool CCommandThread::PostIfIdle(const std::string& name, std::function<void()> command, std::string& busyWith)
{
  busyWith.clear();
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_ || !command) return false;
    // The running command is checked before the queue, so `busyWith` names the outermost running
    // command when there is one.
    if (!running_.empty()) {
      busyWith = running_.front();
      return false;
    }
    if (!queue_.empty()) {
      busyWith = queue_.front().name;
      return false;
    }
    queue_.push_back({name, std::move(command)});
  }
  wake_.notify_all();
  return true;
}

bool CCommandThread::TakeNext(Entry& command, bool wait)
{
  std::unique_lock<std::mutex> guard(lock_);
  // Every entry into TakeNext answers the newest probe, including the non-waiting calls RunPending
  // makes inside a command.
  probeAnswered_.store(probeAsked_.load());
  if (wait)
    wake_.wait(guard, [this] {
      probeAnswered_.store(probeAsked_.load());  // every wake-up answers
      return stopping_ || !queue_.empty();
    });
  if (stopping_ || queue_.empty()) return false;
  command = std::move(queue_.front());
  queue_.pop_front();
  // Only the outermost named command sets lastStarted_; a command run inside another's RunPending
  // leaves it alone.
  if (running_.empty() && !command.name.empty()) lastStarted_ = command.name;
  running_.push_back(command.name);
  return true;
}

void CCommandThread::RunQueued(bool wait)
{
  Entry command;
  while (TakeNext(command, wait)) {
    command.run();
    // Drops the closure and what it captured before lock_ is taken again.
    command.run = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    // Removes the innermost name, the one TakeNext pushed at this nesting level.
    running_.pop_back();
    if (running_.empty() && queue_.empty()) idle_.notify_all();
  }
}

void CCommandThread::RunPending()
{
  if (OnCommandThread()) RunQueued(false);
}

void CCommandThread::Loop()
{
  commandThreadHere = this;
  WindowOps_CountShownOnThisThread(&progress_);
  RunQueued(true);
  WindowOps_CountShownOnThisThread(nullptr);
  commandThreadHere = nullptr;
}

uint64_t CCommandThread::Probe()
{
  uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ticket = ++probeAsked_;
    progressAtProbe_ = progress_.load();
  }
  wake_.notify_all();
  return ticket;
}

bool CCommandThread::Answered(uint64_t ticket) const
{
  if (probeAnswered_.load() >= ticket) return true;
  std::lock_guard<std::mutex> guard(lock_);
  // Progress answers only the newest ticket: probe 3 taken at progress 10 is answered once
  // progress reaches 11, but after a fourth Probe it waits for the thread itself to answer.
  return ticket == probeAsked_.load() && progress_.load() != progressAtProbe_;
}

void CCommandThread::MarkProgress()
{
  if (CCommandThread* here = commandThreadHere) here->progress_.fetch_add(1, std::memory_order_relaxed);
}

void CCommandThread::Stop()
{
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    // Only the waiting commands are dropped; a running command returns on its own.
    queue_.clear();
    // A command stopping its own thread only ends the loop; the owner joins later.
    if (thread_.get_id() != std::this_thread::get_id()) thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

bool CCommandThread::OnCommandThread() const
{
  std::lock_guard<std::mutex> guard(lock_);
  // False before Start, while threadId_ still holds the default id.
  return threadId_ == std::this_thread::get_id() && threadId_ != std::thread::id();
}

bool CCommandThread::Busy() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return !running_.empty() || !queue_.empty();
}

bool CCommandThread::WaitIdle(std::chrono::milliseconds limit)
{
  std::unique_lock<std::mutex> guard(lock_);
  return idle_.wait_for(guard, limit, [this] { return running_.empty() && queue_.empty(); });
}

std::string CCommandThread::Running() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return running_.empty() ? std::string() : running_.front();
}

std::string CCommandThread::LastStarted() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return lastStarted_;
}
