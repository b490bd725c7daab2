#include "clock/read_state.h"

namespace quvane {

namespace {
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelaxed = std::memory_order_relaxed;
// A copy or slot out of use is written with release stores: a reader that
// loads one of its words (acquire) while it is written then also sees the
// word's change that took it out of use, and retries.
constexpr auto kRelease = std::memory_order_release;
}  // namespace

ConversionSet ReadState::NewRateSet(const ConversionSet& old, uint64_t reference, const ConversionCopy& next) {
  return ConversionSet{reference, CountToNs(old, reference), next.nsPerCountFrac.load(kAcquire),
                       next.nsPerCountInt.load(kAcquire)};
}

template <typename Change>
uint64_t ReadState::ChangeWord(Change change) {
  uint64_t w = word_.load(kRelaxed);
  while (!word_.compare_exchange_weak(w, change(w) + kGeneration, std::memory_order_seq_cst, kRelaxed)) {
  }
  return change(w) + kGeneration;
}

void ReadState::AdoptOffset(uint64_t w) {
  const uint64_t slots = (kSlotMask << kActiveSlotShift) | kOffsetPending | (kSlotMask << kPendingSlotShift);
  const uint64_t adopted = (w & ~slots) | (uint64_t{PendingSlot(w)} << kActiveSlotShift);
  word_.compare_exchange_strong(w, adopted + kGeneration, std::memory_order_acq_rel, kRelaxed);
}

void ReadState::MarkConverted(uint64_t w) {
  word_.compare_exchange_strong(w, (w | kConverted) + kGeneration, std::memory_order_acq_rel, kRelaxed);
}

bool ReadState::ConvertDuringChange(uint64_t w, uint64_t count, uint64_t* ns) {
  const ConversionSet old = copies_[CopyIndex(w)].Load();
  const ConversionCopy& next = copies_[CopyIndex(w) ^ 1];
  const uint64_t highest = RegisterCount(count);
  const ConversionSet set = (highest & kSealed) ? NewRateSet(old, highest & ~kSealed, next) : old;
  if (word_.load(kRelaxed) != w) return false;
  *ns = CountToNs(set, count);
  return true;
}

uint64_t ReadState::RegisterCount(uint64_t count) {
  uint64_t highest = highestCount_.load(kAcquire);
  while ((highest & kSealed) == 0 && highest < count &&
         !highestCount_.compare_exchange_weak(highest, count, std::memory_order_acq_rel, kAcquire)) {
  }
  return highest;
}

void ReadState::SetStartFactors(uint32_t nsPerCountInt, uint64_t nsPerCountFrac) {
  ConversionCopy& copy = copies_[CopyIndex(word_.load(kRelaxed))];
  copy.nsPerCountFrac.store(nsPerCountFrac, kRelaxed);
  copy.nsPerCountInt.store(nsPerCountInt, std::memory_order_release);
}

// The release of the word's change publishes the staged factors and the
// cleared highest count to every reader that sees the word changing;
// highestCount_ is out of use until then, so by this file's rule its clearing
// is a release store as well. The mark of a first converted read is in the same word: a
// first read that comes later sees the change and registers its own count.
bool ReadState::BeginRateChange(uint32_t nsPerCountInt, uint64_t nsPerCountFrac) {
  ConversionCopy& next = copies_[CopyIndex(word_.load(kRelaxed)) ^ 1];
  next.nsPerCountFrac.store(nsPerCountFrac, kRelease);
  next.nsPerCountInt.store(nsPerCountInt, kRelease);
  highestCount_.store(0, kRelease);
  return (ChangeWord([](uint64_t w) { return w | kChanging; }) & kConverted) != 0;
}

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

void ReadState::FinishAbandonedChange(uint64_t count) {
  if (!IsChanging(word_.load(kAcquire))) return;
  RegisterCount(count);
  FinishRateChange();
}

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
