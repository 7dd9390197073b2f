// Completion-callback registry, callback-id counter and RTC timer table of the
// link. One slot per function id; 0x4A..0x4D share one slot. A request stores
// its callback (or none) before its frame is queued, replacing the previous
// one, so only the latest request of a function id gets its completion.
// Everything here may be used from any thread; callbacks are never called
// while the lock is held.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <mutex>

#include "link/node_id.h"

// Status only: transmit status or the module's status code.
typedef void (*CompletionCallback)(uint8_t status);
// ZW_SendData: transmit status and transmit time in 10 ms units.
typedef void (*SendDataCallback)(uint8_t txStatus, uint16_t txTime);
// Add/remove node, controller change, learn mode: status, node ID and the
// node information bytes (a copy that lives only for the call).
typedef void (*NodeInfoCallback)(uint8_t status, NodeId nodeId, const uint8_t* info, uint8_t infoLength);
// Completions without arguments (set default, memory buffer write, timer create).
typedef void (*NoArgCallback)();
// RTC timer call frames: the two bytes after the entry index.
typedef void (*RtcTimerCallback)(uint8_t arg1, uint8_t arg2);

class CCallbackRegistry {
 public:
  using AnyCallback = void (*)();

  // 1, 2, ..., 255, 1, ...: never 0. Shared by every request.
  uint8_t NextCallbackId();

  template <typename Fn>
  void Store(uint8_t funcId, Fn callback)
  {
    StoreAny(funcId, reinterpret_cast<AnyCallback>(callback));
  }
  // The callback of the slot, cast back to the type its function id stores.
  template <typename Fn>
  Fn Load(uint8_t funcId) const
  {
    return reinterpret_cast<Fn>(LoadAny(funcId));
  }
  void Clear(uint8_t funcId) { StoreAny(funcId, nullptr); }

  // Callback ids of requests whose caller gave up on them. Completions that
  // carry the id are dropped, not handed to the callback of a later request.
  // Noting the id of a new request (NoteRequest) makes it current again.
  void NoteRequest(uint8_t funcId, uint8_t callbackId);
  void AbandonLatest(uint8_t funcId);
  void Abandon(uint8_t funcId, uint8_t callbackId);
  bool IsAbandoned(uint8_t funcId, uint8_t callbackId) const;
  // A request whose response was lost may still have been taken by the module;
  // its completion then decides, exactly once. The dispatcher claims a
  // completion before handing it on (false: abandoned, or claimed already since its
  // id was last requested; drop it). The requester
  // abandons the id unless its completion was claimed already (false: it was,
  // so the request counts as taken).
  bool ClaimCompletion(uint8_t funcId, uint8_t callbackId);
  bool AbandonUnlessClaimed(uint8_t funcId, uint8_t callbackId);

  // The slot a function id uses (0x4B..0x4D map to 0x4A).
  static uint8_t SlotOf(uint8_t funcId);

 private:
  void StoreAny(uint8_t funcId, AnyCallback callback);
  AnyCallback LoadAny(uint8_t funcId) const;

  std::atomic<uint8_t> callbackId_{0};
  mutable std::mutex lock_;
  std::array<AnyCallback, 256> slots_{};
  std::array<uint8_t, 256> latestIds_{};
  std::array<uint8_t, 256> abandonedIds_{};      // 0: none
  std::array<std::bitset<256>, 256> claimed_{};  // ids whose completion was handed on
};

constexpr uint8_t RTC_TIMER_ENTRIES = 20;
constexpr uint8_t RTC_TIMER_HANDLE_FREE = 0xFF;

// Host-side table of the module's RTC timers. An entry is taken while its
// create request waits for the module, so two creates never share it.
class CRtcTimerTable {
 public:
  // Takes the lowest free entry and stores the callback; RTC_TIMER_ENTRIES
  // when all are in use.
  uint8_t Reserve(RtcTimerCallback callback);
  // Completes a reservation: the module's handle, or releases the entry when
  // the module refused (0xFF) or did not answer.
  void Commit(uint8_t entry, uint8_t handle);
  void Release(uint8_t entry);
  // Frees the entry holding `handle`; returns its index, RTC_TIMER_ENTRIES
  // when none does (handle 0xFF never matches).
  uint8_t FreeByHandle(uint8_t handle);
  // Callback of the entry holding `handle`, or none.
  RtcTimerCallback CallbackOfHandle(uint8_t handle) const;
  // Callback of entry `entry`, or none (also for entries out of range).
  RtcTimerCallback CallbackOfEntry(uint8_t entry) const;
  uint8_t HandleOfEntry(uint8_t entry) const;

 private:
  struct Entry {
    uint8_t handle = RTC_TIMER_HANDLE_FREE;
    bool inUse = false;
    RtcTimerCallback callback = nullptr;
  };
  mutable std::mutex lock_;
  std::array<Entry, RTC_TIMER_ENTRIES> entries_{};
};
