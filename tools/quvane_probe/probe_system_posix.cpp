/*
 * Backs the probe's system calls with POSIX and Linux functions. Opening an output uses the
 * process id and the standard output test, and committing one ends in the rename. The thread
 * settings act on the calling thread, so each measuring thread must apply them itself, whereas the
 * memory lock covers the whole process.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "probe_system.h"

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void NameCurrentThread(const char* name) {
  // Linux keeps at most 15 bytes of a thread's name.
  char kept[16] = {};
  // The last byte stays zero and ends the string; Linux refuses a longer name instead of cutting
  // it.
  std::strncpy(kept, name, sizeof kept - 1);
  pthread_setname_np(pthread_self(), kept);
}

bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

bool IsDeviceName(const std::string&) { return false; }

bool IsStandardOutputTarget(const std::string& path) {
  // stat follows symbolic links, so /dev/stdout compares as the file behind it. Inode numbers
  // repeat across file systems, hence the device check.
  struct stat target, out;
  return stat(path.c_str(), &target) == 0 && fstat(STDOUT_FILENO, &out) == 0 && target.st_dev == out.st_dev &&
         target.st_ino == out.st_ino;
}

bool SetRealTimePriority(uint32_t priority, std::string& error) {
  sched_param param = {};
  param.sched_priority = static_cast<int>(priority);
  // pthread functions return the error number instead of setting errno, so strerror takes result.
  const int result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  if (result == 0) return true;
  error = std::string("cannot run at SCHED_FIFO priority ") + std::to_string(priority) + ": " + std::strerror(result);
  return false;
}

std::string RealTimePriorityName(uint32_t priority) { return "SCHED_FIFO priority " + std::to_string(priority); }

bool LockAllMemory(std::string& error) {
  if (mlockall(MCL_CURRENT | MCL_FUTURE) == 0) return true;
  error = std::string("cannot lock memory: ") + std::strerror(errno);
  return false;
}

bool PinToProcessor(uint32_t processor, std::string& error) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A processor beyond the set's size is reported as EINVAL without touching the set.
  if (processor < CPU_SETSIZE) CPU_SET(processor, &set);
  const int result = processor < CPU_SETSIZE ? pthread_setaffinity_np(pthread_self(), sizeof set, &set) : EINVAL;
  if (result == 0) return true;
  error = "cannot run on processor " + std::to_string(processor) + ": " + std::strerror(result);
  return false;
}
