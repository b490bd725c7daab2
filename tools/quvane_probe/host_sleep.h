// The operating system's own absolute-time sleep, the rival the latency run
// measures quvane's waits against.
#ifndef QUVANE_PROBE_HOST_SLEEP_H
#define QUVANE_PROBE_HOST_SLEEP_H

#include <cstdint>

// How the rival sleeps, for reports ("clock_nanosleep", ...).
const char* HostSleepName();
// The host's monotonic clock in nanoseconds.
int64_t HostMonotonicNs();
// Sleeps until HostMonotonicNs() reaches deadlineNs, or until a signal ends the sleep.
void HostSleepUntil(int64_t deadlineNs);

#endif
