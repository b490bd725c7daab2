// The process-terminating flag of the ELF backend, for the library's unload hook.
#ifndef QUVANE_PLATFORM_POSIX_PROCESS_END_H
#define QUVANE_PLATFORM_POSIX_PROCESS_END_H

namespace quvane::platform {

// Called once at load: from then on ProcessEnding() tells an unload by exit()
// from one by dlclose.
void WatchProcessEnd();
bool ProcessEnding();

}  // namespace quvane::platform

#endif
