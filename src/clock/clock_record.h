// A clock record: the last-read line of one processor. Each converted read
// raises the record of the processor it ran on to its local time, so threads
// on different processors never write the same cache line; the last time
// read is the latest over the records.
#ifndef QUVANE_CLOCK_CLOCK_RECORD_H
#define QUVANE_CLOCK_CLOCK_RECORD_H

#include <atomic>
#include <cstdint>

namespace quvane {

// Raises line to ns unless it holds a later time already. The store is a
// compare-and-swap: a read preempted between its load and its store, or one
// that moved to another processor after its counter read, finds the line
// moved and keeps the later time instead of putting back its own. A line
// already at or past ns is only loaded.
template <typename Line>
inline void RaiseToMaximum(Line& line, uint64_t ns) {
  uint64_t seen = line.load(std::memory_order_relaxed);
  while (seen < ns && !line.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
  }
}

struct alignas(64) ClockRecord {
  std::atomic<uint64_t> lastNs{0};

  void Raise(uint64_t ns) { RaiseToMaximum(lastNs, ns); }
};
// Lines 64 bytes apart, as a restartable sequence finds them.
static_assert(sizeof(ClockRecord) == 64);

}  // namespace quvane

#endif
