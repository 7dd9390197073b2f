// A scripted host for the simulator core: frames in, the module's output
// parsed into events, a manual clock. Every module frame is acknowledged
// unless the test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/frame.h"
#include "sim/sim_module.h"

struct SimEvent {
  RxEvent kind = RxEvent::None;
  std::vector<uint8_t> frame;  // [LEN][TYPE][FUNC][payload] for RxEvent::Frame
  uint8_t Type() const { return frame.size() > 1 ? frame[1] : 0xFF; }
  uint8_t Func() const { return frame.size() > 2 ? frame[2] : 0; }
  uint8_t P(size_t i) const { return i + 3 < frame.size() ? frame[i + 3] : 0; }
  std::vector<uint8_t> Payload() const
  {
    return frame.size() > 3 ? std::vector<uint8_t>(frame.begin() + 3, frame.end()) : std::vector<uint8_t>{};
  }
};

class SimTestHost {
 public:
  explicit SimTestHost(const std::string& json, uint64_t seed = 1)
  {
    SimNetwork net;
    std::string error;
    EXPECT_TRUE(SimParseNetwork(json, "test", net, error)) << error;
    module = std::make_unique<CSimModule>(std::move(net), seed);
  }

  static std::vector<uint8_t> Wire(uint8_t func, std::vector<uint8_t> payload, uint8_t type = FRAME_TYPE_REQ)
  {
    std::vector<uint8_t> f{uint8_t(payload.size() + 3), type, func};
    f.insert(f.end(), payload.begin(), payload.end());
    uint8_t out[FRAME_WIRE_MAX];
    const size_t n = EncodeFrame(f.data(), f[0], out);
    return std::vector<uint8_t>(out, out + n);
  }

  // Sends raw bytes and returns what the module answered by now.
  std::vector<SimEvent> SendBytes(const std::vector<uint8_t>& bytes)
  {
    module->Receive(bytes.data(), bytes.size(), now);
    return Collect();
  }
  std::vector<SimEvent> Request(uint8_t func, std::vector<uint8_t> payload = {})
  {
    return SendBytes(Wire(func, std::move(payload)));
  }
  // Moves the clock, firing what falls due on the way.
  std::vector<SimEvent> Advance(int64_t ms)
  {
    const SimTime end = now + SimMs(ms);
    std::vector<SimEvent> all;
    for (;;) {
      auto next = module->NextDeadline(now);
      if (!next || *next > end) break;
      now = std::max(now, *next);
      module->Advance(now);
      auto ev = Collect();
      all.insert(all.end(), ev.begin(), ev.end());
    }
    now = end;
    module->Advance(now);
    auto ev = Collect();
    all.insert(all.end(), ev.begin(), ev.end());
    return all;
  }
  // Request, then let everything scheduled for the next `ms` happen.
  std::vector<SimEvent> Exchange(uint8_t func, std::vector<uint8_t> payload = {}, int64_t ms = 10000)
  {
    auto ev = Request(func, std::move(payload));
    auto more = Advance(ms);
    ev.insert(ev.end(), more.begin(), more.end());
    return ev;
  }

  static std::vector<SimEvent> Frames(const std::vector<SimEvent>& ev, uint8_t func, uint8_t type)
  {
    std::vector<SimEvent> out;
    for (const auto& e : ev) {
      if (e.kind == RxEvent::Frame && e.Func() == func && e.Type() == type) out.push_back(e);
    }
    return out;
  }
  static int Count(const std::vector<SimEvent>& ev, RxEvent kind)
  {
    int n = 0;
    for (const auto& e : ev) n += e.kind == kind;
    return n;
  }

  // The host's inter-byte time-out: a partial frame is thrown away.
  void ReceiverTimeout() { rx_.Timeout(); }

  std::unique_ptr<CSimModule> module;
  SimTime now{0};
  bool autoAck = true;
  std::vector<uint8_t> rawOutput;

 private:
  std::vector<SimEvent> Collect()
  {
    std::vector<SimEvent> events;
    for (;;) {
      std::vector<uint8_t> out = module->TakeOutput(now);
      if (out.empty()) break;
      rawOutput.insert(rawOutput.end(), out.begin(), out.end());
      std::vector<uint8_t> acks;
      for (uint8_t b : out) {
        const RxEvent ev = rx_.Feed(b);
        if (ev == RxEvent::None) continue;
        SimEvent e;
        e.kind = ev;
        if (ev == RxEvent::Frame) {
          e.frame.assign(rx_.Frame(), rx_.Frame() + rx_.Length());
          if (autoAck) acks.push_back(FRAME_ACK);
        }
        events.push_back(e);
      }
      if (acks.empty()) break;
      module->Receive(acks.data(), acks.size(), now);
    }
    return events;
  }
  FrameReceiver rx_;
};

// Reads a network file of tests/networks.
std::string SimReadNetwork(const std::string& name);
