#include <windows.h>

#include "platform/allocation.h"
#include "platform/file_mapping.h"

namespace quvane::platform {

// Committed pages read as zero and take physical memory only when written;
// the commit fails for a size beyond the system's commit limit.
void* MapZeroedPages(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// Address space reserved, of which the first committed bytes are committed;
// the rest is charged only when CommitPages commits it.
void* ReserveZeroedPages(std::size_t bytes, std::size_t committed) {
  void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_READWRITE);
  if (p && committed != 0 && !CommitPages(p, committed)) {
    VirtualFree(p, 0, MEM_RELEASE);
    return nullptr;
  }
  return p;
}

// Commits every page the range touches; committing a committed page again
// changes nothing. A created file's view is committed as it is mapped.
bool CommitPages(void* p, std::size_t bytes) {
  return InCreatedFile(p) ? CommitFilePages(p, bytes) : VirtualAlloc(p, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void UnmapPages(void* p, std::size_t /*bytes*/) { VirtualFree(p, 0, MEM_RELEASE); }

uint64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

}  // namespace quvane::platform
