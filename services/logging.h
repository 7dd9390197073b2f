// The event log: stamped message lines queued per log file and appended to disk by one
// writer thread, about ten times a second.
//
// Usage:
//   MainLog = TheLogging().AddLogFile("log_ttyACM0.txt");  // the file LogPrint writes to
//   LogPrint("Node %03u included", node);   // file + stdout + message list
//   LogFile* own = TheLogging().AddLogFile("log_networkHealth_....txt");
//   LogFilePrintf(own, "NH %u", value);      // that file only
//   TheLogging().Flush();                    // returns once every line queued so far is on disk
//   TheLogging().Shutdown();                 // drains the queues and joins the writer (also at exit)
//
// Relative file names are placed in LogDirectory() (empty = working directory) as it is at
// registration. Registering a name twice gives two handles that append to the same file.
// A file that cannot be opened or written (folder removed, disk full) keeps its lines; they
// are retried every pass and written, in order and each once, when it can be. The failure
// is reported on standard error once per cause with the system's reason, and once more
// when the file is written again. After Shutdown() lines are still accepted and written at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "services/log_line.h"

// One registered log file; owned by the logger, never removed before it. Opaque to callers.
struct LogFile;

class CLogging {
 public:
  enum : int { LOG_WRITER_PERIOD_MS = 100 };
  enum : size_t { LOG_FILE_NAME_MAX = 254 };

  CLogging();           // starts the writer thread
  virtual ~CLogging();  // Shutdown()

  CLogging(const CLogging&) = delete;
  CLogging& operator=(const CLogging&) = delete;

  // Registers a file; nothing is created on disk until its first line is written.
  // nullptr for an empty name or one longer than LOG_FILE_NAME_MAX characters.
  LogFile* AddLogFile(const char* fileName);

  // Stamps `text` (cut to fit one line) and queues it for `file` (nullptr: no file).
  // With echo set the finished line is also written to standard output unchanged,
  // unless SetStdoutEcho(false) turned the echo off.
  // Returns the stamped line (empty when the clock could not be read) so that
  // a caller showing the same line elsewhere uses the same stamp.
  std::string QueueLine(LogFile* file, const char* text, bool echo);

  // Returns true once every line queued before the call has been written, false when
  // `timeout` passes first (some file could not be opened or written).
  bool Flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Writes what is queued (as far as the files allow) and joins the writer. Idempotent.
  void Shutdown();

  // Whether echoed lines go to standard output (a console front end that prints the
  // message list itself turns this off so that no line shows twice).
  void SetStdoutEcho(bool on) { stdoutEcho.store(on); }
  bool StdoutEcho() const { return stdoutEcho.load(); }

  // Directory for relative log file names (the --log-dir option); empty = working directory.
  void SetLogDirectory(const std::string& directory);
  std::string LogDirectory() const;
  // The path a file name registered now would get.
  std::string ResolveLogPath(const std::string& fileName) const;

  // The path of a registered file (for tests and messages).
  static std::string PathOf(const LogFile* file);

 private:
  void WriterLoop();
  // One pass over every file with waiting lines; returns true when all queues are empty.
  bool WritePass();

  std::atomic<bool> stopFlag{false};
  std::atomic<bool> stdoutEcho{true};

  std::mutex listLock;  // file list; held by the writer for a whole pass
  std::list<std::unique_ptr<LogFile>> files;

  std::mutex wakeLock;  // wake-ups, flush tickets
  std::condition_variable wakeWriter;
  std::condition_variable passDone;
  bool linesWaiting = false;    // lines wait for the next pass (set by the first, which wakes the writer)
  bool flushRequested = false;  // a pass is wanted at once
  uint64_t writtenMark = 0;     // every line with a ticket up to here has been written

  mutable std::mutex settingsLock;
  std::string logDirectory;

  std::mutex lifeLock;  // Shutdown
  std::thread writer;
};

// The program-wide logger: created on first use, shut down (queues drained) at normal exit;
// the object itself stays usable until the process ends.
CLogging& TheLogging();

// The file LogPrint writes to (set by the start-up code when a port is opened).
extern std::atomic<LogFile*> MainLog;

// Pending node-row icon, applied and cleared by the next LogPrint.
extern std::atomic<int> PendingIconFlag;       // 1 = a change is waiting
extern std::atomic<int> PendingIconKind;       // icon 1..4
extern std::atomic<uint16_t> PendingIconNode;  // classic or Long Range node ID

// printf style: stamped line to MainLog, echoed to standard output, and added to the
// message list (MessageList_Add + MessageList_ScrollLine). Messages are cut at 1000
// characters. Before a main log is registered the line goes to stdout and screen only.
void LogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf style: LogPrint's stamped line, then the same text once more unstamped in the
// message list (cut at 1023 characters there).
void LogPrintAndList(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf style: stamped line to `file` only.
void LogFilePrintf(LogFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
