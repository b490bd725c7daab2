/*
 * Turns a counter frequency into a fixed-point period by truncating, then scaling up what remains
 * for the next digits.
 */
#include "clock/clock_factors.h"

namespace quvane {

namespace {
// The low 32 bits of the truncation toward zero to a 64-bit integer.
uint32_t TruncLow32(double v) { return static_cast<uint32_t>(static_cast<int64_t>(v)); }
constexpr double kTwoPow32 = 4294967296.0;
constexpr double kTwoPow63 = 9223372036854775808.0;
}  // namespace

std::optional<ClockFactors> ComputeClockFactors(double frequencyMHz) {
  // The comparisons are negated so that NaN, which compares false, is rejected too.
  if (!(frequencyMHz > 0.0) || !(frequencyMHz * 1000000.0 < kTwoPow63)) return std::nullopt;
  const double p = 1000.0 / frequencyMHz;
  if (!(p < kTwoPow32)) return std::nullopt;
  ClockFactors f;
  f.nsPerCountInt = TruncLow32(p);
  const double r = (p - f.nsPerCountInt) * kTwoPow32;
  f.nsPerCountFrac.hi = TruncLow32(r);
  // At 2500 MHz p is 0.4, r is 1717986918.4, and the leftover 0.4 gives 26214 << 16.
  f.nsPerCountFrac.lo = TruncLow32((r - f.nsPerCountFrac.hi) * 65536.0) << 16;
  return f;
}

Time64 FrequencyHzOf(double frequencyMHz) {
  const double h = frequencyMHz * 1000000.0;
  return Time64{TruncLow32(h + 0.5), TruncLow32(h * 2.3283064365386963e-10)};
}

}  // namespace quvane
