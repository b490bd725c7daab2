// The processor's time-stamp counter, where it can be trusted as the clock.
#ifndef QUVANE_PLATFORM_POSIX_TSC_H
#define QUVANE_PLATFORM_POSIX_TSC_H

#include <cstdint>

#include <x86intrin.h>

namespace quvane::platform {

// The fence keeps the counter read after every earlier load, so a read that
// happens after another thread's read (through an atomic flag, say) never
// gives an earlier count. A bare rdtsc may execute before a preceding load:
// measured here, a thread that had just seen another thread's flag read an
// earlier count than that thread's on up to a third of its reads, by up to
// 2 us. Taking instead the maximum with a shared latest count, by
// compare-and-swap, orders reads without the fence and halves a lone
// thread's read, but then every read must take that cache line from the last
// reader: with 8 threads reading at once, a read took 154 ns on each, against
// 96 ns with the fence, and the engine with both the maximum and its own
// record stores slowed to 640 ns (bench/counter_benchmark shows the rival).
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

// The TSC's frequency in Hz when it is invariant (CPUID) and the kernel itself
// keeps time with it (its current clocksource is "tsc"); 0 otherwise.
int64_t TrustedTscFrequency();

}  // namespace quvane::platform

#endif
