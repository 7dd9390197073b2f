// Small shared pieces of the simulator core: its clock type and a seeded,
// portable random source (std distributions differ between libraries, so the
// numbers are drawn from mt19937_64 by hand).
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

// Time since the simulator started. The core never reads a clock itself: every
// call takes `now`, so tests drive it with a manual clock.
using SimTime = std::chrono::microseconds;

constexpr SimTime SimMs(int64_t ms) { return std::chrono::milliseconds(ms); }

class SimRandom {
 public:
  explicit SimRandom(uint64_t seed = 1) : engine_(seed) {}
  void Seed(uint64_t seed) { engine_.seed(seed); }
  // Uniform in [0, 1).
  double Unit() { return double(engine_() >> 11) * (1.0 / 9007199254740992.0); }
  bool Chance(double p) { return p > 0.0 && (p >= 1.0 || Unit() < p); }
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : engine_() % n; }

 private:
  std::mt19937_64 engine_;
};

// head followed by tail (built by hand: GCC 12 warns falsely on vector::insert here).
inline std::vector<uint8_t> SimConcat(std::initializer_list<uint8_t> head, const std::vector<uint8_t>& tail)
{
  std::vector<uint8_t> out;
  out.reserve(head.size() + tail.size());
  for (uint8_t b : head) out.push_back(b);
  for (uint8_t b : tail) out.push_back(b);
  return out;
}
