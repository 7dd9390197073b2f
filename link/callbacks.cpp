/*
 * Keeps one completion callback per function-id slot and, per slot, the latest requested callback
 * id, one abandoned id and a bitset of ids whose completion was already handed on. A requester
 * notes its id with NoteRequest; the dispatcher calls ClaimCompletion or IsAbandoned before
 * invoking the stored callback, and a caller that gives up calls AbandonUnlessClaimed, so a
 * claimed completion is handed on once and later repeats are dropped. Table access is under lock_,
 * while the id counter is a lock-free atomic.
 */
#include "link/callbacks.h"

uint8_t CCallbackRegistry::NextCallbackId()
{
  // A compare-and-swap loop lets threads take ids without the lock; e.g. current 255 gives 0,
  // which is skipped, so the id returned is 1.
  uint8_t current = callbackId_.load(std::memory_order_relaxed);
  uint8_t next;
  do {
    next = uint8_t(current + 1);
    if (next == 0) next = 1;  // 0 means "no callback" in a request frame
  } while (!callbackId_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

uint8_t CCallbackRegistry::SlotOf(uint8_t funcId)
{
  // 0x4A..0x4D share slot 0x4A, so storing a callback for one replaces it for all four.
  return (funcId >= 0x4A && funcId <= 0x4D) ? uint8_t(0x4A) : funcId;
}

void CCallbackRegistry::StoreAny(uint8_t funcId, AnyCallback callback)
{
  std::lock_guard<std::mutex> guard(lock_);
  slots_[SlotOf(funcId)] = callback;
}

void CCallbackRegistry::NoteRequest(uint8_t funcId, uint8_t callbackId)
{
  std::lock_guard<std::mutex> guard(lock_);
  const uint8_t slot = SlotOf(funcId);
  latestIds_[slot] = callbackId;
  if (abandonedIds_[slot] == callbackId) abandonedIds_[slot] = 0;  // the id came round again
  // Resetting the claimed bit lets the new request's completion through once, even though an
  // earlier request with this id was already claimed.
  claimed_[slot].reset(callbackId);
}

void CCallbackRegistry::AbandonLatest(uint8_t funcId)
{
  std::lock_guard<std::mutex> guard(lock_);
  abandonedIds_[SlotOf(funcId)] = latestIds_[SlotOf(funcId)];
}

void CCallbackRegistry::Abandon(uint8_t funcId, uint8_t callbackId)
{
  std::lock_guard<std::mutex> guard(lock_);
  abandonedIds_[SlotOf(funcId)] = callbackId;
}

bool CCallbackRegistry::IsAbandoned(uint8_t funcId, uint8_t callbackId) const
{
  std::lock_guard<std::mutex> guard(lock_);
  return callbackId != 0 && abandonedIds_[SlotOf(funcId)] == callbackId;
}

bool CCallbackRegistry::ClaimCompletion(uint8_t funcId, uint8_t callbackId)
{
  std::lock_guard<std::mutex> guard(lock_);
  const uint8_t slot = SlotOf(funcId);
  // Id 0 means the request asked for no callback, so nothing is tracked and the completion is
  // always handed on.
  if (callbackId == 0) return true;
  if (abandonedIds_[slot] == callbackId) return false;
  // A module repeats a completion whose ACK it missed: handed on again, the repeat would
  // stand for the outcome of whichever request is waiting by then.
  if (claimed_[slot].test(callbackId)) return false;
  claimed_[slot].set(callbackId);
  return true;
}

bool CCallbackRegistry::AbandonUnlessClaimed(uint8_t funcId, uint8_t callbackId)
{
  std::lock_guard<std::mutex> guard(lock_);
  const uint8_t slot = SlotOf(funcId);
  // A claimed completion means the request took effect, so the caller must treat it as done rather
  // than abandoned; bit 0 is never set, so id 0 is always abandoned.
  if (callbackId != 0 && claimed_[slot].test(callbackId)) return false;
  abandonedIds_[slot] = callbackId;
  return true;
}

CCallbackRegistry::AnyCallback CCallbackRegistry::LoadAny(uint8_t funcId) const
{
  std::lock_guard<std::mutex> guard(lock_);
  return slots_[SlotOf(funcId)];
}
