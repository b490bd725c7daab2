#include <windows.h>

#include "platform/platform.h"

namespace quvane::platform {

// FlushProcessWriteBuffers is the Windows barrier, but Wine (where this build
// is tested) implements it as a stub that does nothing; so writers keep their
// own fence here.
bool EnableProcessWideBarrier() { return false; }

void ProcessWideBarrier() { FlushProcessWriteBuffers(); }

}  // namespace quvane::platform
