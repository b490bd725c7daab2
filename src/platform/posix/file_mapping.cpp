#include "platform/file_mapping.h"
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace quvane::platform {

namespace {

// The created mapping and its file, kept open so that commits can take storage.
std::atomic<char*> gCreatedBase{nullptr};
std::atomic<std::size_t> gCreatedBytes{0};
std::atomic<int> gCreatedFd{-1};

// A regular file of the caller's at path is kept as path.prev; anything else is refused.
FileRefusal SetAsidePrevious(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT ? FileRefusal::kNone : FileRefusal::kCannotCreate;
  if (!S_ISREG(st.st_mode)) return FileRefusal::kNotRegular;
  if (st.st_uid != geteuid()) return FileRefusal::kOtherOwner;
  char previous[4096];
  const int n = std::snprintf(previous, sizeof previous, "%s.prev", path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof previous) return FileRefusal::kCannotCreate;
  return rename(path, previous) == 0 ? FileRefusal::kNone : FileRefusal::kCannotCreate;
}

// A fork's child keeps the parent's engines, and with them the mapping: its
// writes must not reach the parent's file, where they would share rings with
// the parent's writers. The child maps the same range privately over the
// file, copy-on-write, and takes no storage in it.
void MapPrivatelyInChild() {
  char* base = gCreatedBase.exchange(nullptr, std::memory_order_relaxed);
  if (!base) return;
  mmap(base, gCreatedBytes.load(std::memory_order_relaxed), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED,
       gCreatedFd.load(std::memory_order_relaxed), 0);
}
std::atomic<bool> gForkHandlerSet{false};

FileRefusal Refuse(int fd, const char* path, FileRefusal why) {
  if (fd >= 0) {
    unlink(path);
    close(fd);
  }
  return why;
}

}  // namespace

// O_EXCL with O_NOFOLLOW: the open makes a new file or fails, whatever was
// put at the path since the check. A size past RLIMIT_FSIZE is refused before
// ftruncate, which would raise SIGXFSZ and end the process.
void* CreateMappedFile(const char* path, std::size_t bytes, FileRefusal* why) {
  *why = SetAsidePrevious(path);
  if (*why != FileRefusal::kNone) return nullptr;
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes > limit.rlim_cur) {
    *why = FileRefusal::kTooLarge;
    return nullptr;
  }
  const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    *why = errno == EEXIST || errno == ELOOP ? FileRefusal::kNotRegular : FileRefusal::kCannotCreate;
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    *why = Refuse(fd, path, FileRefusal::kNotRegular);
    return nullptr;
  }
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    *why = Refuse(fd, path, errno == EFBIG ? FileRefusal::kTooLarge : FileRefusal::kNoSpace);
    return nullptr;
  }
  void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    *why = Refuse(fd, path, FileRefusal::kCannotMap);
    return nullptr;
  }
  gCreatedFd.store(fd, std::memory_order_relaxed);
  gCreatedBytes.store(bytes, std::memory_order_relaxed);
  gCreatedBase.store(static_cast<char*>(base), std::memory_order_release);
  if (!gForkHandlerSet.exchange(true, std::memory_order_relaxed)) CallInForkChild(MapPrivatelyInChild);
  return base;
}

void CloseCreatedFile(void* base, std::size_t bytes) {
  gCreatedBase.store(nullptr, std::memory_order_relaxed);
  munmap(base, bytes);
  const int fd = gCreatedFd.exchange(-1, std::memory_order_relaxed);
  if (fd >= 0) close(fd);
}

bool InCreatedFile(const void* p) {
  const char* base = gCreatedBase.load(std::memory_order_acquire);
  const char* at = static_cast<const char*>(p);
  return base && at >= base && at < base + gCreatedBytes.load(std::memory_order_relaxed);
}

// A file system without fallocate leaves the range sparse, as it was.
bool CommitFilePages(void* p, std::size_t bytes) {
  const off_t offset = static_cast<char*>(p) - gCreatedBase.load(std::memory_order_acquire);
  int result;
  do {
    result = fallocate(gCreatedFd.load(std::memory_order_relaxed), 0, offset, static_cast<off_t>(bytes));
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno == EOPNOTSUPP;
}

const void* OpenFileForReading(const char* path, std::size_t* bytes, FileRefusal* why) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  *why = FileRefusal::kNone;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    *why = fd < 0 ? FileRefusal::kCannotCreate : FileRefusal::kNotRegular;
    if (fd >= 0) close(fd);
    return nullptr;
  }
  *bytes = static_cast<std::size_t>(st.st_size);
  void* base = mmap(nullptr, *bytes, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (base == MAP_FAILED) {
    *why = FileRefusal::kCannotMap;
    return nullptr;
  }
  return base;
}

void CloseFileForReading(const void* base, std::size_t bytes) { munmap(const_cast<void*>(base), bytes); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

uint64_t CurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

// prctl, a system call, rather than pthread_getname_np: safe in a signal handler.
void CurrentThreadName(char* name, std::size_t size) {
  char own[16] = {};
  if (size == 0) return;
  if (prctl(PR_GET_NAME, own, 0, 0, 0) != 0) own[0] = '\0';
  std::size_t i = 0;
  for (; i + 1 < size && i < sizeof own && own[i]; ++i) name[i] = own[i];
  name[i] = '\0';
}

}  // namespace quvane::platform
