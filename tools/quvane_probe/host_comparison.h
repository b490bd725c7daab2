// A quvane wait's wake-up error against the host sleep's to the same
// boundaries, and the target event mode is held to.
#ifndef QUVANE_PROBE_HOST_COMPARISON_H
#define QUVANE_PROBE_HOST_COMPARISON_H

#include <cstdint>
#include <vector>

// Event-mode next-multiple waits of 1,000 us: p50 and p99 at most this many
// times the host sleep's.
inline constexpr double kEventTargetRatio = 1.2;
inline constexpr uint32_t kEventTargetPeriodUs = 1000;

struct HostComparison {
  bool valid = false;  // both series have samples and the host's p50 and p99 are above zero
  double p50Ratio = 0;
  double p99Ratio = 0;

  bool MeetsEventTarget() const { return valid && p50Ratio <= kEventTargetRatio && p99Ratio <= kEventTargetRatio; }
};

HostComparison CompareWithHost(const std::vector<int64_t>& waitErrorsNs, const std::vector<int64_t>& hostErrorsNs);

#endif
