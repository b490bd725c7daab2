// Windows loader entry point of quvane.dll. After a failed process attach the
// runtime's start-up code calls it once more with process detach. A process
// detach with lpvReserved set comes at process end, after Windows has ended
// the other threads.
#include <windows.h>

#include "module/module_frame.h"

// libstdc++, linked in statically, allocates its emergency exception pool at
// load; only this frees it.
namespace __gnu_cxx {
void __freeres();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  const bool processTerminating = reserved != nullptr;
  const BOOL result = quvane::ModuleEntry(reason, processTerminating) ? TRUE : FALSE;
  // FreeLibrary (reserved null): the image goes, and its pool with it, or
  // every reload leaks one. Not at process termination, which frees all.
  if (reason == DLL_PROCESS_DETACH && !processTerminating) __gnu_cxx::__freeres();
  return result;
}
