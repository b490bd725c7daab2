/*
 * Divides the wait's median and 99th percentile by the host's: 30 us against 20 us gives 1.5.
 */
#include "host_comparison.h"

#include "histogram.h"

HostComparison CompareWithHost(const std::vector<int64_t>& waitErrorsNs, const std::vector<int64_t>& hostErrorsNs) {
  const LatencySummary wait = Summarize(waitErrorsNs);
  const LatencySummary host = Summarize(hostErrorsNs);
  // The default result has valid false, so MeetsEventTarget is false too.
  if (wait.count == 0 || host.count == 0 || host.p50Ns <= 0 || host.p99Ns <= 0) return {};
  return {true, static_cast<double>(wait.p50Ns) / static_cast<double>(host.p50Ns),
          static_cast<double>(wait.p99Ns) / static_cast<double>(host.p99Ns)};
}
