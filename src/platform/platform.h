// The operating-system services quvane uses, with Windows meaning. The win32
// backend calls Windows; the posix backend is quvane's own implementation of
// the same behaviour. The build picks one backend; nothing else tests the OS.
#ifndef QUVANE_PLATFORM_PLATFORM_H
#define QUVANE_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace quvane::platform {

using Handle = void*;

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr uint32_t kErrorInvalidHandle = 6;

// The performance counter (QueryPerformanceCounter) and its frequency in counts per second.
uint64_t ReadPerformanceCounter();
int64_t PerformanceFrequency();
// The function that ReadPerformanceCounter reads through, for a caller that
// keeps it and so reads with one call and no per-read choice of counter.
using CounterFunction = uint64_t (*)();
CounterFunction PerformanceCounterReader();
// The same counter together with the processor the read ran on, for a reader
// that keeps a line per processor. The count is taken after every earlier
// load, as ReadPerformanceCounter's is.
using CounterWithProcessorFunction = uint64_t (*)(uint32_t* processor);
CounterWithProcessorFunction PerformanceCounterWithProcessorReader();
// The processor the calling thread runs on: sched_getcpu; on Windows the
// processor's index across all groups (its group's first index, counted over
// the earlier groups' processors, plus its number in the group).
uint32_t CurrentProcessor();
// Which counter backs ReadPerformanceCounter, for reports ("QueryPerformanceCounter", ...).
const char* CounterSourceName();

// Number of processors the system reports (GetSystemInfo).
int32_t ProcessorCount();
// One past the highest number CurrentProcessor can give, hot-plugged and
// offline processors included (Linux numbers can be sparse; Windows counts
// every processor group), and at least ProcessorCount.
uint32_t ProcessorNumberLimit();

// Suspends the calling thread for ms milliseconds (Sleep).
void Sleep(uint32_t ms);

// Sleep of the waits: ms milliseconds as Sleep, slept as exactly as the
// system allows. Linux: the caller's timer slack is 1 ns for the sleep and
// restored after it. Windows: a high-resolution waitable timer of the calling
// thread, made on its first sleep; Sleep where no such timer can be made.
void SleepPrecisely(uint32_t ms);
// True when SleepPrecisely sleeps on the calling thread through its timer
// (always on Linux). Makes the timer on first use.
bool SleepsPrecisely();
// Seam for tests: with refuse set, threads that have no timer yet are refused
// one and take the fallback sleep (Linux, which keeps no timer: every thread).
void RefusePreciseSleepTimer(bool refuse);

// Sets the calling thread's timer slack to 1 ns (Linux); nothing elsewhere.
void UseFinestTimerSlack();

// A thread of the library's own running entry(arg); null when it cannot start.
// Starting never waits for the new thread to run.
Handle StartThread(void (*entry)(void* arg), void* arg);
// Readies the end of a thread: call it before telling the thread to end (its
// entry must not return earlier), then JoinThread unless it returns false.
// Windows: the thread now holds a reference on the library that it gives back
// as it exits (FreeLibraryAndExitThread), so an unload leaves the library's
// code mapped until the thread is out of it, even when the join gives up; and
// a thread that has not yet begun (one started in the loader's attach cannot
// begin while the loader lock is held) never runs entry: false, and the thread
// is forgotten. ELF: nothing (an object that dlclose unloads is unmapped once
// its destructors return, whatever references they take): true.
bool ReadyThreadEnd(Handle thread);
// Waits for the thread to leave the library's code and forgets it. Safe in the
// loader's detach. Windows: waits up to ms milliseconds; false when the thread
// did not leave in time (it is then left to run, and to release the library
// as it exits). ELF: waits as long as the thread runs, since nothing else
// keeps the library's code mapped under it (ms is no limit there; the
// library's own code ends in bounded time, only a client's callback can hold
// it longer): true.
bool JoinThread(Handle thread, uint32_t ms);
// Forgets a thread without waiting: at process termination, or in the child
// of a fork, where it does not exist.
void AbandonThread(Handle thread);

// A sleep another thread can cut short. SleepUntilWoken blocks for ns
// nanoseconds on the system's finest timer (an absolute CLOCK_MONOTONIC
// deadline on Linux, a high-resolution waitable timer on Windows) or until
// WakeSleeper; a wake given while no one sleeps ends the next sleep at once.
// One thread sleeps on a sleeper; any thread wakes it. Null when none can be made.
Handle CreateSleeper();
void SleepUntilWoken(Handle sleeper, uint64_t ns);
void WakeSleeper(Handle sleeper);
void DestroySleeper(Handle sleeper);

// Last error of the calling thread (GetLastError / SetLastError).
uint32_t GetLastError();
void SetLastError(uint32_t code);

// SetThreadAffinityMask: the previous mask, or 0 with the last error set.
uintptr_t SetThreadAffinityMask(Handle thread, uintptr_t mask);

// A per-thread value that the system hands to onExit when its thread ends
// (a pthread key; on Windows a TLS slot read by the image's thread-detach
// callback, so the end of a thread, never of one of its fibers). Deleting
// the slot stops every further call, so code that is about to be unloaded
// deletes it first. 0 is no slot; Windows has one slot at a time.
using ThreadExitSlot = uintptr_t;
ThreadExitSlot CreateThreadExitSlot(void (*onExit)(void* value));
void SetThreadExitValue(ThreadExitSlot slot, void* value);
void DeleteThreadExitSlot(ThreadExitSlot slot);

// The thread word (ThreadWord, SetThreadWord) is in platform/thread_word.h,
// inline in each backend.

// A barrier across the process: when ProcessWideBarrier returns, every other
// thread of the process has passed a full memory barrier since the call began
// (membarrier on Linux, FlushProcessWriteBuffers on Windows; under Wine, whose
// FlushProcessWriteBuffers does nothing, every other thread is stopped), so a
// store that such a thread made before a mere compiler barrier is ordered
// before its later loads as the caller sees them. EnableProcessWideBarrier
// registers the process for it and says whether the system has one; without
// it threads must fence themselves. ProcessWideBarrier
// returns false when the system refused every form of it (a seccomp filter,
// nohz_full processors; under Wine a thread that could not be stopped): then
// nothing is known of the other threads' order.
bool EnableProcessWideBarrier();
bool ProcessWideBarrier();

// Runs handler in the child of every later fork (pthread_atfork), so a
// subsystem can reset the state that the parent's other threads held: those
// threads do not exist in the child. Nothing to do on Windows, which has no fork.
void CallInForkChild(void (*handler)());

// Event objects with Windows semantics (CreateEventA, SetEvent, ResetEvent,
// CloseHandle, WaitForSingleObject). A null or unknown handle fails with last
// error kErrorInvalidHandle. Waits return kWaitObject0, kWaitTimeout or kWaitFailed;
// milliseconds kInfinite waits without a time-out.
Handle CreateEvent(bool manualReset, bool initialState);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);
bool CloseHandle(Handle handle);
uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds);
// WaitForSingleObject with a time-out of ns nanoseconds on the system's finest
// timer, for a waiter that wakes at its own deadline: Linux waits on the
// event's condition until an absolute CLOCK_MONOTONIC deadline taken at the
// call, with the caller's timer slack at 1 ns for the wait (as SleepPrecisely);
// Windows waits on the event and the calling thread's high-resolution
// waitable timer (SleepPrecisely's), or, where the thread has none, for the
// milliseconds rounded up.
uint32_t WaitForSingleObjectNs(Handle handle, uint64_t ns);

// GetPrivateProfileIntA: the integer of key in section of the initialisation
// file at path (a full path), as an unsigned 32-bit value; defaultValue when
// the file, section or key is missing or the value is empty, and when the
// file is larger than kProfileFileSizeLimit, which is then not read at all:
// a huge or sparse file named as the configuration never holds up a load
// (Wine's GetPrivateProfileIntA crashes on one of 2 GB).
inline constexpr uint64_t kProfileFileSizeLimit = uint64_t{64} << 20;
uint32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue,
                              const char* path);
// GetPrivateProfileStringA with an empty default: the value of key as text,
// blanks around it and a pair of equal quotes removed, cut to size - 1 bytes
// and NUL-ended in out; its length, 0 when the file, section or key is missing
// (or the file is past the size limit, as above).
std::size_t GetPrivateProfileString(const char* section, const char* key, char* out, std::size_t size,
                                    const char* path);
// The initialisation file the module reads: "c:/zx-rt.ini" on Windows; on
// POSIX the file named by ZX_RT_INI when it is set and not empty (and the
// process is not set-user-ID), else /etc/zx-rt.ini. No allocation.
const char* ConfigurationFilePath();

}  // namespace quvane::platform

#endif
