// A clock record: what one reader needs to turn a counter value into time
// without touching the engine.
//
// The conversion set (base point, factors) and the offset change only when a
// read refreshes the record from the engine. The set is guarded by a sequence
// counter: the refreshing reader makes it odd, stores, and makes it even
// again; other readers copy the set and retry if the counter was odd or moved.
// The offset is one atomic value and is read on its own. Readers
// never block. lastRawCount and lastNs, which every read stores, live on a
// cache line of their own so that those stores do not evict the set.
#ifndef QUVANE_CLOCK_CLOCK_RECORD_H
#define QUVANE_CLOCK_CLOCK_RECORD_H

#include <atomic>
#include <cstdint>

#include "time/time64_ops.h"

namespace quvane {

enum ReadKind : uint32_t { kReadLocal = 0, kReadGlobal = 1, kReadRaw = 2 };

struct ConversionSet {
  uint64_t baseRawCount;
  uint64_t baseNs;
  uint64_t nsPerCountFrac;  // the engine's fraction as one 64-bit binary fraction
  uint32_t nsPerCountInt;
};

// ns = baseNs + int * delta + floor(frac * delta / 2^64), modulo 2^64, with
// delta = count - baseRawCount. A count behind the base comes from a reader
// that read the counter before another reader re-anchored the record; it
// reads as the base time instead of wrapping to a time centuries away.
inline uint64_t CountToNs(const ConversionSet& s, uint64_t count) {
  const uint64_t delta = count - s.baseRawCount;
  if (static_cast<int64_t>(delta) < 0) return s.baseNs;
  return s.baseNs + uint64_t{s.nsPerCountInt} * delta + MultiplyHigh(s.nsPerCountFrac, delta);
}

struct alignas(64) ClockRecord {
  // Reader side: the conversion set and its flags, one cache line.
  std::atomic<uint32_t> sequence{0};
  std::atomic<uint32_t> offsetPending{0};
  std::atomic<uint32_t> factorsPending{0};
  std::atomic<uint32_t> nsPerCountInt{1};
  std::atomic<uint64_t> nsPerCountFrac{0};
  std::atomic<uint64_t> baseRawCount{0};
  std::atomic<uint64_t> baseNs{0};
  std::atomic<uint64_t> offset{0};
  // Stored by every converted read.
  alignas(64) std::atomic<uint64_t> lastRawCount{0};
  std::atomic<uint64_t> lastNs{0};

  // Acquire: a flag seen cleared by another reader's refresh makes that
  // refresh's sequence change visible to the snapshot that follows, so this
  // read cannot take the set from before the change.
  bool RefreshPending() const {
    return (offsetPending.load(std::memory_order_acquire) |
            factorsPending.load(std::memory_order_acquire)) != 0;
  }

  // The offset is one value: it needs no sequence to be read whole.
  uint64_t OffsetInUse() const { return offset.load(std::memory_order_acquire); }

  // A consistent copy of the conversion set (the offset, one value, is read on its own).
  ConversionSet Snapshot() const {
    for (;;) {
      const uint32_t before = sequence.load(std::memory_order_acquire);
      ConversionSet s;
      s.baseRawCount = baseRawCount.load(std::memory_order_acquire);
      s.baseNs = baseNs.load(std::memory_order_acquire);
      s.nsPerCountFrac = nsPerCountFrac.load(std::memory_order_acquire);
      s.nsPerCountInt = nsPerCountInt.load(std::memory_order_acquire);
      if ((before & 1u) == 0 && sequence.load(std::memory_order_relaxed) == before) return s;
    }
  }

  // Starts a change of the conversion set; false when another reader is
  // already changing it (that reader's change then serves this read too).
  bool BeginChange() {
    uint32_t s = sequence.load(std::memory_order_relaxed);
    return (s & 1u) == 0 &&
           sequence.compare_exchange_strong(s, s + 1, std::memory_order_acq_rel, std::memory_order_relaxed);
  }
  void EndChange() { sequence.fetch_add(1, std::memory_order_release); }
};

}  // namespace quvane

#endif
