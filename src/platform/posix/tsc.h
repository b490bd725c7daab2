// The processor's time-stamp counter, where it can be trusted as the clock:
// an invariant TSC (one rate in every power state) that the kernel itself
// keeps time with, which it does only while it finds the TSC synchronised
// across processors.
#ifndef QUVANE_PLATFORM_POSIX_TSC_H
#define QUVANE_PLATFORM_POSIX_TSC_H

#include <cstdint>

#include <x86intrin.h>

namespace quvane::platform {

// The fence keeps the counter read after every earlier load, so a read that
// happens after another thread's read (through an atomic flag, say) never
// gives an earlier count; a bare rdtsc may execute before a preceding load and
// does give one. Ordering reads by a shared latest count instead would make
// every read take that cache line from the last reader, which costs more than
// the fence as soon as threads read at once (bench/counter_benchmark measures
// both side by side).
inline uint64_t ReadTscOrdered() {
  _mm_lfence();
  return __rdtsc();
}

// rdtscp waits for every earlier load as the fence does, and gives the
// processor in TSC_AUX, where Linux keeps (node << 12) | cpu.
inline uint64_t ReadTscWithProcessor(uint32_t* processor) {
  unsigned aux;
  const uint64_t count = __rdtscp(&aux);
  *processor = aux & 0xFFFu;
  return count;
}

// Whether the processor has rdtscp (CPUID 0x80000001, EDX bit 27); a virtual
// machine may offer an invariant TSC without it.
bool TscHasRdtscp();

// The TSC's frequency in Hz when it is invariant (CPUID) and the kernel itself
// keeps time with it (its current clocksource is "tsc"); 0 otherwise.
int64_t TrustedTscFrequency();

}  // namespace quvane::platform

#endif
