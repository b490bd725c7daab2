// The exported event objects, for clients of the event waits.
#include "platform/platform.h"
#include "quvane/quvane.h"

extern "C" {

void* quvane_CreateEvent(int manualReset, int initialState) {
  return quvane::platform::CreateEvent(manualReset != 0, initialState != 0);
}
int quvane_SetEvent(void* event) { return quvane::platform::SetEvent(event) ? 1 : 0; }
int quvane_ResetEvent(void* event) { return quvane::platform::ResetEvent(event) ? 1 : 0; }
int quvane_CloseHandle(void* event) { return quvane::platform::CloseHandle(event) ? 1 : 0; }

}  // extern "C"
