#include "platform/reference_clock.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace quvane::platform {

struct ReferenceClockState {
  int unused;
};

namespace {
// FILETIME counts 100 ns from 1601-01-01; the Unix epoch is this many later.
constexpr int64_t kUnixEpochIn100Ns = 116444736000000000;
}  // namespace

ReferenceClock OpenReferenceClock(const char* source, ReferenceOpen* why) {
  *why = ReferenceOpen::kOpened;
  if (std::strcmp(source, "realtime") == 0) return new (std::nothrow) ReferenceClockState{0};
  *why = std::strcmp(source, "tai") == 0 || std::strncmp(source, "/dev/", 5) == 0 ? ReferenceOpen::kNotOnThisSystem
                                                                                   : ReferenceOpen::kUnknownSource;
  return nullptr;
}

// Nanoseconds since 1970 UTC, as on Linux, so hosts of both compare directly.
bool ReadReferenceClock(ReferenceClock, int64_t* ns) {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const int64_t ticks = static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
  *ns = (ticks - kUnixEpochIn100Ns) * 100;
  return true;
}

void CloseReferenceClock(ReferenceClock clock) { delete clock; }

}  // namespace quvane::platform
