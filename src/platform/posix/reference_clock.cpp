/*
 * Turns a source name into a clock id that clock_gettime can read, kept in a heap-allocated state
 * that serves as the handle. A device's id is computed from its descriptor, so the descriptor
 * stays open until the handle is closed. Reading is then the same call for system and device
 * clocks.
 */
#include "platform/reference_clock.h"

#include <fcntl.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace quvane::platform {

struct ReferenceClockState {
  clockid_t id;
  int fd;  // the device's descriptor, -1 for a system clock
};

namespace {

// A dynamic clock id names a descriptor's clock (the kernel's FD_TO_CLOCKID).
clockid_t DeviceClockId(int fd) { return static_cast<clockid_t>((~static_cast<unsigned>(fd) << 3) | 3u); }

bool TaiOffsetSet() {
  // With modes left 0, adjtimex only queries the kernel and needs no privilege.
  timex tx{};
  return adjtimex(&tx) >= 0 && tx.tai != 0;
}

ReferenceClock Make(clockid_t id, int fd) {
  auto* clock = new (std::nothrow) ReferenceClockState{id, fd};
  // Make owns fd from the call on, so a failed allocation must close it here.
  if (!clock && fd >= 0) close(fd);
  return clock;
}

}  // namespace

ReferenceClock OpenReferenceClock(const char* source, ReferenceOpen* why) {
  *why = ReferenceOpen::kOpened;
  if (std::strcmp(source, "realtime") == 0) return Make(CLOCK_REALTIME, -1);
  if (std::strcmp(source, "tai") == 0) {
    if (TaiOffsetSet()) return Make(CLOCK_TAI, -1);
    *why = ReferenceOpen::kTaiOffsetZero;
    return nullptr;
  }
  if (std::strncmp(source, "/dev/", 5) != 0) {
    *why = ReferenceOpen::kUnknownSource;
    return nullptr;
  }
  const int fd = open(source, O_RDONLY | O_CLOEXEC);
  timespec ts;
  // The trial read turns away a device that opens but has no clock behind it.
  if (fd < 0 || clock_gettime(DeviceClockId(fd), &ts) != 0) {
    if (fd >= 0) close(fd);
    *why = ReferenceOpen::kMissingDevice;
    return nullptr;
  }
  return Make(DeviceClockId(fd), fd);
}

bool ReadReferenceClock(ReferenceClock clock, int64_t* ns) {
  timespec ts;
  if (clock_gettime(clock->id, &ts) != 0) return false;
  *ns = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return true;
}

void CloseReferenceClock(ReferenceClock clock) {
  if (!clock) return;
  if (clock->fd >= 0) close(clock->fd);
  delete clock;
}

}  // namespace quvane::platform
