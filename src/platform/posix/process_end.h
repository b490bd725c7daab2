// The process-terminating flag of the ELF backend, for the library's unload hook.
#ifndef QUVANE_PLATFORM_POSIX_PROCESS_END_H
#define QUVANE_PLATFORM_POSIX_PROCESS_END_H

namespace quvane::platform {

// Called from the library's ELF destructor: true when it runs because the
// process ends (exit() or a return from main), false when dlclose unloads the
// library. Tells however the library was loaded: at start-up, preloaded, or
// dlopen'ed, before main or after it.
bool ProcessEnding();

}  // namespace quvane::platform

#endif
