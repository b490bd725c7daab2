/*
 * Takes the second number of /proc/self/statm, counted in pages, times the page size; 0 means it
 * was unavailable.
 */
#include <unistd.h>

#include <cstdio>

#include "resident_memory.h"

uint64_t ResidentBytes() {
  unsigned long long size = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  const int read = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  return read == 2 ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}
