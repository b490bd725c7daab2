#include "platform/posix/process_end.h"

#include <cxxabi.h>

#include <atomic>

extern "C" void* __dso_handle;

namespace quvane::platform {

namespace {

// exit() runs the exit handlers registered for the library before the ELF
// destructors, while dlclose runs the library's destructors first and its
// exit handlers (through __cxa_finalize) after them. So a handler registered
// at load tells the destructor whether the process is ending. It is tied to
// this library by its __dso_handle (a plain atexit under ThreadSanitizer
// would not be, and would run after the library is gone). Without the handler
// there is no telling, and the flag reads as set: a leak at dlclose is safe,
// freeing under a thread at exit is not.
std::atomic<bool> gProcessEnding{false};

void NoteProcessEnding(void*) { gProcessEnding.store(true, std::memory_order_relaxed); }

}  // namespace

void WatchProcessEnd() {
  if (abi::__cxa_atexit(NoteProcessEnding, nullptr, &__dso_handle) != 0) NoteProcessEnding(nullptr);
}

bool ProcessEnding() { return gProcessEnding.load(std::memory_order_relaxed); }

}  // namespace quvane::platform
