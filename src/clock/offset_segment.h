// The global offset as a function of local time: a value at an anchor and a
// rate on either side of it. Global time is local time plus this offset;
// without a rate (both 0) the offset is a constant, as a client sets it.
#ifndef QUVANE_CLOCK_OFFSET_SEGMENT_H
#define QUVANE_CLOCK_OFFSET_SEGMENT_H

#include <cstdint>

namespace quvane {

// A rate of the offset: nanoseconds of offset per nanosecond of local time,
// as a signed fraction of 2^64 (500 ppm is about 9.2e15).
struct OffsetRates {
  uint64_t anchorNs = 0;
  int64_t before = 0;  // for local times before the anchor
  int64_t after = 0;   // from the anchor on
};

struct OffsetSegment {
  uint64_t offset = 0;  // at the anchor
  OffsetRates rates;
};

// floor(a * b / 2^64) of signed values: one multiply.
__extension__ typedef __int128 Int128;
inline int64_t SignedMultiplyHigh(int64_t a, int64_t b) {
  return static_cast<int64_t>((static_cast<Int128>(a) * b) >> 64);
}

// The rate's part of the offset at localNs. Global time (localNs plus this)
// never decreases in localNs while the rate stays above -1, and has no jump at
// the anchor.
inline uint64_t RateTerm(const OffsetRates& r, uint64_t localNs) {
  const auto d = static_cast<int64_t>(localNs - r.anchorNs);
  return static_cast<uint64_t>(SignedMultiplyHigh(d < 0 ? r.before : r.after, d));
}

inline uint64_t OffsetAt(const OffsetSegment& s, uint64_t localNs) { return s.offset + RateTerm(s.rates, localNs); }

}  // namespace quvane

#endif
