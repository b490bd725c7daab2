// Windows loader entry point of quvane.dll. After a failed process attach the
// runtime's start-up code calls it once more with process detach.
#include <windows.h>

#include "module/module_frame.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  return quvane::ModuleEntry(reason) ? TRUE : FALSE;
}
