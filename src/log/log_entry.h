// The log's record and the ring slot that holds one.
#ifndef QUVANE_LOG_LOG_ENTRY_H
#define QUVANE_LOG_LOG_ENTRY_H

#include <atomic>
#include <cstdint>

namespace quvane {

// Four words: the time (a Time64, low word first), the caller's code and datum.
// Atomic words, because a read may run while a writer stores them.
struct LogEntry {
  std::atomic<uint32_t> timeLo;
  std::atomic<uint32_t> timeHi;
  std::atomic<uint32_t> code;
  std::atomic<uint32_t> data;
};
static_assert(sizeof(LogEntry) == 16, "a LogEntry is four 32-bit words");

// A ring slot: an entry and the flag that lets one writer at a time store it,
// so that a writer a full ring ahead never mixes its words with a late one's.
struct LogSlot {
  LogEntry entry;
  std::atomic<uint32_t> busy;
};

}  // namespace quvane

#endif
