#include <windows.h>
// windows.h maps CreateEvent to CreateEventA; the platform function keeps its own name.
#undef CreateEvent

#include <algorithm>

#include "platform/platform.h"
#include "platform/win32/waitable_timer.h"

namespace quvane::platform {

Handle CreateEvent(bool manualReset, bool initialState) {
  return ::CreateEventA(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr);
}

bool SetEvent(Handle event) { return ::SetEvent(event) != 0; }
bool ResetEvent(Handle event) { return ::ResetEvent(event) != 0; }
bool CloseHandle(Handle handle) { return ::CloseHandle(handle) != 0; }

uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
  return ::WaitForSingleObject(handle, milliseconds);
}

uint32_t WaitForSingleObjectNs(Handle handle, uint64_t ns) {
  // A null handle fails in the plain wait, as WaitForSingleObject's does.
  HANDLE timer = handle ? ThreadTimer() : nullptr;
  DWORD ended;
  if (timer && WaitOnTimer(timer, handle, ns, &ended)) return ended == WAIT_OBJECT_0 + 1 ? kWaitTimeout : ended;
  constexpr uint64_t kNsPerMs = 1000000;
  const uint64_t ms = std::min<uint64_t>((ns + kNsPerMs - 1) / kNsPerMs, kInfinite - 1);
  return ::WaitForSingleObject(handle, static_cast<DWORD>(ms));
}

}  // namespace quvane::platform
