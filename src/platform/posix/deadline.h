// The absolute time a span from now on a clock, for the timed calls that take
// a deadline (clock_nanosleep, pthread_timedjoin_np, futex waits).
#ifndef QUVANE_PLATFORM_POSIX_DEADLINE_H
#define QUVANE_PLATFORM_POSIX_DEADLINE_H

#include <time.h>

#include <cstdint>

namespace quvane::platform {

inline timespec DeadlineAfterNs(clockid_t clock, uint64_t ns) {
  timespec t;
  clock_gettime(clock, &t);
  const uint64_t total = static_cast<uint64_t>(t.tv_nsec) + ns % 1000000000u;
  t.tv_sec += static_cast<time_t>(ns / 1000000000u + total / 1000000000u);
  t.tv_nsec = static_cast<long>(total % 1000000000u);
  return t;
}

inline timespec DeadlineAfterMs(clockid_t clock, uint32_t ms) {
  return DeadlineAfterNs(clock, uint64_t{ms} * 1000000u);
}

}  // namespace quvane::platform

#endif
