// The latency run's summary figures and histogram as one JSON document.
#ifndef QUVANE_PROBE_LATENCY_JSON_H
#define QUVANE_PROBE_LATENCY_JSON_H

#include <cstdint>
#include <string>
#include <vector>

#include "histogram.h"
#include "host_comparison.h"
#include "run_record.h"

struct LatencyRun {
  std::string wait;      // the quvane wait measured
  std::string mode;      // "sleep" or "event": the mode that ran
  std::string requestedMode;  // the mode --mode asked for
  uint32_t periodUs;
  uint32_t periods;      // asked for, per series and thread
  std::string stoppedBy;  // "" when the run was not stopped
  HostComparison againstHost;  // the first series against the second
  bool eventTargetApplies;     // an event-mode run of the waits the event target is set for
};

// Times in nanoseconds. The record first; series holds every thread's
// samples together, perThread each thread's own series in the same order. A
// series without samples has a count of 0 and null figures.
std::string RenderLatencyJson(const RunRecord& record, const LatencyRun& run, const std::vector<LatencySeries>& series,
                              const std::vector<std::vector<LatencySeries>>& perThread, const BinLayout& layout);

#endif
