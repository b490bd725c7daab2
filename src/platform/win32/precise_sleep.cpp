#include <windows.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/win32/waitable_timer.h"

namespace quvane::platform {

namespace {

// The test seam; relaxed, since a test sets it before the sleeps it governs.
std::atomic<bool> gRefuseTimer{false};

// Stands in the thread's slot for "no timer could be made": Sleep from then on.
char gNoTimer;

void CloseThreadTimer(void* value) {
  if (value && value != &gNoTimer) ::CloseHandle(value);
}

// The fiber-local slot that holds each thread's timer and closes it when the
// thread ends; freed (closing the timers left) when the library is unloaded.
struct TimerSlot {
  DWORD index = ::FlsAlloc(CloseThreadTimer);
  ~TimerSlot() {
    if (index != FLS_OUT_OF_INDEXES) ::FlsFree(index);
  }
};

HANDLE MakeHighResolutionTimer() {
  if (gRefuseTimer.load(std::memory_order_relaxed)) return nullptr;
  return CreateHighResolutionTimer();
}

}  // namespace

HANDLE ThreadTimer() {
  static TimerSlot slot;
  if (slot.index == FLS_OUT_OF_INDEXES) return nullptr;
  void* value = ::FlsGetValue(slot.index);
  if (!value) {
    HANDLE timer = MakeHighResolutionTimer();
    value = timer ? timer : static_cast<void*>(&gNoTimer);
    ::FlsSetValue(slot.index, value);
  }
  return value == &gNoTimer ? nullptr : static_cast<HANDLE>(value);
}

void SleepPrecisely(uint32_t ms) {
  HANDLE timer = ThreadTimer();
  if (!timer || !WaitOnTimer(timer, nullptr, uint64_t{ms} * 1000000u)) ::Sleep(ms);
}

bool SleepsPrecisely() { return ThreadTimer() != nullptr; }

void RefusePreciseSleepTimer(bool refuse) { gRefuseTimer.store(refuse, std::memory_order_relaxed); }

void UseFinestTimerSlack() {}

}  // namespace quvane::platform
