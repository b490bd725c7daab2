#include <windows.h>

#include "platform/platform.h"

namespace quvane::platform {

ThreadExitSlot CreateThreadExitSlot(void (*onExit)(void* value)) {
  const DWORD index = FlsAlloc(onExit);
  return index == FLS_OUT_OF_INDEXES ? 0 : static_cast<ThreadExitSlot>(index) + 1;
}

void SetThreadExitValue(ThreadExitSlot slot, void* value) { FlsSetValue(static_cast<DWORD>(slot - 1), value); }

void DeleteThreadExitSlot(ThreadExitSlot slot) { FlsFree(static_cast<DWORD>(slot - 1)); }

}  // namespace quvane::platform
