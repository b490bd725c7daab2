#include <sys/mman.h>
#include <unistd.h>

#include "platform/allocation.h"
#include "platform/file_mapping.h"

namespace quvane::platform {

// Anonymous private pages read as zero and take memory only when written.
// Without MAP_NORESERVE the kernel's overcommit check refuses a size the
// machine could never back.
void* MapZeroedPages(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Every mapped page is storable already, and costs memory only once written.
// A created file's pages are storable once the disk holds them.
void* ReserveZeroedPages(std::size_t bytes, std::size_t /*committed*/) { return MapZeroedPages(bytes); }

bool CommitPages(void* p, std::size_t bytes) { return !InCreatedFile(p) || CommitFilePages(p, bytes); }

void UnmapPages(void* p, std::size_t bytes) { munmap(p, bytes); }

uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}

}  // namespace quvane::platform
