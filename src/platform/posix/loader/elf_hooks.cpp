// The ELF loader runs these when libquvane.so is loaded and unloaded (dlopen
// and dlclose, or process start and exit). A load cannot be refused here: a
// failed attach has already printed its line, and the detach path runs at once
// so that both engine pointers stay null and the accessors return null.
#include <cxxabi.h>

#include <atomic>

#include "module/module_frame.h"

extern "C" void* __dso_handle;

namespace {

// exit() runs the exit handlers registered for the library before the ELF
// destructors, while dlclose runs the library's destructors first and its
// exit handlers (through __cxa_finalize) after them. So a handler registered
// at load tells the destructor whether the process is ending. It is tied to
// this library by its __dso_handle (a plain atexit under ThreadSanitizer
// would not be, and would run after the library is gone). Without the handler
// there is no telling, and the detach keeps the engines alive: a leak at
// dlclose is safe, freeing under a thread at exit is not.
std::atomic<bool> gProcessEnding{false};

void NoteProcessEnding(void*) { gProcessEnding.store(true, std::memory_order_relaxed); }

__attribute__((constructor)) void OnLoad() {
  if (abi::__cxa_atexit(NoteProcessEnding, nullptr, &__dso_handle) != 0) NoteProcessEnding(nullptr);
  if (quvane::ModuleEntry(quvane::kProcessAttach) == 0) quvane::ModuleEntry(quvane::kProcessDetach);
}

__attribute__((destructor)) void OnUnload() {
  quvane::ModuleEntry(quvane::kProcessDetach, gProcessEnding.load(std::memory_order_relaxed));
}

}  // namespace
