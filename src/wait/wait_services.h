// The operating-system calls the waits make, reached through one table so that
// tests can put a recording sleep and waits in their place. Not exported.
#ifndef QUVANE_WAIT_WAIT_SERVICES_H
#define QUVANE_WAIT_WAIT_SERVICES_H

#include <cstdint>

#include "platform/platform.h"

namespace quvane {

struct WaitServices {
  void (*sleep)(uint32_t ms);
  uint32_t (*waitForSingleObject)(platform::Handle handle, uint32_t ms);
  uint32_t (*waitForSingleObjectNs)(platform::Handle handle, uint64_t ns);
  bool (*resetEvent)(platform::Handle handle);
};

// The platform's calls; a test replaces them before any wait runs and puts
// kPlatformWaitServices back afterwards. Both are constant-initialised, so a
// wait during another file's static initialisation finds the table filled.
inline constexpr WaitServices kPlatformWaitServices = {platform::SleepPrecisely, platform::WaitForSingleObject,
                                                       platform::WaitForSingleObjectNs, platform::ResetEvent};
inline constinit WaitServices gWaitServices = kPlatformWaitServices;

}  // namespace quvane

#endif
