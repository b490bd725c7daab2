#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/platform.h"

namespace quvane::platform {

namespace {
long Membarrier(int command) { return syscall(__NR_membarrier, command, 0, 0); }
}  // namespace

bool EnableProcessWideBarrier() {
  const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
  return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
         Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

// A process that lost its registration (a fork's child on a kernel that does
// not carry it over) registers again; the global barrier, slow, is the last
// resort.
bool ProcessWideBarrier() {
  if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return true;
  if (Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
      Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) {
    return true;
  }
  return Membarrier(MEMBARRIER_CMD_GLOBAL) == 0;
}

}  // namespace quvane::platform
