// A clock record: the last-read line of one processor. Each converted read
// raises the record of the processor it ran on to its local time, so threads
// on different processors never write the same cache line; the last time
// read is the latest over the records.
//
// A read preempted before its store, on the same processor (time running
// down); with a restartable sequence (platform/own_processor_line.h) the
// kernel restarts A's sequence instead, which then finds 120 and stores
// nothing:
//
//   read A, CPU 0                        read B, CPU 0
//   converts 100; loads the line: 90
//   (preempted)
//                                        converts 120; raises the line to 120
//   compare-and-swap 90 -> 100 fails,
//   sees 120: keeps 120
//
// Not promised: that the last time read includes a read still between its
// conversion and its store. It lags such a read, and never passes a time
// that some read has given or is about to give:
//
//   read A, CPU 0                        last time read, CPU 1
//   converts 100
//   (preempted before its store)
//                                        latest over the lines: 90
//   raises its line to 100, returns 100
#ifndef QUVANE_CLOCK_CLOCK_RECORD_H
#define QUVANE_CLOCK_CLOCK_RECORD_H

#include <atomic>
#include <cstdint>

namespace quvane {

// Raises line to ns unless it holds a later time already. The store is a
// compare-and-swap: a read preempted between its load and its store, or one
// that moved to another processor after its counter read, finds the line
// moved and keeps the later time instead of putting back its own. A line
// already at or past ns is only loaded. Relaxed suffices: a line is one
// value read alone, publishing nothing else, and its one modification order
// keeps it rising.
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
