#include <windows.h>

#include "host_sleep.h"

// Windows has no absolute sleep: Sleep for the whole milliseconds still to go, rounded up.
const char* HostSleepName() { return "Sleep"; }

int64_t HostMonotonicNs() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  const int64_t seconds = count.QuadPart / frequency.QuadPart;
  const int64_t rest = count.QuadPart % frequency.QuadPart;
  return seconds * 1000000000 + rest * 1000000000 / frequency.QuadPart;
}

void HostSleepUntil(int64_t deadlineNs) {
  const int64_t remaining = deadlineNs - HostMonotonicNs();
  if (remaining > 0) Sleep(static_cast<DWORD>((remaining + 999999) / 1000000));
}
