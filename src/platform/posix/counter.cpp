#include <time.h>

#include "platform/platform.h"
#include "platform/posix/tsc.h"

namespace quvane::platform {

namespace {

// The counter is the invariant TSC where the kernel itself keeps time with it:
// a read of about a dozen nanoseconds that the engine scales with real
// fractional factors. Everywhere else it is CLOCK_MONOTONIC read through the
// vDSO, already in nanoseconds (1 GHz): monotonic across processors and never
// stepped. The choice is made once, on first use, and never changes.
uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

struct Counter {
  int64_t tscFrequency;  // 0: CLOCK_MONOTONIC
  CounterFunction read;
};

const Counter& ChosenCounter() {
  static const Counter counter = [] {
    const int64_t tsc = TrustedTscFrequency();
    return Counter{tsc, tsc ? ReadTscOrdered : MonotonicNs};
  }();
  return counter;
}

}  // namespace

uint64_t ReadPerformanceCounter() { return ChosenCounter().read(); }

CounterFunction PerformanceCounterReader() { return ChosenCounter().read; }

int64_t PerformanceFrequency() {
  const int64_t tsc = ChosenCounter().tscFrequency;
  return tsc ? tsc : 1000000000;
}

const char* CounterSourceName() { return ChosenCounter().tscFrequency ? "TSC" : "CLOCK_MONOTONIC"; }

}  // namespace quvane::platform
