// What the probe asks of the operating system beyond the standard library.
#ifndef QUVANE_PROBE_PROBE_SYSTEM_H
#define QUVANE_PROBE_PROBE_SYSTEM_H

#include <cstdint>
#include <string>

uint32_t ProcessId();
// The operating system's id of the calling thread (gettid / GetCurrentThreadId),
// the id other tools show for it.
uint32_t CurrentThreadId();
// Names the calling thread for debuggers and profilers; best effort, and
// without allocating, so a worker can call it where nothing may throw.
void NameCurrentThread(const char* name);
// Renames from to to, replacing a file already at to; false with error set.
bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& error);
// Whether path names a device or pipe that the file system's status does not
// show (Windows: NUL, \\.\pipe\...); never on POSIX, where the status does.
bool IsDeviceName(const std::string& path);
// Whether path names what standard output writes into (the same file, device
// or pipe: /dev/stdout, say), so that writing it through a second opening
// would race the first.
bool IsStandardOutputTarget(const std::string& path);

// Real-time settings of the calling thread, as cyclictest makes them; each
// false with error set.
bool SetRealTimePriority(uint32_t priority, std::string& error);  // SCHED_FIFO (Windows: time-critical)
std::string RealTimePriorityName(uint32_t priority);               // what SetRealTimePriority sets, for reports
bool LockAllMemory(std::string& error);                           // mlockall, now and future
bool PinToProcessor(uint32_t processor, std::string& error);

#endif
