// The latency run's summary figures and histogram as one JSON document.
#ifndef QUVANE_PROBE_LATENCY_JSON_H
#define QUVANE_PROBE_LATENCY_JSON_H

#include <cstdint>
#include <string>
#include <vector>

#include "histogram.h"
#include "host_comparison.h"

struct LatencyRun {
  std::string wait;      // the quvane wait measured
  std::string mode;      // "sleep" or "event": the mode that ran
  std::string requestedMode;  // the mode --mode asked for
  uint32_t periodUs;
  uint32_t periods;      // asked for, per series
  std::string stoppedBy;  // "" when the run was not stopped
  HostComparison againstHost;  // the first series against the second
  bool eventTargetApplies;     // an event-mode run of the waits the event target is set for
};

// Times in nanoseconds. A series without samples has a count of 0 and null figures.
std::string RenderLatencyJson(const LatencyRun& run, const std::vector<LatencySeries>& series,
                              const BinLayout& layout);

#endif
