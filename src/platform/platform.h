// The operating-system services quvane uses, with Windows meaning. The win32
// backend calls Windows; the posix backend is quvane's own implementation of
// the same behaviour. The build picks one backend; nothing else tests the OS.
#ifndef QUVANE_PLATFORM_PLATFORM_H
#define QUVANE_PLATFORM_PLATFORM_H

#include <cstdint>

namespace quvane::platform {

using Handle = void*;

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr uint32_t kErrorInvalidHandle = 6;

// The performance counter (QueryPerformanceCounter) and its frequency in counts per second.
uint64_t ReadPerformanceCounter();
int64_t PerformanceFrequency();
// Which counter backs ReadPerformanceCounter, for reports ("QueryPerformanceCounter", ...).
const char* CounterSourceName();

// Number of processors the system reports (GetSystemInfo).
int32_t ProcessorCount();

// Suspends the calling thread for ms milliseconds (Sleep).
void Sleep(uint32_t ms);

// Last error of the calling thread (GetLastError / SetLastError).
uint32_t GetLastError();
void SetLastError(uint32_t code);

// SetThreadAffinityMask: the previous mask, or 0 with the last error set.
uintptr_t SetThreadAffinityMask(Handle thread, uintptr_t mask);

}  // namespace quvane::platform

#endif
