// A small system file (sysfs) read whole with open and read, not stdio, which
// allocates: start-up short of memory must decide as any other.
#ifndef QUVANE_PLATFORM_POSIX_SMALL_FILE_H
#define QUVANE_PLATFORM_POSIX_SMALL_FILE_H

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

namespace quvane::platform {

// The bytes read into buffer, up to size; -1 when the file cannot be read.
inline ssize_t ReadSmallFile(const char* path, char* buffer, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n;
}

}  // namespace quvane::platform

#endif
