// The processor's time-stamp counter, where it can be trusted as the clock.
#ifndef QUVANE_PLATFORM_POSIX_TSC_H
#define QUVANE_PLATFORM_POSIX_TSC_H

#include <cstdint>

#include <x86intrin.h>

namespace quvane::platform {

// The fence keeps the counter read after every earlier load, so a read that
// happens after another thread's read (through an atomic flag, say) never
// gives an earlier count: a bare rdtsc may execute before a preceding load.
inline uint64_t ReadTscOrdered() {
  _mm_lfence();
  return __rdtsc();
}

// The TSC's frequency in Hz when it is invariant (CPUID) and the kernel itself
// keeps time with it (its current clocksource is "tsc"); 0 otherwise.
int64_t TrustedTscFrequency();

}  // namespace quvane::platform

#endif
