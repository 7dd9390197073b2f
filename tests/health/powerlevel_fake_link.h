#pragma once
// A scripted power level link: records every request and answers like a small
// network would. Completions are queued and delivered by Deliver(), so a test
// decides when the "dispatcher" runs; nothing is called from inside a request.
//
//   PowerLevelFakeLink link;
//   link.remoteAcks = [](uint8_t src, uint8_t dst, uint8_t level) { return 10; };
//   PowerLevelTest_InitWith(&link, &timers.Manager());
//   ... PowerLevelTest_Set(...); link.Deliver();

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "health/powerlevel.h"

class PowerLevelFakeLink : public CPowerLevelLink {
 public:
  struct DataFrame {
    uint8_t nodeId;
    std::vector<uint8_t> data;
    uint8_t txOptions;
  };

  // Acknowledged test frames of a remote test; negative: the source does not
  // acknowledge the set command (transmit status = -value).
  std::function<int(uint8_t source, uint8_t destination, uint8_t level)> remoteAcks = [](uint8_t, uint8_t, uint8_t) {
    return 10;
  };
  // Transmit status of local test frame number `index` (0-based); negative:
  // the module refuses that frame.
  std::function<int(int index)> localFrameStatus = [](int) { return 0; };
  // Remote reports are not sent at all (a silent node).
  bool silent = false;
  // Module answer to requests (0 = refused).
  uint8_t accept = 1;
  uint8_t rfLevel = 0;

  uint8_t RFPowerLevelGet() override
  {
    std::lock_guard lock(mutex);
    calls.push_back("RFPowerLevelGet");
    return rfLevel;
  }
  uint8_t RFPowerLevelSet(uint8_t level) override
  {
    std::lock_guard lock(mutex);
    calls.push_back("RFPowerLevelSet(" + std::to_string(level) + ")");
    rfLevel = level;
    return 1;
  }
  uint8_t SendTestFrame(uint8_t nodeId, uint8_t powerLevel, TxDone done) override
  {
    uint8_t answer = QueueTestFrame(nodeId, powerLevel, done);
    if (answer && inlineDelivery) Deliver();
    return answer;
  }
  uint8_t SendData(uint8_t nodeId, const uint8_t* data, uint8_t length, uint8_t txOptions, TxDone done) override
  {
    uint8_t answer = QueueSetCommand(nodeId, data, length, txOptions, done);
    if (answer && inlineDelivery) Deliver();
    return answer;
  }

  // Completions run inside the request call (as a link may deliver them).
  bool inlineDelivery = false;

 private:
  uint8_t QueueTestFrame(uint8_t nodeId, uint8_t powerLevel, TxDone done)
  {
    std::lock_guard lock(mutex);
    calls.push_back("SendTestFrame(" + std::to_string(nodeId) + "," + std::to_string(powerLevel) + ")");
    if (!accept) return 0;
    int status = localFrameStatus(testFrameCount++);
    if (status < 0) return 0;
    queue.push_back([done, status] { done(static_cast<uint8_t>(status)); });
    requestSeen.notify_all();
    return 1;
  }
  uint8_t QueueSetCommand(uint8_t nodeId, const uint8_t* data, uint8_t length, uint8_t txOptions, TxDone done)
  {
    std::lock_guard lock(mutex);
    calls.push_back("SendData(" + std::to_string(nodeId) + ")");
    dataFrames.push_back({nodeId, std::vector<uint8_t>(data, data + length), txOptions});
    requestSeen.notify_all();
    if (!accept) return 0;
    if (length < 6) return 1;
    uint8_t destination = data[2], level = data[3];
    int acks = remoteAcks(nodeId, destination, level);
    if (acks < 0) {
      queue.push_back([done, acks] { done(static_cast<uint8_t>(-acks)); });
      return 1;
    }
    int frames = (data[4] << 8) | data[5];
    queue.push_back([done] { done(0); });
    if (!silent) {
      uint8_t report[6] = {0x73,
                           0x06,
                           destination,
                           static_cast<uint8_t>(acks >= frames ? 1 : 0),
                           static_cast<uint8_t>(acks >> 8),
                           static_cast<uint8_t>(acks & 0xFF)};
      queue.push_back([nodeId, report] { PowerLevelTest_HandleCommand(0, nodeId, report, sizeof report); });
    }
    return 1;
  }

 public:
  // Runs queued completions (and the ones they cause) until none is left.
  void Deliver()
  {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) return;
        next = std::move(queue.front());
        queue.pop_front();
      }
      next();
    }
  }

  // Waits (bounded) until `count` data frames were sent.
  bool WaitForDataFrames(size_t count)
  {
    std::unique_lock lock(mutex);
    return requestSeen.wait_for(lock, std::chrono::seconds(5), [&] { return dataFrames.size() >= count; });
  }

  std::vector<std::string> Calls()
  {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::vector<DataFrame> DataFrames()
  {
    std::lock_guard lock(mutex);
    return dataFrames;
  }

 private:
  std::mutex mutex;
  std::condition_variable requestSeen;
  std::deque<std::function<void()>> queue;
  std::vector<std::string> calls;
  std::vector<DataFrame> dataFrames;
  int testFrameCount = 0;
};
