// One ring (or one lane of ring 0) as the merged read takes it: newest first.
#ifndef QUVANE_LOG_MERGE_SOURCE_H
#define QUVANE_LOG_MERGE_SOURCE_H

#include <atomic>
#include <cstdint>

#include "log/log_entry.h"

namespace quvane {

struct CpuLog;

struct MergeSource {
  const CpuLog* cpuLog;
  const LogEntry* entries;
  uint64_t published;  // the ring's position when the read took it
  uint32_t cursor;     // slot of the next entry; moves backwards, from 0 to capacity - 1
  uint32_t taken;      // entries taken so far: the next is the newest-but-taken one
  uint32_t remaining;  // entries still to take
  uint32_t capacity;
  uint32_t ringBits;  // the ring index, in bits 8-15 of a code
  uint32_t ringIndex;  // a ring's two banks (ring 0's lanes in both) share its capacity
};

// What decides a source's place in the read's merge, apart from the source
// so that a comparison does not follow it.
struct MergeKey {
  // The next entry's time as one unsigned number in the Time64 order: a high
  // word of 0xFFFFFFFF becomes 0, below every other.
  uint64_t key;
  // Of two next entries with equal times the lower order goes first: ring
  // index in the high half, lane then bank in the low half. kSpentOrder, with
  // key 0, loses to every entry: a source with nothing left.
  uint32_t order;
};
inline constexpr uint32_t kSpentOrder = 0xFFFFFFFFu;

// Sources the read can merge, and the leaves of its tournament (a power of two).
inline uint32_t TournamentLeaves(uint32_t sources) {
  uint32_t leaves = 1;
  while (leaves < sources) leaves *= 2;
  return leaves;
}

// The most sources with entries left that the read merges by a linear scan
// of their next entries; over more it plays a tournament of losers, and the
// last source left is copied straight. The scan is the faster up to here in
// the log benchmark's merge figures (both methods over the same rings).
inline constexpr uint32_t kMergeScanMost = 6;
// kMergeScanMost, variable so that the benchmark and the tests can run either
// method over the same rings: 1 plays the tournament down to the last source,
// 0xFFFFFFFF scans from the first.
extern std::atomic<uint32_t> gMergeScanMost;

}  // namespace quvane

#endif
