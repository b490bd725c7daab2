// Ends the process at once with code, as a runtime does: exit() on POSIX,
// ExitProcess on Windows (which ends the other threads before the library's
// detach).
#ifndef QUVANE_TESTS_LIFECYCLE_PROCESS_END_H
#define QUVANE_TESTS_LIFECYCLE_PROCESS_END_H

[[noreturn]] void EndProcess(int code);

#endif
