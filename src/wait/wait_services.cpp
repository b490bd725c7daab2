#include "wait/wait_services.h"

namespace quvane {

const WaitServices kPlatformWaitServices = {platform::Sleep, platform::WaitForSingleObject,
                                            platform::ResetEvent};
WaitServices gWaitServices = kPlatformWaitServices;

}  // namespace quvane
