/*
 * Asks Windows for this process's working set size, with 0 for a failed query.
 */
#include <windows.h>

#include <psapi.h>

#include "resident_memory.h"

uint64_t ResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize : 0;
}
