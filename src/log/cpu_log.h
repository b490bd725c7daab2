// One ring of log entries, written by one thread at a time, and a writer
// thread's lane: one such ring in each bank.
#ifndef QUVANE_LOG_CPU_LOG_H
#define QUVANE_LOG_CPU_LOG_H

#include <atomic>
#include <cstdint>

#include "log/log_entry.h"
#include "platform/allocation.h"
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

// wrapCount counts laps; past 0xFFFFFFFF it goes on from 1, never 0, so it
// still says that the ring wrapped, and two positions a lap apart stay
// distinguishable.
inline uint32_t NextLap(uint32_t wrapCount) { return wrapCount == 0xFFFFFFFFu ? 1 : wrapCount + 1; }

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

// The names CpuLog and PerCpuLogEngine are fixed by the binary interface,
// which had one ring per processor, and are kept; the rings are now
// single-producer rings, one per writer thread: a thread's lane, whose ring
// in each bank is a CpuLog (lane 0's is ring 0 itself).
//
// A ring has one writer: the thread whose sub-ring it is. A write of that
// thread's signal handler that interrupts one of its writes is dropped before
// it reaches a ring (see PerCpuLogEngine::MarkedWriteSide), so the writes
// into a ring never overlap. A write claims its slot in claimed, stores the
// entry's words, and only then publishes it in position (writeIndex in the
// low word, wrapCount in the high word): claim, store, publish, as a
// single-producer ring's reservation and commit. A reader that loads
// position finds every entry before it whole, never a slot claimed and not
// yet stored (such as one a thread left half written when a fork's child was
// taken). claimed tells a reader which slots a write has begun to store into
// since it loaded position: those held the ring's oldest entries, which it
// then no longer trusts (see StillHeld).
//
// A full ring's write against a read that takes it (the read goes newest
// first, the write overwrites the oldest):
//
//   writer                                 merged read
//                                          position p, acquire (Published)
//   claim p + 1: claimed = p + 1           ...
//   store the words (release) into the     takes the newest entries, down
//     slot of the oldest entry             towards the oldest
//   publish: position = p + 1 (release)
//                                          takes the oldest entry's words
//                                          (acquire), then loads claimed:
//                                          p + 1 reached that slot, so it
//                                          drops what it just took and the
//                                          rest of the ring (StillTrusted)
//
// The read returns no word of the new entry as an old one, and the new
// entry itself only in the next read. Not promised: that what a read
// returns is still in the ring when it ends; each entry was the ring's when
// the read took it, and a write may overwrite it after that.
//
// Pairings: position's release store in Store pairs with the acquire load
// in Published and State (the read, and the probe's reader of a log file);
// the entry words' release stores pair with the read's acquire loads of
// them, after which it loads claimed. The other words change only while no
// write is in progress (Resize, AddLane before it publishes the lane) or by
// the ring's own writer before a release store of position, so the writer
// loads them relaxed; the read's relaxed loads of them are argued where
// they are made.
//
// A lane's ring may grow: its storage holds limit entries, of which it uses
// capacity, and a write that fills it before it ever wrapped doubles its
// capacity (up to limit) out of its bank's pool instead of wrapping. Growth
// happens only before the first lap, so it moves no entry a reader may be
// taking. Only the pages of the entries in use are ever touched, so the pool
// bounds the memory the lanes hold. Other rings have limit equal to capacity.
struct CpuLog {
  alignas(64) std::atomic<uint32_t> capacity;
  std::atomic<uint32_t> limit;
  std::atomic<LogEntry*> entries;
  std::atomic<uint64_t> position;
  std::atomic<uint64_t> claimed;
  std::atomic<GrowthPool*> pool;  // null: the ring never grows
  LogEntry inlineEntries[kInlineEntryCount];

  // Stores an entry in the next slot, over the oldest one in a full ring.
  void Put(Time64 time, uint32_t code, uint32_t data) {
    const uint64_t from = position.load(std::memory_order_relaxed);
    if (RingState::Unfold(from).writeIndex >= capacity.load(std::memory_order_relaxed)) [[unlikely]] {
      PutAtCapacity(from, time, code, data);
      return;
    }
    Store(from + 1, time, code, data);
  }
  // Put at the end of the storage in use, which grows or wraps: out of line,
  // so that the common write holds nothing in a register across a call.
  [[gnu::cold, gnu::noinline]] void PutAtCapacity(uint64_t from, Time64 time, uint32_t code, uint32_t data) {
    Store(Advance(from), time, code, data);
  }
  // Claims position next, stores the entry in its slot and publishes it.
  void Store(uint64_t next, Time64 time, uint32_t code, uint32_t data) {
    // Relaxed: the words' release stores after it carry the claim to a
    // reader that loads one of them (acquire) and then claimed.
    claimed.store(next, std::memory_order_relaxed);
    // Observable: a reader that loads claimed after any of the words now
    // drops this slot's old entry. Release stores (plain stores on x86-64),
    // pairing with the read's acquire loads in TakeInto, TakeRun and OrderKey.
    LogEntry& entry = entries.load(std::memory_order_relaxed)[RingState::Unfold(next).writeIndex - 1];
    entry.timeLo.store(time.lo, std::memory_order_release);
    entry.timeHi.store(time.hi, std::memory_order_release);
    entry.code.store(code, std::memory_order_release);
    entry.data.store(data, std::memory_order_release);
    // Observable: the entry is published. Pairs with Published's acquire load.
    position.store(next, std::memory_order_release);
  }
  // The position after one more entry: the next slot (in storage the ring
  // grew by, if it filled before its first lap), or slot 0 of a new lap.
  uint64_t Advance(uint64_t from) {
    const RingState state = RingState::Unfold(from);
    if (state.writeIndex >= capacity.load(std::memory_order_relaxed)) [[unlikely]] {
      if (state.wrapCount == 0 && Grow()) return from + 1;
      return RingState{1, NextLap(state.wrapCount)}.Fold();
    }
    return from + 1;  // writeIndex + 1: writeIndex is below capacity here
  }
  // Raises capacity towards limit, doubling it where the pool and the
  // ring's share allow (a part of that where they allow less), and commits
  // the storage it grew by; false when the ring is at its limit, at its
  // share, the pool is spent or the commit refused (its entries then go back
  // to the pool). Lock-free, so a signal handler's write may grow. The pool's
  // words are counts that publish nothing: relaxed, and a stale lane count
  // only moves the share. The new capacity is stored relaxed: the read loads
  // it after its acquire load of a position that this write's Store then
  // publishes, and the ring grows only in its first lap, where the read
  // goes by writeIndex and not by capacity.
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
    if (!platform::CommitPages(entries.load(std::memory_order_relaxed) + now, taken * sizeof(LogEntry))) {
      from->entriesLeft.fetch_add(taken, std::memory_order_relaxed);
      from->refusals.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    capacity.store(now + static_cast<uint32_t>(taken), std::memory_order_relaxed);
    return true;
  }
  // The entries published so far. Acquire: pairs with Store's release store
  // of position, so every entry before it is whole.
  RingState State() const {
    return RingState::Unfold(position.load(std::memory_order_acquire));
  }
  uint64_t Published() const { return position.load(std::memory_order_acquire); }
  // Of the entries the ring held at position published, how many of the
  // newest no write claimed since has reached: a write claims the slot of the
  // oldest entry, so those past this number may have changed. Called after
  // the caller loaded, with acquire, the words it trusts by this; 0 also when
  // the ring was reset or went a lap or more past published. claimed is
  // relaxed: those acquire loads pair with the release stores that follow
  // the claim in Store. capacity is relaxed for Grow's reason.
  uint32_t StillHeld(uint64_t published) const {
    const RingState from = RingState::Unfold(published);
    const RingState to = RingState::Unfold(claimed.load(std::memory_order_relaxed));
    const uint64_t size = capacity.load(std::memory_order_relaxed);
    uint64_t begun = size;
    if (to.wrapCount == from.wrapCount && to.writeIndex >= from.writeIndex) {
      begun = to.writeIndex - from.writeIndex;
    } else if (to.wrapCount == NextLap(from.wrapCount)) {
      begun = size - from.writeIndex + to.writeIndex;
    }
    return begun < size ? static_cast<uint32_t>(size - begun) : 0;
  }
  // Empties the ring: Resize's, once no write is in progress; no read runs
  // beside a Resize (the caller's rule), so relaxed stores do.
  void Reset() {
    claimed.store(0, std::memory_order_relaxed);
    position.store(0, std::memory_order_relaxed);
  }
  bool OnInlineStorage() const { return entries.load(std::memory_order_relaxed) == inlineEntries; }
  // Entries published up to state since the ring was emptied: a ring grows
  // only before its first lap, so every lap wrote its capacity.
  uint64_t WrittenAt(RingState state) const {
    return uint64_t{state.wrapCount} * capacity.load(std::memory_order_relaxed) + state.writeIndex;
  }
  // Entries published from position since to position published: all of
  // published's when the ring was emptied between them.
  uint64_t WrittenBetween(uint64_t since, uint64_t published) const {
    const uint64_t written = WrittenAt(RingState::Unfold(published)), before = WrittenAt(RingState::Unfold(since));
    return written >= before ? written - before : written;
  }
  // Entries the ring holds.
  uint32_t Held() const { return HeldAt(State()); }
  uint32_t HeldAt(RingState state) const {
    return state.wrapCount != 0 ? capacity.load(std::memory_order_relaxed) : state.writeIndex;
  }
};

// Threads that write at once, each with its own sub-ring of ring 0 (a lane);
// the write of a thread past them is dropped (and counted).
inline constexpr uint32_t kMaxWriterLanes = 1024;

// Entries a lane's ring first uses in each bank: one page.
inline constexpr uint32_t kLaneStartEntries = 256;

// The rings of a lane other than lane 0, which is ring 0 of the two banks
// itself: its ring in bank 0 and in bank 1.
struct OwnedWriterLane {
  CpuLog rings[2];
};

}  // namespace quvane

#endif
