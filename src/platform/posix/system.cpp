#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/deadline.h"

namespace quvane::platform {

namespace {
thread_local uint32_t tLastError = 0;
}

int32_t ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int32_t>(n) : 1;
}

// Sleeps to an absolute CLOCK_MONOTONIC deadline, so a signal that interrupts
// the sleep neither shortens it nor, on resuming, lengthens it.
void Sleep(uint32_t ms) {
  const timespec deadline = DeadlineAfterMs(CLOCK_MONOTONIC, ms);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t code) { tLastError = code; }

// A null thread handle names no thread, as on Windows, so the call is refused.
// No other handle is issued for threads on this platform.
uintptr_t SetThreadAffinityMask(Handle /*thread*/, uintptr_t /*mask*/) {
  SetLastError(kErrorInvalidHandle);
  return 0;
}

}  // namespace quvane::platform
