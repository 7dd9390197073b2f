// RTC timer requests and the host's table of the module's timers.
#include "link/serialapi.h"

uint8_t CSerialAPI::RTCTimerCreate(const RtcTimerRecord& timer, NoArgCallback completion)
{
  uint8_t entry = rtcTimers_.Reserve(timer.callback);
  if (entry >= RTC_TIMER_ENTRIES) return RTC_TIMER_HANDLE_FREE;  // table full: nothing is sent
  uint8_t callbackId = CallbackIdFor(completion != nullptr);
  CRequestFrame frame(FUNC_ID_RTC_TIMER_CREATE);
  frame.Add(timer.data, RTC_TIMER_DATA_LENGTH).Add(timer.parameter).Add(entry).Add(callbackId);
  callbacks_.Store(FUNC_ID_RTC_TIMER_CREATE, completion);
  uint8_t response[256];
  uint8_t byLen = Exchange(frame, response);
  if (byLen <= 3) {
    rtcTimers_.Release(entry);
    return RTC_TIMER_HANDLE_FREE;
  }
  uint8_t handle = response[3];
  rtcTimers_.Commit(entry, handle);  // 0xFF releases the entry
  return handle;
}

// Answer: [result][handle][8 data bytes][parameter].
uint8_t CSerialAPI::RTCTimerRead(uint8_t* handle, RtcTimerRecord* timer)
{
  if (handle == nullptr) return 0;
  uint8_t response[256];
  uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_RTC_TIMER_READ).Add(*handle), response);
  if (byLen <= 3) return 0;
  uint8_t readHandle = response[4];
  if (byLen >= 3 + 11 && readHandle != RTC_TIMER_HANDLE_FREE) {
    if (timer != nullptr) {
      for (unsigned i = 0; i < RTC_TIMER_DATA_LENGTH; ++i) timer->data[i] = response[5 + i];
      timer->parameter = response[13];
      timer->callback = rtcTimers_.CallbackOfHandle(readHandle);
    }
    *handle = readHandle;
  }
  return response[3];
}

uint8_t CSerialAPI::RTCTimerDelete(uint8_t handle)
{
  Queue(CRequestFrame(FUNC_ID_RTC_TIMER_DELETE).Add(handle));
  return rtcTimers_.FreeByHandle(handle);
}
