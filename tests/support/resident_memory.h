// The calling process's resident memory in bytes (the working set under
// Windows); 0 when the system does not say.
#ifndef QUVANE_TESTS_SUPPORT_RESIDENT_MEMORY_H
#define QUVANE_TESTS_SUPPORT_RESIDENT_MEMORY_H

#if defined(_WIN32)
#include <windows.h>

#include <psapi.h>
#else
#include <unistd.h>

#include <cstdio>
#endif

#include <cstdint>

inline uint64_t ResidentBytes() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize : 0;
#else
  unsigned long long size = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  const int read = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  return read == 2 ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
#endif
}

#endif
