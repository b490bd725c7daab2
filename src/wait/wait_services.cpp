/*
 * Defines the table of operating-system calls behind the waits, and the platform values it starts
 * with.
 */
#include "wait/wait_services.h"

namespace quvane {

const WaitServices kPlatformWaitServices = {platform::SleepPrecisely, platform::WaitForSingleObject,
                                            platform::WaitForSingleObjectNs, platform::ResetEvent};
WaitServices gWaitServices = kPlatformWaitServices;

}  // namespace quvane
