/*
 * Tracks up to RTC_TIMER_ENTRIES module timers: Reserve takes the lowest free entry before the
 * create request is sent, Commit then records the module's handle or frees the entry, and
 * FreeByHandle or Release empty it again. An entry in use whose handle is still 0xFF is a create
 * waiting for the module; handle lookups reject 0xFF, so such entries never match. Every access to
 * entries_ takes lock_.
 */
#include "link/callbacks.h"

uint8_t CRtcTimerTable::Reserve(RtcTimerCallback callback)
{
  std::lock_guard<std::mutex> guard(lock_);
  for (uint8_t i = 0; i < RTC_TIMER_ENTRIES; ++i) {
    if (!entries_[i].inUse) {
      // The entry is marked in use at once, so a second Reserve picks another, while its handle
      // stays 0xFF until Commit.
      entries_[i] = Entry{RTC_TIMER_HANDLE_FREE, true, callback};
      return i;
    }
  }
  return RTC_TIMER_ENTRIES;
}

void CRtcTimerTable::Commit(uint8_t entry, uint8_t handle)
{
  // A failed Reserve returns RTC_TIMER_ENTRIES; committing it is ignored.
  if (entry >= RTC_TIMER_ENTRIES) return;
  if (handle == RTC_TIMER_HANDLE_FREE) {
    // Release takes lock_ itself, so it is called before this function locks; locking first would
    // deadlock on the non-recursive mutex.
    Release(entry);
    return;
  }
  std::lock_guard<std::mutex> guard(lock_);
  entries_[entry].handle = handle;
}

void CRtcTimerTable::Release(uint8_t entry)
{
  if (entry >= RTC_TIMER_ENTRIES) return;
  std::lock_guard<std::mutex> guard(lock_);
  entries_[entry] = Entry{};
}

uint8_t CRtcTimerTable::FreeByHandle(uint8_t handle)
{
  if (handle == RTC_TIMER_HANDLE_FREE) return RTC_TIMER_ENTRIES;
  std::lock_guard<std::mutex> guard(lock_);
  for (uint8_t i = 0; i < RTC_TIMER_ENTRIES; ++i) {
    if (entries_[i].inUse && entries_[i].handle == handle) {
      // Entry{} clears inUse, handle and callback together, so a later timer call frame for this
      // entry index finds no callback.
      entries_[i] = Entry{};
      return i;
    }
  }
  return RTC_TIMER_ENTRIES;
}

RtcTimerCallback CRtcTimerTable::CallbackOfHandle(uint8_t handle) const
{
  if (handle == RTC_TIMER_HANDLE_FREE) return nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  for (const Entry& e : entries_)
    if (e.inUse && e.handle == handle) return e.callback;
  return nullptr;
}

RtcTimerCallback CRtcTimerTable::CallbackOfEntry(uint8_t entry) const
{
  if (entry >= RTC_TIMER_ENTRIES) return nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  return entries_[entry].inUse ? entries_[entry].callback : nullptr;
}

uint8_t CRtcTimerTable::HandleOfEntry(uint8_t entry) const
{
  if (entry >= RTC_TIMER_ENTRIES) return RTC_TIMER_HANDLE_FREE;
  std::lock_guard<std::mutex> guard(lock_);
  return entries_[entry].handle;
}
