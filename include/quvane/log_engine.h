// The log engine's virtual interface, called by slot position like the timing
// engine's: declaration order is the binary interface, and slot 24 is an
// ordinary virtual function taking the free flag instead of a C++ destructor.
// The B slots do what another slot does, kept at their positions and names
// for the same reason.
#ifndef QUVANE_LOG_ENGINE_H
#define QUVANE_LOG_ENGINE_H

#include <cstdint>

#include "quvane/time64.h"

// Threads: writes never wait and may run on any number of threads at once;
// ReadMerged, Resize, Clear and Destroy run one at a time. A fork's child
// inherits the engine as the parent left it (entries, enable state, sizes),
// including the entries of the parent's other threads, and may write and
// read at once; a write that another parent thread was storing at the fork
// is never returned. Entries written while a read runs are returned by the
// next read; two entries of one thread with equal times, one written before a
// read began and one while it ran, may come out in either order.
//
// Signal handlers (POSIX): the writes (slots 1-7, 17-20, 22, 23) and the
// enable controls (10, 13-15) are async-signal-safe: they never wait, take
// no lock and never call the heap allocator, whatever the handler
// interrupted (malloc, or a write of its own thread). A write that needs
// storage (its thread's first, or its first after Resize or Clear) takes it
// from a table of the library's own and from the system's page mapping
// (mmap), and registers its thread's end with pthread_setspecific, which the
// C library does in place for the process's first 32 keys (the engine makes
// its key when it is created, normally at load; a key past those may make
// the C library allocate). A handler's write that needs storage while a
// write of its thread is in progress (interrupting that write, which may be
// taking the same storage) stores nothing and is counted as dropped, and so
// is any handler's write that interrupts a write of its thread: a thread's
// ring has one writer at a time, so an entry is never mixed. ReadMerged and
// ReadMergedNoData wait for no write but are not async-signal-safe: they
// work in the engine's one merge scratch, which a read the handler
// interrupted may be using. Resize, Clear, CreateInstance and Destroy wait
// for writes in progress, which a handler may have interrupted.
class LogEngine {
 public:
  virtual uint32_t Resize(uint32_t size) = 0;                      // 0: size and empty every ring; 0xFFFFFFFF: configured size
  virtual void Log(const Time64* time, uint32_t code) = 0;         // 1: entry with data 0xFFFFFFFF
  virtual void LogB(const Time64* time, uint32_t code) = 0;        // 2: same as 1
  virtual void LogNow(uint32_t code) = 0;                          // 3: stamped with the global time
  virtual void LogNowGetTime(Time64* time, uint32_t code) = 0;     // 4: same, hands the time back
  virtual void LogWithData(const Time64* time, uint32_t data, uint32_t code) = 0;  // 5
  virtual void LogNowB(uint32_t code) = 0;                         // 6: same as 3
  virtual void LogNowGetTimeB(Time64* time, uint32_t code) = 0;    // 7: same as 4
  virtual void ReadMerged(uint32_t* count, uint32_t* timeLo, uint32_t* timeHi, uint32_t* codes,
                          uint32_t* data, void* reserved) = 0;     // 8: newest entries, oldest first
  virtual void ReadMergedNoData(uint32_t* count, uint32_t* timeLo, uint32_t* timeHi,
                                uint32_t* codes, void* reserved) = 0;  // 9: 8 without data
  virtual void SetEnabled(uint32_t value) = 0;                     // 10
  virtual void Reserved11() = 0;                                   // 11: no effect
  virtual void Reserved12() = 0;                                   // 12: no effect
  virtual void SetEnableCount(int32_t count) = 0;                  // 13
  virtual void AddEnableCount(int32_t delta) = 0;                  // 14
  virtual void SetEnableLevel(uint32_t level) = 0;                 // 15
  virtual LogEngine* CreateInstance() = 0;                         // 16: a new, independent engine
  virtual void LogIfLevel(const Time64* time, uint32_t code, uint32_t level) = 0;  // 17
  virtual void LogBIfLevel(const Time64* time, uint32_t code, uint32_t level) = 0; // 18
  virtual void LogNowIfLevel(uint32_t code, uint32_t level) = 0;   // 19
  virtual void LogNowBIfLevel(uint32_t code, uint32_t level) = 0;  // 20
  virtual void Clear() = 0;                                        // 21: Resize(current size)
  virtual void LogNowData256(uint32_t code) = 0;                   // 22: data 256
  virtual void LogNowData0(uint32_t code) = 0;                     // 23: data 0
  virtual void Destroy(uint32_t flags) = 0;                        // 24: bit 0 frees the object

 protected:
  LogEngine() = default;
  ~LogEngine() = default;  // objects end through Destroy, never through delete
  LogEngine(const LogEngine&) = delete;
  LogEngine& operator=(const LogEngine&) = delete;
};

#endif
