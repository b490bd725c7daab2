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
  uint32_t group;     // sources that share one cut: a ring's two banks (ring 0's lanes in both)
  uint32_t track;     // the caller's name for the source, given with each entry it took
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
// of their next entries; over more it plays a tournament of losers (a loser
// tree: one match per level for each entry), and the
// last source left is copied straight. The scan is the faster up to here in
// the log benchmark's merge figures (both methods over the same rings).
inline constexpr uint32_t kMergeScanMost = 6;
// kMergeScanMost, variable so that the benchmark and the tests can run either
// method over the same rings: 1 plays the tournament down to the last source,
// 0xFFFFFFFF scans from the first.
// Set by tests and the benchmark before a read: relaxed, the read only
// chooses a method by it.
extern std::atomic<uint32_t> gMergeScanMost;

// The read's scratch, for up to sourceCapacity sources in groups groups.
struct MergeScratch {
  MergeSource* sources;  // sourceCapacity
  MergeKey* keys;        // sourceCapacity + 1 (the spent source's)
  uint32_t* tree;        // 3 * TournamentLeaves(sourceCapacity): the losers, then the winners
  uint64_t* groupLeft;   // per group: the entries it may still give
  uint32_t sourceCapacity;
  uint32_t groups;
};

// Where a merge places its entries: one element of each array per entry;
// data and tracks may be null.
struct MergeOutput {
  uint32_t* timeLo;
  uint32_t* timeHi;
  uint32_t* codes;
  uint32_t* data;
  uint32_t* tracks;
};

// The merged read's k-way merge over rings given one by one: the engine's
// own, or a log file's as a reader maps them, so that both give the same
// entries in the same order. It takes each ring as published when it is
// added, newest first, and places the newest entries of all of them, oldest
// first; a group is cut at its capacity, and a group a write reached while
// the merge took its entries gives none older than the one it lost.
class RingMerge {
 public:
  explicit RingMerge(const MergeScratch& scratch);
  // Adds ring (its entries at entries, where the caller sees them) unless
  // it holds nothing: the entries it holds, or of them only those published
  // after position since (a position the caller had from an earlier Add).
  // order decides between equal times (the lower goes first); ringIndex
  // goes into bits 8-15 of each code; group shares a cut with other sources.
  // Returns the position it took the ring at.
  uint64_t Add(const CpuLog* ring, const LogEntry* entries, uint32_t order, uint32_t ringIndex, uint32_t group,
               uint32_t track, uint64_t since = 0);
  // Cuts group at capacity entries, once every source of it was added.
  void Cut(uint32_t group, uint64_t capacity);
  // The entries the merge may give: every source's, each group cut.
  uint64_t Held() const;
  // Places the newest of the entries, up to *count of them, in elements
  // 0 ... *count - 1 of out in time order, and sets *count to the number placed.
  void Run(uint32_t* count, const MergeOutput& out);

 private:
  MergeScratch scratch_;
  uint32_t sourceCount_ = 0;
};

}  // namespace quvane

#endif
