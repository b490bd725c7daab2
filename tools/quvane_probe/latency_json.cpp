/*
 * Builds the latency report as one JSON string by plain concatenation: the helpers return finished
 * fragments, and RenderLatencyJson joins them in a fixed order and closes the brackets itself.
 * Nothing is written out here; the caller gets the text. The histogram's counts carry no names:
 * within a bin they follow the order of the series argument, so a reader matches them to the
 * "series" list by position.
 */
#include "latency_json.h"

#include <cstdio>

#include "chrome_trace.h"

namespace {

std::string Figures(const LatencySummary& s) {
  // The keys are the same with and without samples, so a consumer need not test for a missing one.
  if (s.count == 0) return "\"minNs\":null,\"meanNs\":null,\"p50Ns\":null,\"p99Ns\":null,\"maxNs\":null";
  char mean[40];
  std::snprintf(mean, sizeof mean, "%.1f", s.meanNs);
  return "\"minNs\":" + std::to_string(s.minNs) + ",\"meanNs\":" + mean + ",\"p50Ns\":" + std::to_string(s.p50Ns) +
         ",\"p99Ns\":" + std::to_string(s.p99Ns) + ",\"maxNs\":" + std::to_string(s.maxNs);
}

// The ratios of p50 and p99 to the host sleep's and, for the runs it is set
// for, whether the event target is met.
std::string AgainstHost(const LatencyRun& run) {
  if (!run.againstHost.valid) return "null";
  char text[160];
  std::snprintf(text, sizeof text, "{\"p50Ratio\":%.3f,\"p99Ratio\":%.3f,\"eventTarget\":", run.againstHost.p50Ratio,
                run.againstHost.p99Ratio);
  std::string json = text;
  // json now ends just after the "eventTarget" key, so each way out must supply its value and the
  // closing brace. With ratios 1.5 and 2 this one gives
  // {"p50Ratio":1.500,"p99Ratio":2.000,"eventTarget":null}. json has its own copy of the text,
  // which leaves the buffer free for reuse below.
  if (!run.eventTargetApplies) return json + "null}";
  std::snprintf(text, sizeof text, "{\"maxRatio\":%.1f,\"met\":%s}}", kEventTargetRatio,
                run.againstHost.MeetsEventTarget() ? "true" : "false");
  return json + text;
}

std::string SeriesList(const std::vector<LatencySeries>& series) {
  std::string json = "[";
  for (size_t i = 0; i < series.size(); ++i) {
    json += std::string(i ? "," : "") + "\n{\"name\":" + JsonString(series[i].name) +
            ",\"count\":" + std::to_string(series[i].errorsNs.size()) + "," + Figures(Summarize(series[i].errorsNs)) +
            "}";
  }
  return json + "]";
}

}  // namespace

std::string RenderLatencyJson(const RunRecord& record, const LatencyRun& run, const std::vector<LatencySeries>& series,
                              const std::vector<std::vector<LatencySeries>>& perThread, const BinLayout& layout) {
  std::string json(1, '{');
  // The thread count is taken from perThread, not from run, so it agrees with the number of
  // elements in the "perThread" list.
  json += RunRecordMembers(record) + ",\n\"wait\":" + JsonString(run.wait) +
                     ",\"mode\":" + JsonString(run.mode) + ",\"periodUs\":" + std::to_string(run.periodUs) +
                     ",\"periods\":" + std::to_string(run.periods) + ",\"threads\":" + std::to_string(perThread.size()) +
                     ",\"requestedMode\":" + JsonString(run.requestedMode) +
                     ",\"stoppedBy\":" + (run.stoppedBy.empty() ? "null" : JsonString(run.stoppedBy)) +
                     ",\n\"againstHost\":" + AgainstHost(run) +
                     ",\n\"error\":\"wake-up time minus target time, ns\",\n\"series\":" + SeriesList(series) +
                     ",\n\"perThread\":[";
  for (size_t t = 0; t < perThread.size(); ++t) {
    json += std::string(t ? "," : "") + "\n{\"thread\":" + std::to_string(t) +
            ",\"series\":" + SeriesList(perThread[t]) + "}";
  }
  std::vector<std::vector<uint64_t>> counts;
  // One row per series, binned once up front because the output goes bin by bin. Each row needs
  // layout.bins elements, since the loop below indexes it without a check.
  for (const LatencySeries& s : series) counts.push_back(CountBins(layout, s.errorsNs));
  // Bin b holds [fromNs, fromNs + widthNs); the first also holds everything
  // below, the last everything above.
  json += "],\n\"histogram\":{\"widthNs\":" + std::to_string(layout.widthNs) + ",\"bins\":[";
  for (size_t b = 0; b < layout.bins; ++b) {
    json += std::string(b ? "," : "") + "\n{\"fromNs\":" + std::to_string(layout.LowerNs(b)) + ",\"counts\":[";
    for (size_t s = 0; s < counts.size(); ++s) {
      if (s) json += ',';
      json += std::to_string(counts[s][b]);
    }
    json += "]}";
  }
  return json + "]}}\n";
}
