#include "clock/read_state.h"

namespace quvane {

namespace {
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelaxed = std::memory_order_relaxed;
// A copy or slot out of use is written with release stores: a reader that
// loads one of its words (acquire) while it is written then also sees the
// word's change that took it out of use, and retries. This is the latch's
// read-side retry in the C++ model; on x86-64 these are plain stores.
constexpr auto kRelease = std::memory_order_release;
}  // namespace

// Every change of the word is a compare-and-swap with at least acq_rel
// order: its release half publishes what the writer filled before it to the
// readers' acquire loads of the word (read_state.h), and each change carries
// on the release sequence of the one before. On x86-64 each is one locked
// instruction whatever the order. A failed compare-and-swap loads relaxed:
// the value is only the next attempt's expected word, and ChangeWord's first
// load is relaxed for the same reason.

// The factors' acquire loads pair with BeginRateChange's release stores, as
// ConversionCopy::Load's do.
ConversionSet ReadState::NewRateSet(const ConversionSet& old, uint64_t reference, const ConversionCopy& next) {
  return ConversionSet{reference, CountToNs(old, reference), next.nsPerCountFrac.load(kAcquire),
                       next.nsPerCountInt.load(kAcquire)};
}

// seq_cst, the strongest order, costs nothing over acq_rel here; the order
// that step 3 needs beyond it is StoresVisibleBeforeCounterRead's.
template <typename Change>
uint64_t ReadState::ChangeWord(Change change) {
  uint64_t w = word_.load(kRelaxed);
  while (!word_.compare_exchange_weak(w, change(w) + kGeneration, std::memory_order_seq_cst, kRelaxed)) {
  }
  return change(w) + kGeneration;
}

// A reader's change. Its acquire half pairs with the compare-and-swap in
// StagePendingSlot that marked the slot pending (whose release carried the
// slot's stores); its release half pairs with the acquire load of the word
// in the writer's next StagePendingSlot, which then picks the slot this took
// out of use as free.
void ReadState::AdoptOffset(uint64_t w) {
  const uint64_t slots = (kSlotMask << kActiveSlotShift) | kOffsetPending | (kSlotMask << kPendingSlotShift);
  const uint64_t adopted = (w & ~slots) | (uint64_t{PendingSlot(w)} << kActiveSlotShift);
  word_.compare_exchange_strong(w, adopted + kGeneration, std::memory_order_acq_rel, kRelaxed);
}

// A reader's change, acq_rel as every change of the word. The writer that
// depends on it is BeginRateChange, whose compare-and-swap on the same word
// either sees kConverted (and takes a fresh count) or comes before it (this
// compare-and-swap then fails, and the read, marking again, registers its
// own count).
void ReadState::MarkConverted(uint64_t w) {
  word_.compare_exchange_strong(w, (w | kConverted) + kGeneration, std::memory_order_acq_rel, kRelaxed);
}

// The check is relaxed for ReadSteady's reason, the acquire loads of the
// copies before it; it needs no order against the count, which is
// registered, so it has no address dependency.
bool ReadState::ConvertDuringChange(uint64_t w, uint64_t count, uint64_t* ns) {
  const ConversionSet old = copies_[CopyIndex(w)].Load();
  const ConversionCopy& next = copies_[CopyIndex(w) ^ 1];
  const uint64_t highest = RegisterCount(count);
  const ConversionSet set = (highest & kSealed) ? NewRateSet(old, highest & ~kSealed, next) : old;
  if (word_.load(kRelaxed) != w) return false;
  *ns = CountToNs(set, count);
  return true;
}

// The guarantee rests on highestCount_'s one modification order: a raise
// comes either before the seal, and is then at most C, or after it, and sees
// kSealed. The acquire loads and the acq_rel raise pair with the clearing
// release store in BeginRateChange and the seal in FinishRateChange; what a
// read then uses (the staged factors) its acquire load of the word already
// gave it, so these orders follow the file's rule rather than carry data.
uint64_t ReadState::RegisterCount(uint64_t count) {
  uint64_t highest = highestCount_.load(kAcquire);
  while ((highest & kSealed) == 0 && highest < count &&
         !highestCount_.compare_exchange_weak(highest, count, std::memory_order_acq_rel, kAcquire)) {
  }
  return highest;
}

// Before any read: the engine is published to readers only afterwards.
// The release store of the integer part pairs with ConversionCopy::Load's
// acquire load of it, which then also sees the fraction, stored relaxed
// before it. The word's load is relaxed: only the writer changes the copy
// bit, and it holds the lock.
void ReadState::SetStartFactors(uint32_t nsPerCountInt, uint64_t nsPerCountFrac) {
  ConversionCopy& copy = copies_[CopyIndex(word_.load(kRelaxed))];
  copy.nsPerCountFrac.store(nsPerCountFrac, kRelaxed);
  copy.nsPerCountInt.store(nsPerCountInt, std::memory_order_release);
}

// The release of the word's change publishes the staged factors and the
// cleared highest count to every reader that sees the word changing;
// highestCount_ is out of use until then, so by this file's rule its clearing
// is a release store as well (pairing with RegisterCount's acquire load).
// The mark of a first converted read is in the same word: a first read that
// comes later sees the change and registers its own count. The word's first
// load is relaxed: only a writer, under the lock, flips the copy bit.
bool ReadState::BeginRateChange(uint32_t nsPerCountInt, uint64_t nsPerCountFrac) {
  ConversionCopy& next = copies_[CopyIndex(word_.load(kRelaxed)) ^ 1];
  next.nsPerCountFrac.store(nsPerCountFrac, kRelease);
  next.nsPerCountInt.store(nsPerCountInt, kRelease);
  highestCount_.store(0, kRelease);
  return (ChangeWord([](uint64_t w) { return w | kChanging; }) & kConverted) != 0;
}

// The word's acquire load pairs with the changing mark's compare-and-swap,
// made by this writer or, for FinishAbandonedChange, by a thread gone since.
// The seal is acq_rel: its acquire half pairs with the readers' raises in
// RegisterCount. The copy's release stores follow the file's rule; the
// flip's compare-and-swap publishes them.
void ReadState::FinishRateChange() {
  const uint64_t w = word_.load(kAcquire);
  if (!IsChanging(w)) return;
  const uint64_t reference = highestCount_.fetch_or(kSealed, std::memory_order_acq_rel) & ~kSealed;
  // Sealed: a read that registers now converts from (C, T) at the new rate.
  ConversionCopy& next = copies_[CopyIndex(w) ^ 1];
  const ConversionSet set = NewRateSet(copies_[CopyIndex(w)].Load(), reference, next);
  next.baseRawCount.store(set.baseRawCount, kRelease);
  next.baseNs.store(set.baseNs, kRelease);
  ChangeWord([](uint64_t v) { return (v & ~kChanging) ^ kCopyBit; });
}

// The word's acquire load pairs as FinishRateChange's does.
void ReadState::FinishAbandonedChange(uint64_t count) {
  if (!IsChanging(word_.load(kAcquire))) return;
  RegisterCount(count);
  FinishRateChange();
}

// The word's acquire load, and the failed compare-and-swap's, pair with the
// release half of a reader's AdoptOffset: a slot taken out of use there is
// chosen as free only once this writer sees the adoption.
template <typename Fill>
void ReadState::StagePendingSlot(Fill fill, uint64_t extra) {
  uint64_t w = word_.load(kAcquire);
  for (;;) {
    const uint32_t active = ActiveSlot(w);
    const uint32_t pending = (w & kOffsetPending) ? PendingSlot(w) : active;
    uint32_t free = 0;
    while (free == active || free == pending) ++free;
    fill(w, free);
    const uint64_t marked =
        (w & ~(kSlotMask << kPendingSlotShift)) | kOffsetPending | extra | (uint64_t{free} << kPendingSlotShift);
    // On failure a read adopted the pending offset: the base moved, so again.
    if (word_.compare_exchange_weak(w, marked + kGeneration, std::memory_order_seq_cst, kAcquire)) return;
  }
}

// The loads of the slot in use are acquire by the file's rule; they pair
// with the previous change's release stores, which the writer lock orders
// before them anyway.
void ReadState::ChangeOffset(uint64_t delta) {
  StagePendingSlot(
      [this, delta](uint64_t w, uint32_t free) {
        const uint32_t active = ActiveSlot(w);
        const SlotRates& from = rates_[active];
        SlotRates& to = rates_[free];
        to.anchorNs.store(from.anchorNs.load(kAcquire), kRelease);
        to.before.store(from.before.load(kAcquire), kRelease);
        to.after.store(from.after.load(kAcquire), kRelease);
        offsets_[free].store(offsets_[active].load(kAcquire) + delta, kRelease);
      },
      0);
}

void ReadState::ChangeSegment(const OffsetSegment& segment) {
  StagePendingSlot(
      [this, &segment](uint64_t, uint32_t free) {
        SlotRates& to = rates_[free];
        to.anchorNs.store(segment.rates.anchorNs, kRelease);
        to.before.store(segment.rates.before, kRelease);
        to.after.store(segment.rates.after, kRelease);
        offsets_[free].store(segment.offset, kRelease);
      },
      kRated);
}

// These three are the latch's read for the writers' and the conversions'
// use: the word (acquire, pairing as in ReadSteady), the data (acquire), the
// check (relaxed for ReadSteady's reason; no counter read to order).
uint64_t ReadState::OffsetInUse() const {
  for (;;) {
    const uint64_t w = word_.load(kAcquire);
    const uint64_t offset = offsets_[ActiveSlot(w)].load(kAcquire);
    if (word_.load(kRelaxed) == w) return offset;
  }
}

OffsetSegment ReadState::SegmentInUse() const {
  for (;;) {
    const uint64_t w = word_.load(kAcquire);
    const OffsetSegment segment{offsets_[ActiveSlot(w)].load(kAcquire), (w & kRated) ? RatesOf(w) : OffsetRates{}};
    if (word_.load(kRelaxed) == w) return segment;
  }
}

ConversionSet ReadState::SetInUse() const {
  for (;;) {
    const uint64_t w = word_.load(kAcquire);
    const ConversionSet set = copies_[CopyIndex(w)].Load();
    if (word_.load(kRelaxed) == w) return set;
  }
}

}  // namespace quvane
