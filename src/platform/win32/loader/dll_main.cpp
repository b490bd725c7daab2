// Windows loader entry point of quvane.dll. After a failed process attach the
// runtime's start-up code calls it once more with process detach. A process
// detach with lpvReserved set comes at process end, after Windows has ended
// the other threads.
#include <windows.h>

#include "module/module_frame.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  return quvane::ModuleEntry(reason, reserved != nullptr) ? TRUE : FALSE;
}
