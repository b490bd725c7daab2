// The absolute time ms milliseconds from now on a clock, for the timed calls
// that take a deadline (clock_nanosleep, pthread_timedjoin_np).
#ifndef QUVANE_PLATFORM_POSIX_DEADLINE_H
#define QUVANE_PLATFORM_POSIX_DEADLINE_H

#include <time.h>

#include <cstdint>

namespace quvane::platform {

inline timespec DeadlineAfterMs(clockid_t clock, uint32_t ms) {
  timespec deadline;
  clock_gettime(clock, &deadline);
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    deadline.tv_sec += 1;
  }
  return deadline;
}

}  // namespace quvane::platform

#endif
