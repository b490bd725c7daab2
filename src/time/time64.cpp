#include "time/time64_ops.h"

namespace quvane {

int TimeAtLeast(const Time64* a, const Time64* b) { return TimeLess(*a, *b) ? 0 : 1; }

int TimeAtMost(const Time64* a, const Time64* b) { return TimeLess(*b, *a) ? 0 : 1; }

namespace {

// Position of the highest set bit of a nonzero word, by binary search.
uint32_t HighestBit(uint32_t w) {
  uint32_t position = 0;
  for (uint32_t shift = 16; shift != 0; shift >>= 1) {
    if (w >> shift) {
      w >>= shift;
      position += shift;
    }
  }
  return position;
}

uint32_t BitLength(Time64 v) { return v.hi ? HighestBit(v.hi) + 33 : HighestBit(v.lo) + 1; }

Time64 ShiftLeft(Time64 v, uint32_t s) {
  if (s == 0) return v;
  if (s < 32) return Time64{v.lo << s, (v.hi << s) + (v.lo >> (32 - s))};
  return Time64{0, v.lo << (s - 32)};
}

Time64 ShiftLeftOne(Time64 v) { return Time64{v.lo << 1, (v.hi << 1) | (v.lo >> 31)}; }
Time64 ShiftRightOne(Time64 v) { return Time64{(v.lo >> 1) | (v.hi << 31), v.hi >> 1}; }

Time64 Bit(uint32_t s) { return s < 32 ? Time64{1u << s, 0} : Time64{0, 1u << (s - 32)}; }

}  // namespace

// Restoring binary long division in 32-bit words. A divisor whose high word is
// 0xFFFFFFFF (at least 0xFFFFFFFF_00000000) gives the exact unsigned quotient,
// 0 or 1, and remainder: the general path below assumes a divisor no longer
// than the dividend, which such a divisor need not be.
void TimeDivide(Time64* a, Time64* b) {
  Time64 dividend = *a;
  const Time64 divisor = *b;
  if (TimeIsZero(divisor) || TimeLess(dividend, divisor)) {
    *a = Time64{0, 0};
    *b = dividend;
    return;
  }
  if (divisor.hi == 0xFFFFFFFFu) {
    // Not below the divisor in the ordering: either an ordinary value, which is
    // smaller as an unsigned number, or one of at least the divisor's value.
    const bool fits = dividend.hi == 0xFFFFFFFFu;
    *a = Time64{fits ? 1u : 0u, 0};
    *b = fits ? TimeSub(dividend, divisor) : dividend;
    return;
  }
  uint32_t s = BitLength(dividend) - BitLength(divisor);
  if (s != 0) s -= 1;
  Time64 d = ShiftLeft(divisor, s);
  while (TimeLess(d, dividend) && !TimeLess(TimeSub(dividend, d), d)) {
    d = ShiftLeftOne(d);
    ++s;
  }
  Time64 quotient{0, 0};
  do {
    while (TimeLess(dividend, d)) {
      d = ShiftRightOne(d);
      --s;
    }
    dividend = TimeSub(dividend, d);
    quotient = TimeAdd(quotient, Bit(s));
  } while (!TimeLess(dividend, divisor));
  *a = quotient;
  *b = dividend;
}

}  // namespace quvane
