#include "platform/allocation.h"
#include "platform/platform.h"
#include "platform/win32/waitable_timer.h"

namespace quvane::platform {

namespace {

// The timer, and an auto-reset event that a wake sets: a wake given while no
// one sleeps stays set and ends the next sleep at once.
struct Sleeper {
  HANDLE timer;
  HANDLE woken;
};

}  // namespace

Handle CreateSleeper() {
  HANDLE timer = CreateHighResolutionTimer();
  if (!timer) timer = ::CreateWaitableTimerW(nullptr, FALSE, nullptr);
  HANDLE woken = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Sleeper* s = timer && woken ? CreateObject<Sleeper>() : nullptr;
  if (!s) {
    if (timer) ::CloseHandle(timer);
    if (woken) ::CloseHandle(woken);
    return nullptr;
  }
  *s = Sleeper{timer, woken};
  return s;
}

void SleepUntilWoken(Handle sleeper, uint64_t ns) {
  auto* s = static_cast<Sleeper*>(sleeper);
  if (!WaitOnTimer(s->timer, s->woken, ns)) ::WaitForSingleObject(s->woken, static_cast<DWORD>(ns / 1000000u) + 1);
}

void WakeSleeper(Handle sleeper) { ::SetEvent(static_cast<Sleeper*>(sleeper)->woken); }

void DestroySleeper(Handle sleeper) {
  auto* s = static_cast<Sleeper*>(sleeper);
  ::CloseHandle(s->timer);
  ::CloseHandle(s->woken);
  Release(s);
}

}  // namespace quvane::platform
