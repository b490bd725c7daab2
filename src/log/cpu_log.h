// One ring of log entries, written by one thread at a time.
#ifndef QUVANE_LOG_CPU_LOG_H
#define QUVANE_LOG_CPU_LOG_H

#include <atomic>
#include <cstdint>

#include "log/log_entry.h"
#include "quvane/time64.h"

namespace quvane {

inline constexpr uint32_t kInlineEntryCount = 20;
// A ring on its inline storage uses the first 10 of its 20 inline slots.
inline constexpr uint32_t kInlineCapacity = 10;

// writeIndex and wrapCount of a ring, folded into its one position word:
// writeIndex in the low word, wrapCount in the high word.
struct RingState {
  uint32_t writeIndex;  // 0: nothing written; else one past the newest entry's slot
  uint32_t wrapCount;

  static RingState Unfold(uint64_t position) {
    return RingState{static_cast<uint32_t>(position), static_cast<uint32_t>(position >> 32)};
  }
  uint64_t Fold() const { return uint64_t{wrapCount} << 32 | writeIndex; }
};

// wrapCount stops here; only "wrapped or not" matters to a read.
inline constexpr uint32_t kMaxWrapCount = 0xFFFFFFFFu;

// Entries that the lanes of one bank may grow by, shared by those lanes: a
// lane grows while the pool has entries left and the lane holds less than
// its share (the pool's size over the lanes that draw on it), so lanes that
// came first do not take it all. refusals counts the times a lane wanted to
// grow and could not (it then wraps short of its full size).
struct GrowthPool {
  std::atomic<uint64_t> entriesLeft;
  std::atomic<uint64_t> entries;
  std::atomic<uint32_t> lanes;
  std::atomic<uint32_t> refusals;
};

// A ring has one writer: the thread whose sub-ring it is (and that thread's
// signal handlers, whose writes nest inside its own). So a write claims its
// slot with a plain load and store of position, writeIndex in the low word
// and wrapCount in the high word. Readers and resizers look at a ring only
// after its writes in progress have ended (see WriteInProgress).
//
// A lane's ring may grow: its storage holds limit entries, of which it uses
// capacity, and a write that fills it before it ever wrapped doubles its
// capacity (up to limit) out of its bank's pool instead of wrapping. Only
// the pages of the entries in use are ever touched, so the pool bounds the
// memory the lanes hold. Other rings have limit equal to capacity.
struct CpuLog {
  alignas(64) std::atomic<uint32_t> capacity;
  std::atomic<uint32_t> limit;
  std::atomic<LogEntry*> entries;
  std::atomic<uint64_t> position;
  std::atomic<GrowthPool*> pool;  // null: the ring never grows
  LogEntry inlineEntries[kInlineEntryCount];

  // Stores an entry in the next slot, over the oldest one in a full ring.
  // The slot is claimed before the words are stored, so a write in a signal
  // handler that interrupts the stores takes the next slot, not this one. A
  // handler that runs between the position's load and its store takes the
  // same slot and its entry is overwritten: lost, never mixed.
  void Put(Time64 time, uint32_t code, uint32_t data) {
    const uint64_t claimed = position.load(std::memory_order_relaxed);
    uint32_t slot = static_cast<uint32_t>(claimed);
    uint64_t next = claimed + 1;  // writeIndex + 1: writeIndex is below capacity here
    if (slot >= capacity.load(std::memory_order_relaxed)) [[unlikely]] {
      const uint32_t wrapCount = RingState::Unfold(claimed).wrapCount;
      if (wrapCount != 0 || !Grow()) {
        next = RingState{1, wrapCount == kMaxWrapCount ? kMaxWrapCount : wrapCount + 1}.Fold();
        slot = 0;
      }
    }
    position.store(next, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    LogEntry& entry = entries.load(std::memory_order_relaxed)[slot];
    entry.timeLo.store(time.lo, std::memory_order_relaxed);
    entry.timeHi.store(time.hi, std::memory_order_relaxed);
    entry.code.store(code, std::memory_order_relaxed);
    entry.data.store(data, std::memory_order_relaxed);
  }
  // Raises capacity towards limit, doubling it where the pool and the
  // ring's share allow (a part of that where they allow less); false when
  // the ring is at its limit, at its share, or the pool is spent. Lock-free,
  // so a signal handler's write may grow.
  [[gnu::cold, gnu::noinline]] bool Grow() {
    GrowthPool* from = pool.load(std::memory_order_relaxed);
    const uint32_t now = capacity.load(std::memory_order_relaxed);
    const uint32_t room = limit.load(std::memory_order_relaxed) - now;
    if (!from || room == 0) return false;
    const uint32_t lanes = from->lanes.load(std::memory_order_relaxed);
    const uint64_t share = from->entries.load(std::memory_order_relaxed) / (lanes != 0 ? lanes : 1);
    uint64_t wanted = room < now ? room : now;
    if (share > now && share - now < wanted) wanted = share - now;
    uint64_t left = from->entriesLeft.load(std::memory_order_relaxed);
    uint64_t taken = 0;
    do {
      if (left == 0 || share <= now) {
        from->refusals.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
      taken = left < wanted ? left : wanted;
    } while (!from->entriesLeft.compare_exchange_weak(left, left - taken, std::memory_order_relaxed));
    capacity.store(now + static_cast<uint32_t>(taken), std::memory_order_relaxed);
    return true;
  }
  RingState State() const {
    return RingState::Unfold(position.load(std::memory_order_acquire));
  }
  // Empties the ring.
  void Reset() { position.store(0, std::memory_order_relaxed); }
  bool OnInlineStorage() const { return entries.load(std::memory_order_relaxed) == inlineEntries; }
  // Entries the ring holds.
  uint32_t Held() const {
    const RingState state = State();
    return state.wrapCount != 0 ? capacity.load(std::memory_order_relaxed) : state.writeIndex;
  }
};

}  // namespace quvane

#endif
