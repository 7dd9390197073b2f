// A transport opened on a PtyPeer, with its received REQ frames and its trace
// recorded for the test thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "link/transport.h"
#include "tests/fixtures/pty_peer.h"

// Owns a PtyPeer and a CSerialTransport. The trace hook and the frame sink may run off the test
// thread, so frames, tails and trace are shared under mutex, and cv wakes any waiter after each
// change.
class LinkTest : public testing::Test {
 protected:
  using ms = std::chrono::milliseconds;

  // Opens the link with the given timing; reads away the ACK byte it writes.
  void Open(ms silence = LINK_SILENCE_TIMEOUT, ms response = LINK_RESPONSE_TIMEOUT)
  {
    // Timing is set before OpenTransport so the link runs with the test's deadlines from the
    // start.
    link.SetTimingForTest(silence, response);
    link.SetTraceHook([this](const std::string& line) {
      {
        std::lock_guard<std::mutex> g(mutex);
        trace.push_back(line);
      }
      cv.notify_all();
    });
    ASSERT_TRUE(link.OpenTransport(peer.Path(), 0, [this](const uint8_t* f, uint8_t len) { OnFrame(f, len); }));
    ASSERT_EQ(peer.ReadByte(), 0x06) << "the link greets with one ACK";
    ASSERT_EQ(peer.ReadByte(), 0x15) << "then a NAK, so the module drops a half-received frame";
  }

  void TearDown() override
  {
    {
      std::lock_guard<std::mutex> g(mutex);
      holdSink = false;
    }
    cv.notify_all();
    link.Close();
  }

  virtual void OnFrame(const uint8_t* f, uint8_t len)
  {
    std::unique_lock<std::mutex> lk(mutex);
    frames.emplace_back(f, f + len);
    // Reads one byte past the frame's length. The tests expect the link to keep that byte at 0.
    tails.push_back(f[len]);  // must read as 0
    cv.notify_all();
    // While holdSink is true the sink stays blocked here for up to 10 s, so a test can stall
    // delivery. TearDown clears the flag and notifies before Close, so the sink is released first.
    cv.wait_for(lk, ms(10000), [&] { return !holdSink; });
  }

  bool WaitFrames(size_t n, ms timeout = ms(2000))
  {
    std::unique_lock<std::mutex> lk(mutex);
    // Returns false if fewer than n frames arrived before the timeout.
    return cv.wait_for(lk, timeout, [&] { return frames.size() >= n; });
  }

  bool WaitTrace(const std::string& prefix, ms timeout = ms(2000))
  {
    std::unique_lock<std::mutex> lk(mutex);
    return cv.wait_for(lk, timeout, [&] {
      for (const auto& t : trace)
        if (t.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }

  size_t CountTrace(const std::string& prefix)
  {
    std::lock_guard<std::mutex> g(mutex);
    size_t n = 0;
    // Counts the lines that begin with prefix; each bool adds 0 or 1.
    for (const auto& t : trace) n += t.rfind(prefix, 0) == 0;
    return n;
  }

  PtyPeer peer;
  CSerialTransport link;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> tails;
  std::vector<std::string> trace;
  bool holdSink = false;
};
