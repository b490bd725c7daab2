// QueryPerformanceCounter called where the count is needed, for the time read
// under Windows: a wrapper function of its own around the call costs a call,
// a return and a stack frame on every read. Declared as windows.h declares it,
// so that a file may include both, and so that windows.h stays out of the
// headers that every part includes.
#ifndef QUVANE_PLATFORM_WIN32_PERFORMANCE_COUNTER_H
#define QUVANE_PLATFORM_WIN32_PERFORMANCE_COUNTER_H

#include <cstdint>
#include <cstring>

union _LARGE_INTEGER;
extern "C" __declspec(dllimport) int __stdcall QueryPerformanceCounter(_LARGE_INTEGER* count);

namespace quvane::platform {

// The count, written by the call into storage of the size and alignment of
// its LARGE_INTEGER.
inline uint64_t QueryPerformanceCount() {
  alignas(8) unsigned char storage[8];
  QueryPerformanceCounter(reinterpret_cast<_LARGE_INTEGER*>(storage));
  uint64_t count;
  std::memcpy(&count, storage, sizeof count);
  return count;
}

}  // namespace quvane::platform

#endif
