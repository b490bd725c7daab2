// What every time read needs, and how it changes without a reader ever
// waiting for another thread.
//
// One 64-bit word says which of two conversion copies is in use, which of
// three offset slots holds the offset in use and which, if any, holds an
// offset waiting for the next read, whether a rate change is taking its
// reference point, and a generation that every change of the word moves (so
// no compare-and-swap mistakes a word that came back to an old value for an
// unchanged one: no ABA). The word and the two copies are a seqcount latch:
// a writer changes only the copy the word does not name, then flips the
// word, so one copy is always stable; the three slots are a triple buffer
// (in use, pending, free) under the same word. A read loads the word, copies
// what it needs, reads the counter and loads the word again; if the word
// moved it starts over. Nothing the word names as in use is ever written, so
// a reader, even a signal handler that interrupted a writer on its own
// thread, always finds a stable set: it repeats only when another thread
// changed the word meanwhile, and never spins on a half-done change. The
// counter is read between the word's two loads, so a count and the set it is
// converted with are one snapshot.
//
// What it costs: a read is two loads of the word and a load of the copy in use
// (and of one offset slot for a global read); it stores to the word only as the
// first converted read or the first read after an offset change, and repeats
// only when another thread changed the word meanwhile. A writer pays for
// the ordering instead: every change moves the word by compare-and-swap, and a
// rate change fences its own fresh counter read after its mark.
//
// A rate change (one writer at a time, under the engine's lock; ChangeRate):
//  1. writes the new factors into the copy not in use;
//  2. marks the word changing: from then on a converting read registers its
//     count in highestCount_ (a maximum, raised by compare-and-swap) and
//     converts at the old rate;
//  3. registers a fresh counter read of its own once any converted read has
//     been made (before any, the reference point stays at count 0, time 0),
//     taken once the mark is visible to every processor (see below);
//  4. seals highestCount_: its maximum is the reference count C, and the
//     reference time T is C converted at the old rate. A read that finds the
//     seal converts from (C, T) with the new factors;
//  5. writes (C, T) into the new copy and makes it the one in use.
// A read that checked the word before step 2 read the counter before the
// writer's fresh read, and a registered count is at most C: every time given
// at the old rate is at most T, and every time at the new rate at least T,
// so no read concurrent with the change returns a time earlier than one
// already returned on any thread.
//
// How that ordering is obtained on x86-64 (platform/load_order.h):
//  - A read's check, its second load of the word, goes through an address
//    that depends on its count, so it is performed only after the counter
//    was read (a processor cannot load from an address it has not
//    computed). A fence after the counter read (LFENCE after RDTSCP, as
//    Intel documents) would order the same, at several nanoseconds on
//    every read.
//  - The mark of step 2 is a locked compare-and-swap; the writer then waits
//    for it with MFENCE;LFENCE before its counter read, so its count is taken
//    after the mark is visible to every processor.
// So a read whose check came before the mark was visible read the counter
// before that, and before the writer's count.
//
// Assumptions. The x86-64 memory model (TSO): a load is not performed before
// an earlier load, a locked instruction orders everything around it, and no
// processor predicts a load's address, so the address dependency above holds
// where the C++ model says nothing about a counter read. The counter is one
// clock across processors: an invariant TSC that the kernel itself keeps
// time with (platform/posix/tsc.h checks both before the TSC is used), else
// the system's monotonic clock or QueryPerformanceCounter. No timing bound:
// nothing assumes that a read takes its count within some time of its
// check, so a read preempted between the two is ordered like any other. A
// weaker memory model (ARM64) keeps the C++ orders of this file for the
// copies, slots and word, and would need in place of the x86-64 forms a
// counter read behind an ISB after the word's first load, the same address
// dependency for the check (ordered architecturally there), and a DSB ISH
// and an ISB between the writer's mark and its counter read.
//
// A read across a rate change, time running down (the guarantee above):
//
//   read, CPU 0                          rate change, CPU 1
//                                        1. new factors into copy 1
//   word: steady, copy 0
//   loads copy 0; count c0
//   checks the word after c0: same
//                                        2. marks the word changing
//   returns t0, c0 at the old rate
//   word: changing; count c1
//                                        3. MFENCE;LFENCE; count c2 > c0
//                                           (taken after the mark is
//                                           visible, which c0's check
//                                           preceded); registers c2
//   registers c1: max(c1, c2)
//   checks the word: same
//   returns t1, c1 at the old rate
//                                        4. seals: C = max(c1, c2),
//                                           T = C at the old rate
//                                        5. (C, T) into copy 1; word:
//                                           steady, copy 1
//   word: steady, copy 1; count c3
//   returns t3, c3 from (C, T) at the
//   new rate: t3 >= T >= t1 >= t0
//
// Not promised: a bound on a read's retries. Each change of the word between
// a read's two loads starts it over, so a read is wait-free only while the
// writers pause:
//
//   read, CPU 0                          writer, CPU 1
//   word w; loads slot; count
//                                        offset change: word w + 1
//   checks the word: moved, again
//   word w + 1; loads slot; count
//                                        offset change: word w + 2
//   checks the word: moved, again ...
//
// Writers take turns under a lock and the reads' own changes (adopting an
// offset, the first converted read) come once per change, so in practice a
// read repeats about once per change that overlaps it.
//
// An offset change writes (offset in use + delta) into a free slot and marks
// it pending; the next read of any kind makes it the offset in use. Until
// then the conversions and the last global time keep the old offset, and a
// second change before a read replaces the first.
//
// A steered offset (clock/offset_segment.h) also gives its slot a rate, and
// marks the word rated for good: from then on a global read adds the slot's
// rate term, read with the slot. Without that mark no read loads a rate.
#ifndef QUVANE_CLOCK_READ_STATE_H
#define QUVANE_CLOCK_READ_STATE_H

#include <atomic>
#include <cstdint>

#include "clock/conversion_set.h"
#include "clock/offset_segment.h"
#include "platform/load_order.h"

namespace quvane {

// One of the latch's two copies. Its loads are acquire loads, pairing with
// the release stores that fill a copy out of use (BeginRateChange and
// FinishRateChange in read_state.cpp): a read that sees one of those stores
// then also sees the word's change that took the copy out of use, and
// retries.
struct alignas(32) ConversionCopy {
  std::atomic<uint64_t> baseRawCount{0};
  std::atomic<uint64_t> baseNs{0};
  std::atomic<uint64_t> nsPerCountFrac{0};
  std::atomic<uint32_t> nsPerCountInt{1};

  ConversionSet Load() const {
    return ConversionSet{baseRawCount.load(std::memory_order_acquire), baseNs.load(std::memory_order_acquire),
                         nsPerCountFrac.load(std::memory_order_acquire),
                         nsPerCountInt.load(std::memory_order_acquire)};
  }
};

class alignas(64) ReadState {
 public:
  // One time read. readCounter() reads the counter; a converted read leaves
  // its local time in *localNs. Counts stay below 2^63.
  template <ReadKind kind, typename Counter>
  uint64_t Read(Counter&& readCounter, uint64_t* localNs);
  // A local or global read in the common case, with nothing to adopt, no
  // change in progress and no other writer meanwhile: true with the time in
  // *result; false, with nothing else done, in every other case.
  template <ReadKind kind, typename Counter>
  bool ReadSteady(Counter&& readCounter, uint64_t* result, uint64_t* localNs) const;

  // Writers, one at a time.
  // The start-up factors, from count 0, time 0 (before any read).
  void SetStartFactors(uint32_t nsPerCountInt, uint64_t nsPerCountFrac);
  // A rate change to the given factors, steps 1 to 5 above; readCounter
  // reads the counter that the reads use, for the writer's fresh count.
  template <typename Counter>
  void ChangeRate(uint32_t nsPerCountInt, uint64_t nsPerCountFrac, Counter&& readCounter);
  // Finishes a change its writer left half done (a thread that does not
  // exist in a forked child): count, read now and so later than every read
  // before, stands in for the writer's fresh count (step 3) before the seal.
  void FinishAbandonedChange(uint64_t count);
  void ChangeOffset(uint64_t delta);
  // Puts segment in a free slot, pending as an offset change, and marks the
  // word rated.
  void ChangeSegment(const OffsetSegment& segment);

  uint64_t OffsetInUse() const;
  // The offset in use with its rates (0 until a segment was given).
  OffsetSegment SegmentInUse() const;
  // Acquire, pairing with the compare-and-swap in StagePendingSlot.
  bool OffsetPending() const { return (word_.load(std::memory_order_acquire) & kOffsetPending) != 0; }
  ConversionSet SetInUse() const;

 private:
  static constexpr uint64_t kChanging = 1;
  static constexpr uint64_t kCopyBit = 2;
  static constexpr int kActiveSlotShift = 2;
  static constexpr uint64_t kOffsetPending = 1u << 4;
  static constexpr int kPendingSlotShift = 5;
  static constexpr uint64_t kSlotMask = 3;
  // A converted read has been made: a rate change from now on takes a fresh
  // reference point instead of count 0, time 0.
  static constexpr uint64_t kConverted = 1u << 7;
  // A slot has had a rate: global reads add the rate term.
  static constexpr uint64_t kRated = 1u << 8;
  static constexpr uint64_t kGeneration = 1u << 9;
  static constexpr uint64_t kSealed = uint64_t{1} << 63;

  // The read's gates. Steady: nothing to adopt, a converted read already
  // made, no rate change in progress, so a read needs only the copy and slot
  // the word names.
  static constexpr bool IsSteady(uint64_t w) { return (w & (kOffsetPending | kConverted | kChanging)) == kConverted; }
  static constexpr bool IsChanging(uint64_t w) { return (w & kChanging) != 0; }
  // A read of kind must first change the word: adopt a pending offset or,
  // unless it is raw, mark the first converted read.
  static constexpr bool NeedsAdoptOrMark(uint64_t w, ReadKind kind) {
    return (w & (kOffsetPending | kConverted)) != (kind == kReadRaw ? (w & kConverted) : kConverted);
  }
  static uint32_t CopyIndex(uint64_t w) { return static_cast<uint32_t>((w & kCopyBit) >> 1); }
  static uint32_t ActiveSlot(uint64_t w) { return static_cast<uint32_t>((w >> kActiveSlotShift) & kSlotMask); }
  static uint32_t PendingSlot(uint64_t w) { return static_cast<uint32_t>((w >> kPendingSlotShift) & kSlotMask); }
  // The set of a change whose reference count is reference.
  static ConversionSet NewRateSet(const ConversionSet& old, uint64_t reference, const ConversionCopy& next);

  // Steps 1 and 2 of a rate change; true when the change wants a fresh count
  // (step 3) before FinishRateChange.
  bool BeginRateChange(uint32_t nsPerCountInt, uint64_t nsPerCountFrac);
  // Raises the reference count of a change in progress to count unless it is
  // sealed; highestCount_ as last seen.
  uint64_t RegisterCount(uint64_t count);
  // Steps 4 and 5; nothing when no change is in progress.
  void FinishRateChange();
  void MarkConverted(uint64_t w);
  // Makes the pending offset the one in use, unless the word moved from w.
  void AdoptOffset(uint64_t w);
  // A converted read while the word says changing; false when the word moved.
  bool ConvertDuringChange(uint64_t w, uint64_t count, uint64_t* ns);
  // The offset of a global read in slot at localNs: the slot's value, plus
  // its rate term when the word w says rated.
  uint64_t GlobalOffset(uint64_t w, uint64_t offset, const OffsetRates& rates, uint64_t localNs) const {
    return (w & kRated) ? offset + RateTerm(rates, localNs) : offset;
  }
  OffsetRates RatesOf(uint64_t w) const;
  // Writes a free slot (neither in use nor pending) with fill(slot) and marks
  // it pending with extra bits; again when a read adopted meanwhile.
  template <typename Fill>
  void StagePendingSlot(Fill fill, uint64_t extra);
  // Replaces the word by change(word) with the generation moved; the new word.
  template <typename Change>
  uint64_t ChangeWord(Change change);

  std::atomic<uint64_t> word_{0};
  std::atomic<uint64_t> offsets_[3] = {};
  ConversionCopy copies_[2];
  struct alignas(32) SlotRates {
    std::atomic<uint64_t> anchorNs{0};
    std::atomic<int64_t> before{0};
    std::atomic<int64_t> after{0};
  };
  SlotRates rates_[3];
  // The highest count registered during the rate change in progress (its
  // reference count), with kSealed once fixed.
  alignas(64) std::atomic<uint64_t> highestCount_{0};
};

// The word and the copy it names are loaded first, then the counter is read
// (after those loads, as every counter read is after earlier loads), then
// the word is loaded again through an address that depends on the count, so
// it is checked only once the count is known.
template <ReadKind kind, typename Counter>
inline bool ReadState::ReadSteady(Counter&& readCounter, uint64_t* result, uint64_t* localNs) const {
  // Acquire, pairing with the release half of the compare-and-swap that made
  // this word (ChangeWord, StagePendingSlot, AdoptOffset, MarkConverted in
  // read_state.cpp): the copy and slot it names were filled before it.
  const uint64_t w = word_.load(std::memory_order_acquire);
  if (!IsSteady(w)) return false;
  // A branch, not an index: the processor predicts the copy in use (it
  // changes only with the rate) and loads it without waiting for the word.
  const ConversionSet set = (w & kCopyBit) ? copies_[1].Load() : copies_[0].Load();
  // Acquire, pairing with the release stores of ChangeOffset and
  // ChangeSegment, as the copy's loads do with theirs.
  const uint64_t offset = kind == kReadGlobal ? offsets_[ActiveSlot(w)].load(std::memory_order_acquire) : 0;
  const OffsetRates rates = kind == kReadGlobal && (w & kRated) ? RatesOf(w) : OffsetRates{};
  const uint64_t count = readCounter();
  // The check. Relaxed suffices: the acquire loads above keep it after
  // them, and a copy or slot they saw half written was written after the
  // word moved, which this load then sees. The address dependency keeps it
  // after the counter read.
  if (platform::DependentOn(&word_, count)->load(std::memory_order_relaxed) != w) return false;
  const uint64_t ns = CountToNs(set, count);
  *localNs = ns;
  *result = kind == kReadGlobal ? ns + GlobalOffset(w, offset, rates, ns) : ns;
  return true;
}

// A count that a change overtook is behind the new reference point and
// reads as its time.
template <ReadKind kind, typename Counter>
inline uint64_t ReadState::Read(Counter&& readCounter, uint64_t* localNs) {
  for (;;) {
    uint64_t result;
    if (kind != kReadRaw && ReadSteady<kind>(readCounter, &result, localNs)) return result;
    // Acquire, pairing as ReadSteady's first load does.
    const uint64_t w = word_.load(std::memory_order_acquire);
    if (NeedsAdoptOrMark(w, kind)) {
      if (w & kOffsetPending) {
        AdoptOffset(w);
      } else {
        MarkConverted(w);
      }
      continue;
    }
    if (kind == kReadRaw) return readCounter();
    if (!IsChanging(w)) continue;  // the word moved during the steady read
    // Acquire, pairing as in ReadSteady.
    const uint64_t offset = kind == kReadGlobal ? offsets_[ActiveSlot(w)].load(std::memory_order_acquire) : 0;
    const OffsetRates rates = kind == kReadGlobal && (w & kRated) ? RatesOf(w) : OffsetRates{};
    uint64_t ns;
    if (!ConvertDuringChange(w, readCounter(), &ns)) continue;
    *localNs = ns;
    return kind == kReadGlobal ? ns + GlobalOffset(w, offset, rates, ns) : ns;
  }
}

template <typename Counter>
void ReadState::ChangeRate(uint32_t nsPerCountInt, uint64_t nsPerCountFrac, Counter&& readCounter) {
  if (BeginRateChange(nsPerCountInt, nsPerCountFrac)) {
    // Marked changing: converting reads register their counts, at the old rate.
    platform::StoresVisibleBeforeCounterRead();
    RegisterCount(readCounter());
    // Fresh count registered: the reference count C is at least this count.
  }
  FinishRateChange();
}

// Acquire loads, pairing with the release stores of ChangeOffset and
// ChangeSegment.
inline OffsetRates ReadState::RatesOf(uint64_t w) const {
  const SlotRates& r = rates_[ActiveSlot(w)];
  return OffsetRates{r.anchorNs.load(std::memory_order_acquire), r.before.load(std::memory_order_acquire),
                     r.after.load(std::memory_order_acquire)};
}

}  // namespace quvane

#endif
