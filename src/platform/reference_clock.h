// The clock that global time is steered to: the system clock, TAI or a PTP
// hardware clock, named as the configuration names it.
#ifndef QUVANE_PLATFORM_REFERENCE_CLOCK_H
#define QUVANE_PLATFORM_REFERENCE_CLOCK_H

#include <cstdint>

namespace quvane::platform {

enum class ReferenceOpen {
  kOpened,
  kUnknownSource,   // neither realtime, tai nor a device path
  kMissingDevice,   // a device path that cannot be opened as a clock
  kTaiOffsetZero,   // the kernel's TAI offset is 0: CLOCK_TAI is the system clock
  kNotOnThisSystem  // a source this system does not have (tai or a device on Windows)
};

// An opened reference; null when none.
using ReferenceClock = struct ReferenceClockState*;

// "realtime": CLOCK_REALTIME / GetSystemTimePreciseAsFileTime, nanoseconds
// since 1970-01-01 UTC without leap seconds; "tai": CLOCK_TAI, since 1970 on
// the TAI scale; a path under /dev (a PTP hardware clock): the device's clock,
// on the scale its discipliner keeps (TAI for ptp4l). Null, with why in *why,
// when it cannot be opened.
ReferenceClock OpenReferenceClock(const char* source, ReferenceOpen* why);
// The reference's time in nanoseconds; false when it cannot be read.
bool ReadReferenceClock(ReferenceClock clock, int64_t* ns);
void CloseReferenceClock(ReferenceClock clock);

}  // namespace quvane::platform

#endif
