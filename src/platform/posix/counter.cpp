#include <time.h>

#include "platform/platform.h"

namespace quvane::platform {

// The counter is CLOCK_MONOTONIC read through the vDSO: monotonic across
// processors, never stepped by time setting, and a user-space read of about
// 20 ns. It already counts nanoseconds, so its frequency is 1 GHz and the
// engine's factors are exactly 1 ns per count.
uint64_t ReadPerformanceCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t PerformanceFrequency() { return 1000000000; }

const char* CounterSourceName() { return "CLOCK_MONOTONIC"; }

}  // namespace quvane::platform
