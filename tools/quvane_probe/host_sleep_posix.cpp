/*
 * Reads and sleeps on one clock, CLOCK_MONOTONIC, so deadlines are built from HostMonotonicNs.
 */
#include <time.h>

#include "host_sleep.h"

const char* HostSleepName() { return "clock_nanosleep"; }

int64_t HostMonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void HostSleepUntil(int64_t deadlineNs) {
  const timespec deadline{static_cast<time_t>(deadlineNs / 1000000000), static_cast<long>(deadlineNs % 1000000000)};
  // An absolute deadline that has already passed returns at once.
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
}
