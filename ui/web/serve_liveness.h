// The watchdog's check for serve: the link is open and each of its threads, and the command
// thread, answered the probe sent at the previous check. Each check sends the next probe to
// those that answered (one that has not keeps its ticket), so a thread has one watchdog period
// to come round its loop.
//
//   CServeLiveness liveness(TheSerialAPI(), &commands);
//   CServeWatchdog watchdog([&] { return liveness.Check(); });
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class CSerialTransport;
class CCommandThread;

class CServeLiveness {
 public:
  // `commands` may be null (no command thread to watch).
  CServeLiveness(CSerialTransport& link, CCommandThread* commands);

  // True while everything answered; the names of those that did not in Stuck().
  bool Check();
  std::string Stuck() const;

 private:
  CSerialTransport& link_;
  CCommandThread* commands_;
  mutable std::mutex lock_;
  uint64_t linkTicket_ = 0;  // 0: none outstanding
  uint64_t commandTicket_ = 0;
  std::string stuck_;
};
