// One ring of log entries.
#ifndef QUVANE_LOG_CPU_LOG_H
#define QUVANE_LOG_CPU_LOG_H

#include <atomic>
#include <cstdint>

#include "log/log_entry.h"

namespace quvane {

inline constexpr uint32_t kInlineEntryCount = 20;
// A ring on its inline storage uses the first 10 of its 20 inline slots.
inline constexpr uint32_t kInlineCapacity = 10;

// writeIndex and wrapCount of a ring, as the read sees them.
struct RingState {
  uint32_t writeIndex;  // 0: nothing written; else one past the newest entry's slot
  uint32_t wrapCount;
};

// writeIndex (low word) and wrapCount (high word) live in one 64-bit position
// that a write advances with one fetch_add, so two writes never claim the same
// slot. The claim that runs past capacity folds the position back (the low
// word may exceed capacity until then). Bit 63 closes the ring while its
// storage changes: a claim that finds it set stores nothing.
inline constexpr uint64_t kRingClosed = uint64_t{1} << 63;
// wrapCount stops here, far from bit 63; only "wrapped or not" matters to a read.
inline constexpr uint32_t kMaxWrapCount = 0x3FFFFFFF;

// Every write changes position, so it has a cache line of its own; capacity
// and entries, read by every write, stay shared in the caches of all writers.
struct CpuLog {
  alignas(64) std::atomic<uint32_t> capacity;
  std::atomic<LogSlot*> entries;
  alignas(64) std::atomic<uint64_t> position;
  // Writes dropped because the slot was still being stored by a write one or
  // more laps older (its writer was preempted for a whole lap of the ring).
  std::atomic<uint32_t> entriesLostToBusySlot;
  LogSlot inlineEntries[kInlineEntryCount];
  // Scratch of the running read; only the single reader touches them.
  uint32_t mergeCursor;
  uint32_t mergeRemaining;
  RingState mergeState;  // the ring's state when the read closed it

  // Slot for a claim whose index reached capacity; folds the position back.
  uint32_t WrapSlot(uint32_t index, uint32_t ringCapacity);
  RingState State() const { return StateAt(position.load(std::memory_order_acquire)); }
  // The state that a value of position stands for.
  RingState StateAt(uint64_t value) const;
  // Empties the ring and opens it to writes (clears kRingClosed).
  void Reset() { position.store(0, std::memory_order_release); }
  // Closes the ring to writes; returns the position before the close.
  uint64_t Close() { return position.fetch_or(kRingClosed, std::memory_order_acq_rel); }
  // Opens the ring again at state, undoing the claims that found it closed.
  void Reopen(RingState state) {
    position.store((uint64_t{state.wrapCount} << 32) | state.writeIndex, std::memory_order_release);
  }
  bool OnInlineStorage() const { return entries.load(std::memory_order_relaxed) == inlineEntries; }
};

}  // namespace quvane

#endif
