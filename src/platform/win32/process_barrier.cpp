#include <windows.h>

#include "platform/platform.h"

namespace quvane::platform {

// FlushProcessWriteBuffers is the Windows barrier, but the Wine this build is
// tested under (8.0) cannot be relied on to implement it as one (a real one was
// still being proposed to Wine in 2024); so writers keep their own fence here.
bool EnableProcessWideBarrier() { return false; }

bool ProcessWideBarrier() {
  FlushProcessWriteBuffers();
  return true;
}

}  // namespace quvane::platform
