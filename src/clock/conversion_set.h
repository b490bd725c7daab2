// What turns a counter value into local time: a base point and the factors.
#ifndef QUVANE_CLOCK_CONVERSION_SET_H
#define QUVANE_CLOCK_CONVERSION_SET_H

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
// delta = count - baseRawCount. A count behind the base was read before a
// rate change took a later reference point; it reads as the base time
// instead of wrapping to a time centuries away.
inline uint64_t CountToNs(const ConversionSet& s, uint64_t count) {
  const uint64_t delta = count - s.baseRawCount;
  if (static_cast<int64_t>(delta) < 0) return s.baseNs;
  return s.baseNs + uint64_t{s.nsPerCountInt} * delta + MultiplyHigh(s.nsPerCountFrac, delta);
}

}  // namespace quvane

#endif
