// Word-wise arithmetic on Time64 with 32-bit operations only, and the time
// ordering, in which every value whose high word is 0xFFFFFFFF (a small
// negative difference) sorts below every other value.
#ifndef QUVANE_TIME_TIME64_OPS_H
#define QUVANE_TIME_TIME64_OPS_H

#include <cstdint>
#include <cstring>
#include <utility>

#include "quvane/time64.h"

namespace quvane {

inline constexpr Time64 MakeTime64(uint32_t lo, uint32_t hi = 0) { return Time64{lo, hi}; }

inline constexpr bool TimeEqual(Time64 a, Time64 b) { return a.lo == b.lo && a.hi == b.hi; }

inline constexpr bool TimeIsZero(Time64 a) { return (a.lo | a.hi) == 0; }

// a < b in the time ordering.
inline constexpr bool TimeLess(Time64 a, Time64 b) {
  const bool aNegative = a.hi == 0xFFFFFFFFu;
  const bool bNegative = b.hi == 0xFFFFFFFFu;
  if (aNegative != bNegative) return aNegative;
  if (a.hi != b.hi) return a.hi < b.hi;
  return a.lo < b.lo;
}

inline constexpr Time64 TimeAdd(Time64 x, Time64 y) {
  Time64 r{x.lo + y.lo, x.hi + y.hi};
  if (r.lo < x.lo) r.hi += 1;
  return r;
}

inline constexpr Time64 TimeSub(Time64 x, Time64 y) {
  Time64 r{x.lo - y.lo, x.hi - y.hi};
  if (y.lo > x.lo) r.hi -= 1;
  return r;
}

// x - y when y <= x in the ordering, else 0.
inline constexpr Time64 TimeSubFloorZero(Time64 x, Time64 y) {
  return TimeLess(x, y) ? Time64{0, 0} : TimeSub(x, y);
}

// x * m mod 2^64 by shift and add; bit 0 is taken apart so no shift reaches 32.
inline constexpr Time64 TimeMul32(Time64 x, uint32_t m) {
  Time64 product = (m & 1u) ? x : Time64{0, 0};
  for (uint32_t k = 1; k < 32 && (m >> k) != 0; ++k) {
    if ((m >> k) & 1u) {
      product = TimeAdd(product, Time64{x.lo << k, (x.hi << k) + (x.lo >> (32 - k))});
    }
  }
  return product;
}

// TimeMul32 for a factor known when compiling: the same shifted additions,
// unrolled, so that a constant factor costs a handful of instructions.
template <uint32_t m, uint32_t... k>
constexpr Time64 TimeMul32Unrolled(Time64 x, std::integer_sequence<uint32_t, k...>) {
  Time64 product = (m & 1u) ? x : Time64{0, 0};
  // Bits 1 to 31: shift k + 1 never reaches 32.
  ((product = ((m >> (k + 1)) & 1u)
                  ? TimeAdd(product, Time64{x.lo << (k + 1), (x.hi << (k + 1)) + (x.lo >> (31 - k))})
                  : product),
   ...);
  return product;
}
template <uint32_t m>
constexpr Time64 TimeMul32By(Time64 x) {
  return TimeMul32Unrolled<m>(x, std::make_integer_sequence<uint32_t, 31>{});
}

// x * m mod 2^64: the product by m.lo plus the low word of x.lo * m.hi in the high word.
inline constexpr Time64 TimeMul64(Time64 x, Time64 m) {
  Time64 product = TimeMul32(x, m.lo);
  product.hi += x.lo * m.hi;
  return product;
}

// 1 when *a >= *b in the time ordering.
int TimeAtLeast(const Time64* a, const Time64* b);
// 1 when *a <= *b in the time ordering.
int TimeAtMost(const Time64* a, const Time64* b);
// Long division: *a becomes the quotient and *b the remainder of *a / *b.
void TimeDivide(Time64* a, Time64* b);

// High 64 bits of the 128-bit product a * b, for the clock conversions.
__extension__ typedef unsigned __int128 Uint128;
inline constexpr uint64_t MultiplyHigh(uint64_t a, uint64_t b) {
  return static_cast<uint64_t>((static_cast<Uint128>(a) * b) >> 64);
}

inline constexpr uint64_t ToU64(Time64 t) { return (static_cast<uint64_t>(t.hi) << 32) | t.lo; }
inline constexpr Time64 FromU64(uint64_t v) {
  return Time64{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

// Writes t with one 64-bit store. A reader that loads the 8 bytes whole (a
// copy of the Time64, a uint64_t view) then takes them straight from the
// store; two 32-bit halves would stall that load until both reach the cache.
inline void StoreTime(Time64* out, Time64 t) {
  const uint64_t v = ToU64(t);
  std::memcpy(out, &v, sizeof v);
}

}  // namespace quvane

#endif
