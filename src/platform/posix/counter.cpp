#include <sched.h>
#include <time.h>

#include "platform/counter_read.h"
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

uint64_t MonotonicNsWithProcessor(uint32_t* processor) {
  *processor = CurrentProcessor();
  return MonotonicNs();
}

// Where rdtscp is missing, the fenced read and the processor the system names.
uint64_t TscWithProcessorAsked(uint32_t* processor) {
  *processor = CurrentProcessor();
  return ReadTscOrdered();
}

struct Counter {
  int64_t tscFrequency;  // 0: CLOCK_MONOTONIC
  CounterFunction read;
  CounterWithProcessorFunction readWithProcessor;
};

const Counter& ChosenCounter() {
  static const Counter counter = [] {
    const int64_t tsc = TrustedTscFrequency();
    if (!tsc) return Counter{0, MonotonicNs, MonotonicNsWithProcessor};
    return Counter{tsc, ReadTscOrdered, TscHasRdtscp() ? ReadTscWithProcessor : TscWithProcessorAsked};
  }();
  return counter;
}

}  // namespace

uint64_t ReadPerformanceCounter() { return ChosenCounter().read(); }

CounterFunction PerformanceCounterReader() { return ChosenCounter().read; }

CounterWithProcessorFunction PerformanceCounterWithProcessorReader() { return ChosenCounter().readWithProcessor; }

// sched_getcpu answers -1 where the system cannot tell; that reads as a large
// index, which the engine folds onto its lines like any other.
uint32_t CurrentProcessor() { return static_cast<uint32_t>(sched_getcpu()); }

int64_t PerformanceFrequency() {
  const int64_t tsc = ChosenCounter().tscFrequency;
  return tsc ? tsc : 1000000000;
}

const char* CounterSourceName() { return ChosenCounter().tscFrequency ? "TSC" : "CLOCK_MONOTONIC"; }

CounterRead ChooseCounterRead() { return CounterRead{ChosenCounter().tscFrequency != 0, HasRdpid()}; }

}  // namespace quvane::platform
