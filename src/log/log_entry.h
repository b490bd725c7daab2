// The log's record.
#ifndef QUVANE_LOG_LOG_ENTRY_H
#define QUVANE_LOG_LOG_ENTRY_H

#include <atomic>
#include <cstdint>

namespace quvane {

// Four words: the time (a Time64, low word first), the caller's code and datum.
// Atomic words, because a read may run while a late writer stores them.
struct LogEntry {
  std::atomic<uint32_t> timeLo;
  std::atomic<uint32_t> timeHi;
  std::atomic<uint32_t> code;
  std::atomic<uint32_t> data;
};
static_assert(sizeof(LogEntry) == 16, "a LogEntry is four 32-bit words");

}  // namespace quvane

#endif
