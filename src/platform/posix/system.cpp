#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/deadline.h"
#include "platform/posix/processor_list.h"
#include "platform/posix/small_file.h"

namespace quvane::platform {

namespace {
thread_local uint32_t tLastError = 0;
}

int32_t ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int32_t>(n) : 1;
}

// The numbers the kernel may ever give a processor, hot-plugged ones
// included, can be sparse and reach past the count online.
uint32_t ProcessorNumberLimit() {
  uint32_t limit = 0;
  char list[256];
  const ssize_t n = ReadSmallFile("/sys/devices/system/cpu/possible", list, sizeof list);
  // A list longer than the buffer is cut inside a number: not trusted.
  if (n > 0 && static_cast<size_t>(n) < sizeof list) limit = ProcessorNumberLimitOfList(list, static_cast<size_t>(n));
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  if (configured > 0 && static_cast<unsigned long>(configured) > limit) limit = static_cast<uint32_t>(configured);
  const uint32_t online = static_cast<uint32_t>(ProcessorCount());
  return limit > online ? limit : online;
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
