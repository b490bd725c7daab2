// The log's record.
#ifndef QUVANE_LOG_LOG_ENTRY_H
#define QUVANE_LOG_LOG_ENTRY_H

#include <atomic>
#include <cstdint>

namespace quvane {

// Four words: the time (a Time64, low word first), the caller's code and datum.
// Atomic words: a write from a signal handler may store into the slot of the
// write it interrupted, and lock-free atomics are what a handler may share
// with the code it interrupted.
struct LogEntry {
  std::atomic<uint32_t> timeLo;
  std::atomic<uint32_t> timeHi;
  std::atomic<uint32_t> code;
  std::atomic<uint32_t> data;
};
static_assert(sizeof(LogEntry) == 16, "a LogEntry is four 32-bit words");

}  // namespace quvane

#endif
