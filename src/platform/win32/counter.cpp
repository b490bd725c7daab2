/*
 * Provides the performance counter and its frequency, handing out the readers as function
 * pointers, with or without the processor number.
 */
#include <windows.h>

#include "platform/counter_read.h"
#include "platform/platform.h"

namespace quvane::platform {

uint64_t ReadPerformanceCounter() { return QueryPerformanceCount(); }

int64_t PerformanceFrequency() {
  LARGE_INTEGER frequency;
  // The frequency is fixed at boot, and the call cannot fail since Windows XP.
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

CounterFunction PerformanceCounterReader() { return ReadPerformanceCounter; }

namespace {
// The thread may move between the two calls, so the number can differ from the processor that gave
// the count.
uint64_t ReadPerformanceCounterWithProcessor(uint32_t* processor) {
  *processor = CurrentProcessor();
  return ReadPerformanceCounter();
}
}  // namespace

CounterWithProcessorFunction PerformanceCounterWithProcessorReader() { return ReadPerformanceCounterWithProcessor; }

const char* CounterSourceName() { return "QueryPerformanceCounter"; }

// GetCurrentProcessorNumberEx is a system call under Wine (hundreds of
// nanoseconds); RDPID asks nobody.
CounterRead ChooseCounterRead() { return CounterRead{false, HasRdpid()}; }

}  // namespace quvane::platform
