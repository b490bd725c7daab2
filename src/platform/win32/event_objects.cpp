#include <windows.h>
// windows.h maps CreateEvent to CreateEventA; the platform function keeps its own name.
#undef CreateEvent

#include "platform/platform.h"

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

}  // namespace quvane::platform
