// The performance counter read inline, for the time read that every client
// makes: no indirect call, and the processor for the read's per-processor
// line from one instruction where there is one.
#ifndef QUVANE_PLATFORM_COUNTER_READ_H
#define QUVANE_PLATFORM_COUNTER_READ_H

#include <cstdint>

#include "platform/platform.h"
#include "platform/processor_id.h"

#if !defined(_WIN32)
#include "platform/posix/tsc.h"
#endif

namespace quvane::platform {

// How ReadCounterInline reads, fixed once at start-up.
struct CounterRead {
  bool tsc;    // the counter is the TSC, read with LFENCE;RDTSC
  bool rdpid;  // the processor comes from RDPID, else from CurrentProcessor
};
CounterRead ChooseCounterRead();

// ReadPerformanceCounter's count, taken after every earlier load as that
// one's is, and the processor the read ran on (a read that moves meanwhile
// names either processor).
inline uint64_t ReadCounterInline(CounterRead how, uint32_t* processor) {
#if defined(_WIN32)
  const uint64_t count = ReadPerformanceCounter();
#else
  const uint64_t count = how.tsc ? ReadTscOrdered() : ReadPerformanceCounter();
#endif
  *processor = how.rdpid ? RdpidProcessor() : CurrentProcessor();
  return count;
}

}  // namespace quvane::platform

#endif
