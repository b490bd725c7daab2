#include "platform/win32/waitable_timer.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace quvane::platform {

HANDLE CreateHighResolutionTimer() {
  return ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
}

bool WaitOnTimer(HANDLE timer, HANDLE alsoWakes, uint64_t ns, DWORD* result) {
  // A relative due time counts 100 ns units and is negative.
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(ns / 100 == 0 ? 1 : (ns + 99) / 100);
  if (!::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return false;
  if (alsoWakes) {
    HANDLE both[2] = {alsoWakes, timer};
    const DWORD ended = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
    if (ended != WAIT_OBJECT_0 + 1) {
      // The timer is still armed, or ran out unseen: a signal it keeps would
      // end the thread's next wait on it at once (so Wine has it, as setting
      // the timer again leaves the signal).
      ::CancelWaitableTimer(timer);
      ::WaitForSingleObject(timer, 0);
    }
    if (result) *result = ended;
  } else {
    ::WaitForSingleObject(timer, INFINITE);
  }
  return true;
}

}  // namespace quvane::platform
