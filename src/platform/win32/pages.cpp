#include <windows.h>

#include "platform/allocation.h"

namespace quvane::platform {

// Committed pages read as zero and take physical memory only when written;
// the commit fails for a size beyond the system's commit limit.
void* MapZeroedPages(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapPages(void* p, std::size_t /*bytes*/) { VirtualFree(p, 0, MEM_RELEASE); }

uint64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

}  // namespace quvane::platform
