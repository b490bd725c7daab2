// Pins the calling thread to one processor, for tests and benchmarks that
// measure threads on processors of their own (on Linux and under Windows).
#ifndef QUVANE_TESTS_SUPPORT_PIN_THREAD_H
#define QUVANE_TESTS_SUPPORT_PIN_THREAD_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

#include <cstdint>

namespace quvane::testing {

inline void PinTo(int cpu) {
#if defined(_WIN32)
  ::SetThreadAffinityMask(::GetCurrentThread(), uintptr_t{1} << cpu);
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
#endif
}

}  // namespace quvane::testing

#endif
