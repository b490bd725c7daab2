// The performance counter read inline, for the time read that every client
// makes: no indirect call, and the processor for the read's per-processor
// line from one instruction where there is one.
#ifndef QUVANE_PLATFORM_COUNTER_READ_H
#define QUVANE_PLATFORM_COUNTER_READ_H

#include <cstdint>

#include "platform/platform.h"
#include "platform/processor_id.h"

#if defined(_WIN32)
#include "platform/win32/performance_counter.h"
#else
#include "platform/posix/tsc.h"
#endif

namespace quvane::platform {

// How ReadCounterInline reads, fixed once at start-up.
struct CounterRead {
  bool tsc;    // the counter is the TSC, read with LFENCE;RDTSC
  bool rdpid;  // the processor comes from RDPID, else from CurrentProcessor
};
CounterRead ChooseCounterRead();
// How a reader that has found the counter to be the TSC reads it.
inline constexpr CounterRead kTscRead{true, false};

// ReadPerformanceCounter's count, taken after every earlier load as that
// one's is.
inline uint64_t ReadCounterInline([[maybe_unused]] CounterRead how) {
#if defined(_WIN32)
  return QueryPerformanceCount();
#else
  return how.tsc ? ReadTscOrdered() : ReadPerformanceCounter();
#endif
}

// CurrentProcessor, or the low bits of TSC_AUX that tell processors apart.
inline uint32_t ProcessorForLine(CounterRead how) { return how.rdpid ? RdpidProcessor() : CurrentProcessor(); }

}  // namespace quvane::platform

#endif
