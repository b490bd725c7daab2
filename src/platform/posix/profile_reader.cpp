// GetPrivateProfileIntA and GetPrivateProfileStringA for POSIX: the same rules as the Windows calls.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/profile_scanner.h"

namespace quvane::platform {

// Only a regular file is read. It is opened without blocking, so a FIFO or a
// device named as the file gives the default instead of a hang. The file is
// read in pieces into the scanner, which holds no more than a few names' worth
// whatever the file's size, and reading stops once the key is found. Nothing
// here allocates, so a load short of memory reads the file all the same. A
// file that cannot be read to its end gives the default, as on Windows, and
// so does one past the size limit, found so at its opening or while it is
// read (it grew): the time of a read is bounded by the limit's.
namespace {

// Feeds the file at path to scanner; false when it cannot be read to its end.
// The caller finishes the scanner.
bool Scan(const char* path, ProfileScanner& scanner) {
  const int fd = path ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd < 0) return false;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<uint64_t>(status.st_size) > kProfileFileSizeLimit) {
    close(fd);
    return false;
  }
  char piece[8192];
  uint64_t total = 0;
  bool failed = false;
  for (bool more = true; more;) {
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    total += n > 0 ? static_cast<uint64_t>(n) : 0;
    failed = n < 0 || total > kProfileFileSizeLimit;
    if (n <= 0 || failed) break;
    more = scanner.Feed(piece, static_cast<std::size_t>(n));
  }
  close(fd);
  return !failed;
}

}  // namespace

uint32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const char* path) {
  ProfileScanner scanner(section, key, defaultValue);
  return Scan(path, scanner) ? scanner.Finish() : static_cast<uint32_t>(defaultValue);
}

std::size_t GetPrivateProfileString(const char* section, const char* key, char* out, std::size_t size,
                                    const char* path) {
  ProfileScanner scanner(section, key, 0);
  if (Scan(path, scanner) && (scanner.Finish(), scanner.Found())) return scanner.FoundValue().Text(out, size);
  if (size) out[0] = '\0';
  return 0;
}

// secure_getenv: a set-user-ID program does not take its file from the environment.
const char* ConfigurationFilePath() {
  const char* path = secure_getenv("ZX_RT_INI");
  return path && *path ? path : "/etc/zx-rt.ini";
}

}  // namespace quvane::platform
