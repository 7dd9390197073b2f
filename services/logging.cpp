#include "services/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>

struct LogFile {
  struct Entry {
    uint64_t ticket;  // order of queueing over all files, for Flush
    std::string text;
  };

  std::string path;
  std::mutex lock;  // guards queue
  std::deque<Entry> queue;
  // Writer state, guarded by the logger's list lock:
  size_t headWritten = 0;  // bytes of the oldest waiting line already on disk
  int reportedError = 0;   // errno of the failure last reported (0: the file is written)
};

namespace {

std::atomic<uint64_t> ticketCounter{0};

void PrintToStdout(const std::string& text)
{
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintToStderr(const std::string& text)
{
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Says once per cause that a file cannot be written, and once that it is written again;
// a failure that lasts costs no message per pass.
void ReportWriteState(LogFile& file, int error, bool opening)
{
  if (error == file.reportedError) return;
  if (error == 0) {
    PrintToStderr("Log file " + file.path + " is written again\n");
  } else {
    const std::string what = opening ? "_fsopen call failed" : "ferror after fputs returned " + std::to_string(error);
    PrintToStderr(
        what + ": " + file.path + ": " + std::strerror(error) + " (its lines are kept and written once it can be)\n");
  }
  file.reportedError = error;
}

// Appends the file's waiting lines; the queue lock is not held during the disk work, so
// callers of QueueLine never wait for the disk. Lines that could not be written stay
// queued; a line cut by a failing write is continued where it stopped, so none is written
// twice.
void WriteFileQueue(LogFile& file)
{
  std::deque<LogFile::Entry> batch;
  {
    std::lock_guard<std::mutex> guard(file.lock);
    batch.swap(file.queue);
  }
  if (batch.empty()) return;

  const int fd = ::open(file.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    ReportWriteState(file, errno, true);
  } else {
    std::string chunk;
    for (const LogFile::Entry& entry : batch) chunk += entry.text;
    size_t done = file.headWritten;
    int error = 0;
    while (done < chunk.size()) {
      const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
      if (n > 0) {
        done += size_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        error = n < 0 ? errno : EIO;
        break;
      }
    }
    ::close(fd);
    // Drop the lines that are now whole on disk.
    while (!batch.empty() && done >= batch.front().text.size()) {
      done -= batch.front().text.size();
      batch.pop_front();
    }
    file.headWritten = batch.empty() ? 0 : done;
    ReportWriteState(file, error, false);
  }

  if (!batch.empty()) {
    std::lock_guard<std::mutex> guard(file.lock);
    // Lines queued during the write are newer: they go behind the unwritten ones.
    batch.insert(batch.end(), std::make_move_iterator(file.queue.begin()), std::make_move_iterator(file.queue.end()));
    batch.swap(file.queue);
  }
}

}  // namespace

CLogging::CLogging() { writer = std::thread(&CLogging::WriterLoop, this); }

CLogging::~CLogging() { Shutdown(); }

LogFile* CLogging::AddLogFile(const char* fileName)
{
  if (fileName == nullptr) return nullptr;
  std::string name(fileName);
  if (name.empty() || name.size() > LOG_FILE_NAME_MAX) return nullptr;
  auto file = std::make_unique<LogFile>();
  file->path = ResolveLogPath(name);
  LogFile* handle = file.get();
  std::lock_guard<std::mutex> guard(listLock);
  files.push_back(std::move(file));
  return handle;
}

std::string CLogging::QueueLine(LogFile* file, const char* text, bool echo)
{
  const char* message = text ? text : "";
  LogStamp stamp;
  LogStampResult result = ReadLogStamp(stamp);
  if (result != LOG_STAMP_OK) {
    PrintToStdout(std::string(LogStampErrorText(result)) + "\n" + message + "\n");
    return std::string();
  }
  std::string line = FormatLogLine(stamp, message);
  std::string shown = line;

  if (file != nullptr) {
    {
      std::lock_guard<std::mutex> guard(file->lock);
      uint64_t ticket = ++ticketCounter;
      file->queue.push_back(LogFile::Entry{ticket, echo ? line : std::move(line)});
    }
    if (stopFlag.load()) {
      // The writer is gone: write at once rather than lose the line.
      WritePass();
    } else {
      // Only the first line of a batch wakes the writer: while linesWaiting is set the
      // writer is on its way to a pass (or in the wait that spaces passes one period
      // apart) and takes this line with it.
      bool first;
      {
        std::lock_guard<std::mutex> guard(wakeLock);
        first = !linesWaiting;
        linesWaiting = true;
      }
      if (first) wakeWriter.notify_one();
    }
  }
  if (echo && stdoutEcho.load()) PrintToStdout(shown);
  return shown;
}

bool CLogging::WritePass()
{
  std::lock_guard<std::mutex> guard(listLock);
  for (auto& file : files) WriteFileQueue(*file);

  // Every line with a ticket up to `mark` is on disk: the oldest waiting line bounds it.
  uint64_t mark = ticketCounter.load();
  bool allEmpty = true;
  for (auto& file : files) {
    std::lock_guard<std::mutex> fileGuard(file->lock);
    if (!file->queue.empty()) {
      allEmpty = false;
      mark = std::min(mark, file->queue.front().ticket - 1);
    }
  }
  {
    std::lock_guard<std::mutex> wakeGuard(wakeLock);
    writtenMark = std::max(writtenMark, mark);
  }
  passDone.notify_all();
  return allEmpty;
}

void CLogging::WriterLoop()
{
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(LOG_WRITER_PERIOD_MS);
  Clock::time_point lastPass = Clock::now() - period;
  for (;;) {
    bool stopping;
    {
      std::unique_lock<std::mutex> wl(wakeLock);
      wakeWriter.wait(wl, [&] { return stopFlag.load() || flushRequested || linesWaiting; });
      // At most one pass per period, so bursts of lines share one open and close.
      wakeWriter.wait_until(wl, lastPass + period, [&] { return stopFlag.load() || flushRequested; });
      flushRequested = false;
      linesWaiting = false;
      stopping = stopFlag.load();
    }
    lastPass = Clock::now();
    bool allEmpty = WritePass();
    if (stopping) return;
    if (!allEmpty) {
      std::lock_guard<std::mutex> wl(wakeLock);
      linesWaiting = true;  // retry next period
    }
  }
}

bool CLogging::Flush(std::chrono::milliseconds timeout)
{
  uint64_t ticket = ticketCounter.load();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (stopFlag.load()) {
    // No writer: write inline, retrying once a period until the deadline.
    for (;;) {
      WritePass();
      std::unique_lock<std::mutex> wl(wakeLock);
      if (writtenMark >= ticket) return true;
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      passDone.wait_until(wl, std::min(deadline, now + std::chrono::milliseconds(LOG_WRITER_PERIOD_MS)));
    }
  }
  std::unique_lock<std::mutex> wl(wakeLock);
  if (writtenMark >= ticket) return true;
  flushRequested = true;
  wakeWriter.notify_one();
  return passDone.wait_until(wl, deadline, [&] { return writtenMark >= ticket; });
}

void CLogging::Shutdown()
{
  std::lock_guard<std::mutex> life(lifeLock);
  {
    std::lock_guard<std::mutex> wl(wakeLock);
    stopFlag.store(true);
  }
  wakeWriter.notify_one();
  if (writer.joinable()) writer.join();
  WritePass();  // lines queued while the writer was finishing
}

void CLogging::SetLogDirectory(const std::string& directory)
{
  std::lock_guard<std::mutex> guard(settingsLock);
  logDirectory = directory;
}

std::string CLogging::LogDirectory() const
{
  std::lock_guard<std::mutex> guard(settingsLock);
  return logDirectory;
}

std::string CLogging::ResolveLogPath(const std::string& fileName) const
{
  std::string directory = LogDirectory();
  if (directory.empty() || (!fileName.empty() && fileName.front() == '/')) return fileName;
  if (directory.back() != '/') directory.push_back('/');
  return directory + fileName;
}

std::string CLogging::PathOf(const LogFile* file) { return file ? file->path : std::string(); }

CLogging& TheLogging()
{
  // Never destroyed, so threads still reporting during exit find a valid object; the
  // drain below writes every queued line when static objects are torn down.
  static CLogging* instance = new CLogging();
  static struct Drain {
    ~Drain() { instance->Shutdown(); }
  } drain;
  return *instance;
}
