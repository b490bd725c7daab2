// Fixed-point conversion factors from a counter frequency.
#ifndef QUVANE_CLOCK_CLOCK_FACTORS_H
#define QUVANE_CLOCK_CLOCK_FACTORS_H

#include <cstdint>
#include <optional>

#include "quvane/time64.h"

namespace quvane {

// Nanoseconds per count = nsPerCountInt + nsPerCountFrac / 2^64, where the
// fraction's hi word holds the first 32 fraction bits and lo the next 16
// shifted left by 16: 48 significant bits, truncated, never rounded.
struct ClockFactors {
  uint32_t nsPerCountInt;
  Time64 nsPerCountFrac;
};

// Factors for a counter of frequencyMHz, or nothing when no valid factors
// exist: a frequency that is not a positive number (NaN included), one whose
// period 1000 / f is not below 2^32 ns, or one of 2^63 Hz or more (infinity
// included), whose Hz value no 64-bit integer holds.
std::optional<ClockFactors> ComputeClockFactors(double frequencyMHz);

// The frequency in Hz rounded half up, for frequencyMHz from ComputeClockFactors.
Time64 FrequencyHzOf(double frequencyMHz);

}  // namespace quvane

#endif
