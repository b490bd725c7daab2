#include <windows.h>

#include "platform/platform.h"

namespace quvane::platform {

int32_t ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<int32_t>(info.dwNumberOfProcessors);
}

void Sleep(uint32_t ms) { ::Sleep(ms); }

uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t code) { ::SetLastError(code); }

uintptr_t SetThreadAffinityMask(Handle thread, uintptr_t mask) {
  return ::SetThreadAffinityMask(thread, mask);
}

}  // namespace quvane::platform
