#include "link/callbacks.h"

uint8_t CCallbackRegistry::NextCallbackId() {
  uint8_t current = callbackId_.load(std::memory_order_relaxed);
  uint8_t next;
  do {
    next = uint8_t(current + 1);
    if (next == 0) next = 1;  // 0 means "no callback" in a request frame
  } while (!callbackId_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

uint8_t CCallbackRegistry::SlotOf(uint8_t funcId) {
  return (funcId >= 0x4A && funcId <= 0x4D) ? uint8_t(0x4A) : funcId;
}

void CCallbackRegistry::StoreAny(uint8_t funcId, AnyCallback callback) {
  std::lock_guard<std::mutex> guard(lock_);
  slots_[SlotOf(funcId)] = callback;
}

CCallbackRegistry::AnyCallback CCallbackRegistry::LoadAny(uint8_t funcId) const {
  std::lock_guard<std::mutex> guard(lock_);
  return slots_[SlotOf(funcId)];
}
