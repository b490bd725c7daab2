// Waitable timers shared by the precise sleep and the sleeper.
#ifndef QUVANE_PLATFORM_WIN32_WAITABLE_TIMER_H
#define QUVANE_PLATFORM_WIN32_WAITABLE_TIMER_H

#include <windows.h>

#include <cstdint>

namespace quvane::platform {

// A high-resolution waitable timer (Windows 10 1803 and later); null where
// the system cannot make one.
HANDLE CreateHighResolutionTimer();
// Arms timer ns from now and waits for it, or for alsoWakes when that is not
// null; false when the timer cannot be armed. With alsoWakes, *result (when
// given) is what the wait returned: WAIT_OBJECT_0 when alsoWakes ended it,
// WAIT_OBJECT_0 + 1 when the timer did. A wait that alsoWakes ended leaves
// the timer disarmed and unsignalled.
bool WaitOnTimer(HANDLE timer, HANDLE alsoWakes, uint64_t ns, DWORD* result = nullptr);
// The calling thread's own high-resolution timer, made on its first use and
// closed when the thread ends (precise_sleep.cpp); null when none can be made.
HANDLE ThreadTimer();

}  // namespace quvane::platform

#endif
