// A clock record: the last-read line of one processor. Each converted read
// stores its local time into the record of the processor it ran on, so
// threads on different processors never write the same cache line; the last
// time read is the latest over the records.
#ifndef QUVANE_CLOCK_CLOCK_RECORD_H
#define QUVANE_CLOCK_CLOCK_RECORD_H

#include <atomic>
#include <cstdint>

namespace quvane {

struct alignas(64) ClockRecord {
  std::atomic<uint64_t> lastNs{0};

  // A thread that moved to another processor after its counter read may
  // store here after a newer read of this processor; it must not undo it.
  // The test and the store are not one step: a read preempted between them
  // can still put back an older time, which the line's next read replaces.
  void StoreIfNewer(uint64_t ns) {
    if (lastNs.load(std::memory_order_relaxed) < ns) lastNs.store(ns, std::memory_order_relaxed);
  }
};

}  // namespace quvane

#endif
