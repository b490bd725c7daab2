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
// null; false when the timer cannot be armed.
bool WaitOnTimer(HANDLE timer, HANDLE alsoWakes, uint64_t ns);

}  // namespace quvane::platform

#endif
