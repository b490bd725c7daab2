/*
 * Maps the file as shared memory, so words stored by a process that is later killed still reach
 * the next one to map it.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "progress_map.h"

// The extra byte keeps the length above zero for a count of 0, since mmap refuses an empty
// mapping.
ProgressMap::ProgressMap(const char* path, uint32_t count) : bytes_(uint64_t{count} * sizeof(uint32_t) + 1) {
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  void* p = ftruncate(fd, static_cast<off_t>(bytes_)) == 0
                ? mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                : MAP_FAILED;
  close(fd);
  if (p != MAP_FAILED) words_ = static_cast<std::atomic<uint32_t>*>(p);
}

ProgressMap::~ProgressMap() {
  if (words_) munmap(words_, bytes_);
}
